// The one interface through which the remote traverser talks to a server: every protocol
// (FTP and FTPS, SFTP, WebDAV, S3, HTTP) is a TdmSyncFTP_Base. Texts that go to and come
// from the server are bytes in the server's encoding; the traverser encodes the names.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/Streams.h"
#include "profile/SyncProfileBase.h"
#include "transports/FTPErrors.h"
#include "transports/FtpListing.h"

namespace transports {

using platform::win::DWORD;
using platform::win::FILETIME;
using platform::win::Int64;
using platform::win::WideString;

class tKZFTPFolderTraverse;

// What a transport needs to connect; stored by FTPSetParameters, used by FTPConnect.
struct TTransportParameters {
  AnsiString Protocol;  // the URL's scheme
  AnsiString Host;
  AnsiString User;
  AnsiString Password;
  AnsiString ServerFolder;  // the URL's folder, encoded for the server
  int TimeoutMs = 20000;
  profile::TFTPSettings Settings;
  // Local files opened for a transfer are opened without sharing.
  bool ExclusiveLocalAccess = false;
};

// The listing state (Listing, ListFormat, ListParser, CurrentFolder, RecursiveListing,
// ListingHasPaths) is the base part that ParseListing works on.
class TdmSyncFTP_Base : public TListingState {
 public:
  virtual ~TdmSyncFTP_Base() = default;

  // A second listing, kept only by the HTTP transport.
  std::unique_ptr<TIdFTPListItems> SecondListing;
  // The owner; every report goes through it, none while it is unset.
  tKZFTPFolderTraverse* Traverser = nullptr;
  // The server's reply to "FEAT", its lines ended by CR LF.
  AnsiString FeatReply;
  // CurrentFolder when the last listing was taken.
  AnsiString ListedFolder;
  // Set after a successful FTPConnect, cleared by FTPDisconnect and when FTPConnect starts.
  bool IsConnected = false;
  // Free bytes on the server as last known; negative when unknown.
  Int64 FreeSpace = -1;
  // The side's protocol settings as FTPSetParameters received them.
  profile::TFTPSettings Settings;

  // --- Operations every transport supplies; failures raise an EKZFTPError. ---
  // The listing built by the last FTPListDirectory; owned by the transport.
  virtual TIdFTPListItems* FTPDirectoryListing() = 0;
  // An empty folder means "/" on FTP servers; CurrentFolder holds the folder afterwards.
  virtual void FTPChangeDir(const AnsiString& folder) = 0;
  // Lists the current folder into Listing; an empty specifier lists everything.
  virtual void FTPListDirectory(const AnsiString& specifier, bool details, bool allowRecursive) = 0;
  // Stores what the next FTPConnect needs; does not connect.
  virtual void FTPSetParameters(const TTransportParameters& parameters) = 0;
  // Opens the connection and logs in; unattended forbids every question to the user.
  virtual void FTPConnect(int timeoutMs, bool unattended) = 0;
  // Closes the connection when open; no error when it is closed already.
  virtual void FTPDisconnect() = 0;
  virtual bool FTPConnected() = 0;
  // The server's current folder; also the cheap probe of whether the connection lives.
  virtual AnsiString FTPRetrieveCurrentDir() = 0;
  virtual void FTPDeleteFile(const AnsiString& name) = 0;
  // Creates one folder whose parent exists.
  virtual void FTPMakeDir(const AnsiString& name) = 0;
  // Removes an empty folder; EKZFTPFolderNotEmpty when it holds entries.
  virtual void FTPRemoveDir(const AnsiString& name) = 0;
  // Renames or moves one file; the time, when given, is set on the result by transports
  // whose servers lose it.
  virtual void FTPRename(const AnsiString& oldName, const AnsiString& newName,
                         const FILETIME* fileTime) = 0;
  // Downloads into the stream; with resume from the stream's size on, else from 0.
  virtual void FTPGetToStream(const AnsiString& name, base::TStream& destination, bool resume) = 0;
  virtual void FTPGetToFile(const AnsiString& name, const WideString& localFile, bool overwrite,
                            bool resume) = 0;
  // Uploads the source from startPos to its end; startPos > 0 appends to the remote file.
  virtual void FTPPut(base::TStream& source, const FILETIME* fileTime, const AnsiString& remoteName,
                      Int64 fileSize, Int64 startPos) = 0;
  virtual void FTPPutFile(const WideString& localFile, const FILETIME* fileTime,
                          const AnsiString& remoteName, Int64 fileSize, Int64 startPos) = 0;
  // Makes the running transfer or listing stop soon; callable from a progress report.
  virtual void FTPAbort() = 0;
  virtual int GetBufferSize() = 0;
  virtual void FTPSetTimeout(int timeoutMs) = 0;
  virtual bool ListingTimesExact() = 0;

