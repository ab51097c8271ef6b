// The SFTP transport of method code 3 over our SSH client (platform/ssh): the profile's SSH
// settings, host keys checked against known-hosts files, a log-on that falls back to
// keyboard-interactive and then to password, a key pair from the certificate list, its own
// block loops, uploads that write only the changed slices of a file, and HTTP proxy tunnels.
#pragma once

#include <memory>
#include <vector>

#include "base/SliceDigests.h"
#include "platform/ssh/Errors.h"
#include "platform/ssh/Session.h"
#include "transports/KnownFolders.h"
#include "transports/SyncFTPBase.h"

namespace transports {

class TdmSyncFTP_SecureBlackBox : public TdmSyncFTP_Base {
 public:
  TdmSyncFTP_SecureBlackBox();
  ~TdmSyncFTP_SecureBlackBox() override;

  TIdFTPListItems* FTPDirectoryListing() override { return Listing.get(); }
  void FTPChangeDir(const AnsiString& folder) override;
  void FTPListDirectory(const AnsiString& specifier, bool details, bool allowRecursive) override;
  void FTPSetParameters(const TTransportParameters& parameters) override;
  void FTPConnect(int timeoutMs, bool unattended) override;
  void FTPDisconnect() override;
  bool FTPConnected() override;
  AnsiString FTPRetrieveCurrentDir() override;
  void FTPDeleteFile(const AnsiString& name) override;
  void FTPMakeDir(const AnsiString& name) override;
  void FTPRemoveDir(const AnsiString& name) override;
  void FTPRename(const AnsiString& oldName, const AnsiString& newName,
                 const FILETIME* fileTime) override;
  void FTPGetToStream(const AnsiString& name, base::TStream& destination, bool resume) override;
  void FTPGetToFile(const AnsiString& name, const WideString& localFile, bool overwrite,
                    bool resume) override;
  void FTPPut(base::TStream& source, const FILETIME* fileTime, const AnsiString& remoteName,
              Int64 fileSize, Int64 startPos) override;
  void FTPPutFile(const WideString& localFile, const FILETIME* fileTime,
                  const AnsiString& remoteName, Int64 fileSize, Int64 startPos) override;
  void FTPAbort() override { AbortRequested = true; }
  int GetBufferSize() override { return 32768; }
  void FTPSetTimeout(int timeoutMs) override;
  bool ListingTimesExact() override { return true; }
  int TimeSettingSupport() override { return 4; }
  bool ResumeSupported() override { return true; }
  bool RenameSupported() override { return true; }
  bool HasRealFolders() override { return true; }
  bool AddressesFilesByPath() override { return true; }
  void ForgetKnownFolders() override;
  bool VerifySizeAfterTransfer() override { return false; }
  bool LateTimeOutMayBeComplete() override { return false; }
  bool FTPSetFileTime(const AnsiString& name, const FILETIME& time) override;

  // The server path of a name: absolute as given, else below CurrentFolder.
  AnsiString ServerPath(const AnsiString& name) const;

 private:
  struct TUpload;

  // Runs a client operation and turns the client's failures into EKZFTPError.
  template <typename Operation>
  auto Guarded(Operation operation) -> decltype(operation());
  // The entries of the current folder that the listing's specifier names.
  std::vector<platform::ssh::FolderEntry> EntriesMatching(const AnsiString& specifier);
  void ApplyProfileTuning();
  void UseClientCertificate();
  void LogConnection() const;
  // "SSH error <number>." of a failure the SSH library numbered, to the run log and as status.
  void NoteClientError(const platform::ssh::Error& error);
  void ReportOwnStatus(std::string_view text);
  // The folders this run's connections to the server know about.
  TKnownFolders& KnownFolders();
  // Whether a folder (not a file, nor a link) of that path is there now.
  bool IsFolderThere(const AnsiString& path);
  // The size of the destination when partial updating can use it; -1 turns it off.
  Int64 ConfirmedDestinationSize(const AnsiString& path, base::tSliceDigests& partial);
  // Opens the destination of an upload; a fallback that made it anew restarts the upload.
  platform::ssh::RemoteFile OpenUploadDestination(TUpload& upload);
  void SendBlocks(TUpload& upload, platform::ssh::RemoteFile& destination);
  int ReadSourceBlock(TUpload& upload);

  platform::ssh::Session Client;
  platform::ssh::SessionOptions Options;
  // Number 1 reports the connection's statuses; parallel connections stay quiet.
  int InstanceNumber = 0;
  bool AbortRequested = false;
  bool ExclusiveLocalAccess = false;
  int DownloadBlockSize = 8192;
  int UploadBlockSize = 32768;
  bool AutoAdjustTransferBlock = false;
  std::shared_ptr<TKnownFoldersMemory> knownFolders_;
  // Why the client key cannot be used (a pass phrase nobody gave); empty when it can.
  std::string KeyProblem;
};

}  // namespace transports
