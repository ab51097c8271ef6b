// A transport played by the in-memory fake server, for tests of the remote traverser: it
// logs on against the server's hosts and account, keeps a current folder, lists, makes,
// renames and deletes, and answers the server's faults the way a transport reports them
// (a reply error, or a dropped connection).
#pragma once

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "scan/RemoteTraverser.h"
#include "testing/FakeRemoteSide.h"
#include "transports/MethodCodes.h"
#include "transports/SyncFTPBase.h"

namespace test_support {

using platform::win::AnsiString;
using platform::win::TDateTime;
using platform::win::WideString;

class FakeTransport : public transports::TdmSyncFTP_Base {
 public:
  explicit FakeTransport(FakeRemoteServer& server, int methodCode = 0)
      : server_(server), methodCode_(methodCode) {}

  int MethodCode() const { return methodCode_; }
  const transports::TTransportParameters& Parameters() const { return parameters_; }

  transports::TIdFTPListItems* FTPDirectoryListing() override { return Listing.get(); }
  void FTPChangeDir(const AnsiString& folder) override;
  void FTPListDirectory(const AnsiString& specifier, bool details, bool allowRecursive) override;
  void FTPSetParameters(const transports::TTransportParameters& parameters) override;
  void FTPConnect(int timeoutMs, bool unattended) override;
  void FTPDisconnect() override { IsConnected = false; }
  bool FTPConnected() override { return IsConnected; }
  AnsiString FTPRetrieveCurrentDir() override;
  void FTPDeleteFile(const AnsiString& name) override;
  void FTPMakeDir(const AnsiString& name) override;
  void FTPRemoveDir(const AnsiString& name) override;
  void FTPRename(const AnsiString& oldName, const AnsiString& newName,
                 const FILETIME* fileTime) override;
  void FTPAbort() override { ++aborts_; }
  int GetBufferSize() override { return 32768; }
  void FTPSetTimeout(int timeoutMs) override { timeoutMs_ = timeoutMs; }
  bool ListingTimesExact() override { return TimesExact; }
  bool RenameSupported() override { return server_.Renames; }
  bool ResumeSupported() override { return server_.Resumes; }
  bool HasRealFolders() override { return true; }
  // A WebDAV server's listing is final, as the real transport of that method answers.
  bool ListsAgainWhenNothingFound() override {
    return methodCode_ != transports::method_code::kWebDav;
  }

  // --- Listings ---
  // A folder's LIST reply as a server sends it, read by ParseListing in place of the tree.
  std::map<std::string, std::string> RawListings;
  // A listing that may be recursive takes the whole subtree, grouped by folder as "ls -lR"
  // gives it, with names relative to the listed folder ("sub/b.txt").
  bool ListsRecursively = false;
  // Names are full keys without a leading "/" ("data/sub/b.txt"), files only, in key
  // order, as object stores list them; a listing then always takes the whole subtree.
  bool NamesAreFullKeys = false;
  bool TimesExact = true;
  // Raised by the next listings, one each, before the server is asked.
  std::vector<std::exception_ptr> ListingErrors;
  // What each listing was asked for.
  std::vector<std::string> Specifiers;
  bool ListingNamesAreRelative() override { return !NamesAreFullKeys; }

  int Aborts() const { return aborts_; }
  int TimeoutMs() const { return timeoutMs_; }
  // The folder the server reports after log-on ("/" by default).
  std::string HomeFolder = "/";

 private:
  // The server path of a name given relative to the current folder, or absolute.
  std::string PathOf(const AnsiString& name) const;
  // Records the call; raises the fault due for it.
  void Call(FakeOperation operation, const std::string& path, const std::string& target = {});
  void RequireConnection() const;
  // --- Listings ---
  std::vector<std::string> ListedPaths(const std::string& folder, bool recursive) const;
  transports::TIdFTPListItem ListItem(const std::string& path, const std::string& folder) const;

  FakeRemoteServer& server_;
  const int methodCode_;
  transports::TTransportParameters parameters_;
  int aborts_ = 0;
  int timeoutMs_ = 0;

  // --- Transfers ---
  // Data moves over local files and streams; a fault with a cut moves that many bytes (the
  // server keeps them, as servers keep an interrupted upload) and then fails the transfer,
  // with a socket error when it drops the connection; a cut without a text ends the transfer
  // short as if it were complete. Resuming continues from the size the
  // destination has; an upload from an offset keeps the server's bytes before it.
 public:
  void FTPGetToStream(const AnsiString& name, base::TStream& destination, bool resume) override;
  void FTPGetToFile(const AnsiString& name, const WideString& localFile, bool overwrite,
                    bool resume) override;
  void FTPPut(base::TStream& source, const FILETIME* fileTime, const AnsiString& remoteName,
              Int64 fileSize, Int64 startPos) override;
  void FTPPutFile(const WideString& localFile, const FILETIME* fileTime,
                  const AnsiString& remoteName, Int64 fileSize, Int64 startPos) override;
  bool FTPSetFileTime(const AnsiString& name, const FILETIME& time) override;
  int TimeSettingSupport() override { return 4; }

 private:
  // Records the transfer and announces it; the end of the data the transfer moves.
  Int64 BeginTransfer(FakeOperation operation, const std::string& path, Int64 start, Int64 size);
  // Reports the data moved and raises the fault that cut it, if any.
  void EndTransfer(Int64 end);
  void RaiseTransferFault();
  void Upload(const std::string& data, const FILETIME* fileTime, const AnsiString& remoteName,
              Int64 startPos);
  std::string DownloadSource(const std::string& path) const;

  std::optional<FakeFault> transferFault_;
};

// Runs open the fake server for every remote side through the remote traverser, with the
// scripted transport in place of every protocol, while this lives.
class ScopedFakeTransportServer {
 public:
  explicit ScopedFakeTransportServer(FakeRemoteServer& server);
  ~ScopedFakeTransportServer();
  ScopedFakeTransportServer(const ScopedFakeTransportServer&) = delete;
  ScopedFakeTransportServer& operator=(const ScopedFakeTransportServer&) = delete;
};

// The run a remote traverser reports to in tests: it records status texts and log lines and
// cancels on cue.
class RecordingSideOwner : public scan::tRemoteSideOwner {
 public:
  void TransferStatus(std::u16string_view text) override { statuses.emplace_back(text); }
  bool CheckTransferCancel() override { return cancel; }
  bool TransferWindowEnded() override { return false; }
  bool ResumeTransfers() override { return true; }
  void TransferLogLine(std::string_view line) override { log.emplace_back(line); }
  profile::TCriticalSection& FolderChangeSection() override { return lock; }
  int ExtraListingConnections() override { return extraListingConnections; }

  // Some line of the log holds the text.
  bool Logged(std::string_view part) const;

  std::vector<WideString> statuses;
  std::vector<std::string> log;
  bool cancel = false;
  int extraListingConnections = 0;
  profile::TCriticalSection lock;
};

// A copier that records the progress positions a transfer reports.
class RecordingCopier : public base::tTransferCopier {
 public:
  void UpdateTransferProgress(Int64 done, Int64, Int64) override { positions.push_back(done); }
  std::vector<Int64> positions;
};

}  // namespace test_support