  // --- Operations with a default. ---
  // True when the last listing held whole subtrees.
  virtual bool ListingIsRecursive() { return ListingHasPaths; }
  // False where listed names are full keys.
  virtual bool ListingNamesAreRelative() { return true; }
  virtual void PrefetchFolders(const AnsiString& folders, bool restart, bool dropListings);
  virtual void PrefetchFolderList(const std::vector<AnsiString>& folders, bool restart,
                                  bool dropListings);
  // A web side: the links of a page of CurrentFolder (its index page when empty) go straight
  // to the run; raises when the page cannot be read.
  virtual void HarvestPageLinks(const AnsiString& /*page*/) {}
  // Connects again with the stored parameters when the connection dropped.
  virtual void FTPEnsureConnected();
  // Size and time of one file without a listing; false when the transport cannot tell.
  virtual bool FTPGetFileSize(const AnsiString& name, Int64& size, int entryFlag, TDateTime& time);
  // The MD5 of a file's content as the server states it (32 hex digits); false
  // where the server states none for it.
  virtual bool FTPContentMd5(const AnsiString& /*name*/, std::string& /*md5Hex*/) { return false; }
  // A file's time to the second (UTC) where the listing gives less and the server tells it
  // on its own (MDTM); nothing where it does not.
  virtual std::optional<TDateTime> FTPExactFileTime(const AnsiString& /*name*/) {
    return std::nullopt;
  }
  // 4 file times can be set, 2 only "MDTM" is advertised, 1 nothing is advertised, 0 an
  // attempt to set a time failed since the last connect.
  virtual int TimeSettingSupport() { return 1; }
  virtual bool ResumeSupported() { return false; }
  virtual bool CanMoveFiles() { return true; }
  virtual bool RenameSupported() { return false; }
  virtual bool HasServerTrash() { return false; }
  virtual Int64 FTPGetFreeSpace() { return -1; }
  virtual bool KeepBlanksInPaths() { return false; }
  // Whether the listings give a folder's own "." and ".." entries, which go without a word;
  // where they cannot, such a name is a hostile entry and is logged as skipped.
  virtual bool ListsOwnFolderEntries() { return true; }
  virtual bool VerifySizeAfterTransfer() { return true; }
  virtual bool FTPSetFileTime(const AnsiString& name, const FILETIME& time);
  // The time the server said a file has in its answer to the last FTPSetFileTime that
  // succeeded; nothing where it said none.
  virtual std::optional<TDateTime> TimeStatedAtSetting() { return std::nullopt; }
  // Files are named by their whole server paths, with no change into their folders: the
  // server takes paths and tells a file's size and time by its path.
  virtual bool AddressesFilesByPath() { return false; }
  virtual bool HasRealFolders() { return false; }
  // Switches between passive and active data connections; false where there is no such mode.
  virtual bool TogglePassiveMode() { return false; }
  // Forgets the server folders the run knows to exist, so that the next change into one
  // asks the server again; nothing where the transport keeps none.
  virtual void ForgetKnownFolders() {}

  // --- What the protocol does; the traverser decides by these, never by the method. ---
  // Whether a listing that found nothing (or not the folder) is asked for again, and an
  // empty masked one again for everything; false where the server's answer is final.
  virtual bool ListsAgainWhenNothingFound() { return true; }
  // Whether an empty folder may be a listing the server has not caught up with; false
  // where an empty page is the answer.
  virtual bool EmptyListingMayBeLate() { return true; }
  // Whether the server applies a listing's mask itself, so that an empty masked listing is
  // not taken again for everything.
  virtual bool ListingAppliesMask() { return false; }
  // Whether the top folder is the empty name rather than "/" (keys have no leading slash).
  virtual bool TopFolderIsEmptyName() { return false; }
  // Whether names always travel as UTF-8, whatever the side's settings say.
  virtual bool NamesAlwaysUtf8() { return false; }
  // Whether a remote name that is a whole "http://" URL is transferred as that URL rather
  // than as a server path.
  virtual bool TransfersWholeHttpUrls() { return true; }
  // Whether the side only reads: a web site whose pages are listed and whose links the
  // run harvests.
  virtual bool IsReadOnlyWebSite() { return false; }
  // Whether the connection needs a user name and password to log on.
  virtual bool NeedsLogOn() { return true; }
  // Whether a client certificate can log on in place of the password.
  virtual bool ClientCertificateLogsOn() { return true; }
  // Whether FTPConnect talks to the server; where it does not, a replacement server is
  // proven by a look at the folder.
  virtual bool ConnectReachesServer() { return true; }
  // What the user is told, besides the error, when the server refused the log-on.
  virtual std::string_view LogOnRefusalAdvice() { return {}; }
  // Whether a time-out at the end of a transfer may come from a server that closed the
  // data connection late; the destination's size then decides.
  virtual bool LateTimeOutMayBeComplete() { return true; }
  // Whether an upload appears whole under its name or not at all, even when it breaks off:
  // it then needs no partial name, and there is nothing to resume.
  virtual bool UploadIsAtomic() { return false; }
  // Whether the transport repeats transient failures itself, so that the traverser only
  // repeats a transfer whose content arrived damaged.
  virtual bool RepeatsTransientFailures() { return false; }

  // --- Helpers the transports call. ---
  // Replaces the listing by the items of a LIST reply.
  void ParseListing(std::string_view text);
  // The listing (or the second one) has an item of this name.
  bool ListingContains(const AnsiString& name, bool useSecond) const;
  // The profile being run; nullptr outside a run.
  profile::tSyncProfileBase* RunProfile() const;
  // The listing command of a listing mode and whether it lists recursively.
  AnsiString ListingCommandFor(int mode, bool& recursive) const;
  // "Status: " + text to the thread's protocol log, and the text to the traverser.
  void ReportStatus(const WideString& text, bool mayPumpMessages);
  // A transfer starts at this offset (0 for a fresh one).
  void ReportWorkBegin(Int64 startOffset);
  // Bytes done of the current file, counted from its start, and the offset up to which
  // data was skipped by partial updating.
  void ReportWork(bool mayPumpMessages, Int64 skippedUpTo, Int64 bytesDone);
};

}  // namespace transports
