// The WebDAV transport of method code 4 over our HTTP client (platform/http): folders read
// with PROPFIND (three request forms, switched while the first listing comes back empty),
// files with GET and PUT, MKCOL, MOVE, DELETE, file times by PROPPATCH or with the upload,
// the retry rule every request shares, and what it learns about the server, kept in the run.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/http/Client.h"
#include "platform/http/Errors.h"
#include "scan/RemoteTraverser.h"
#include "transports/KnownFolders.h"
#include "transports/SyncFTPBase.h"
#include "transports/webdav/DavMultistatus.h"

namespace transports {

// What the transports of one run learn about a WebDAV server; callers lock it.
struct TWebDavRunState : scan::TTransportRunMemory {
  std::mutex lock;
  // Server folders a PROPFIND confirmed or a MKCOL made.
  TKnownFolders folders;
  // Display-name paths (lower case) and the hrefs behind them.
  std::map<std::string, std::string> aliases;
  // The property PROPPATCH sets, with the namespace of its prefix.
  std::string timePropertyName;
  std::string timePropertyNamespace;
  bool internetDates = false;
  bool settableTimeProperty = false;
  bool collectionsReported = false;
  bool utf8Answers = false;
};

// Bits of the side's flag word this transport reads.
inline constexpr int kWebDavDisplayNames = 0x08;

class TdmCISWebDAV : public TdmSyncFTP_Base {
 public:
  TdmCISWebDAV();
  ~TdmCISWebDAV() override;

  TIdFTPListItems* FTPDirectoryListing() override { return Listing.get(); }
  void FTPChangeDir(const AnsiString& folder) override;
  void FTPListDirectory(const AnsiString& specifier, bool details, bool allowRecursive) override;
  void FTPSetParameters(const TTransportParameters& parameters) override;
  void FTPConnect(int timeoutMs, bool unattended) override;
  void FTPDisconnect() override;
  bool FTPConnected() override { return true; }
  AnsiString FTPRetrieveCurrentDir() override { return CurrentFolder; }
  bool ListingIsRecursive() override { return false; }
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
  void FTPAbort() override;
  void FTPEnsureConnected() override;
  int GetBufferSize() override { return 32768; }
  void FTPSetTimeout(int timeoutMs) override { Client.SetTimeout(timeoutMs); }
  int TimeSettingSupport() override;
  bool ResumeSupported() override { return false; }
  bool RenameSupported() override { return true; }
  Int64 FTPGetFreeSpace() override { return FreeSpace; }
  bool KeepBlanksInPaths() override { return true; }
  bool ListingTimesExact() override { return true; }
  bool VerifySizeAfterTransfer() override { return false; }
  // A listing is one PROPFIND whose answer is final.
  bool ListsAgainWhenNothingFound() override { return false; }
  // Its names are "http://" URLs on the server.
  bool TransfersWholeHttpUrls() override { return false; }
  bool ClientCertificateLogsOn() override { return false; }
  // Nothing is logged on beforehand: each operation is its own request.
  bool ConnectReachesServer() override { return false; }
  bool LateTimeOutMayBeComplete() override { return false; }
  bool FTPSetFileTime(const AnsiString& name, const FILETIME& time) override;
  bool HasRealFolders() override { return true; }
  void ForgetKnownFolders() override;

  // What it learned about the server (for tests and the protocol log).
  bool MkcolWithoutSlash = false;
  bool RelativeMoveDestination = false;
  bool TimeSettingFailed = false;
  bool TimeSentWithUpload = false;
  bool ServerTakesLastModified = false;

  // The host names whose servers take the upload time as "SF-Last-Modified".
  static constexpr const char* kPrefixedTimeHeaderDomain = "SHAREFILE.COM";

 private:
  using Operation = std::function<void()>;

  // The request with the redirect policy; a status of 400 and above raises StatusError.
  platform::http::Response Send(platform::http::Request request);
  // Repeats the operation while the retry rule says so; lets the last error out as it is.
  void Retrying(const Operation& operation);
  bool ShouldRetry(const platform::net::Error& error, int retriesMade);
  // Runs the operation and turns the client's failures into EKZFTPError kinds.
  void Mapped(const Operation& operation);

  AnsiString ServerPath(const AnsiString& name) const;
  // The folder's path as the run knows it: absolute, without a closing "/".
  AnsiString FolderPath(const AnsiString& folder) const;
  AnsiString BuildUrl(const AnsiString& name, bool trailingSlash, bool withBase) const;
  TDavAnswer Propfind(const AnsiString& url, const char* depth, bool fallback);
  TDavAnswer PropfindOnce(const AnsiString& url, const char* depth);
  void CheckFolderProperty(const TDavProperty& property);
  void ApplyProperty(TIdFTPListItem& item, const TDavProperty& property);
  bool FolderIsListedEmpty(const AnsiString& name);
  void RunLogLine(const std::string& line) const;
  void Move(const AnsiString& source, const AnsiString& destination, bool overwrite);
  void RenameOnce(const AnsiString& oldName, const AnsiString& newName);
  std::vector<std::string> TimeHeaders(const FILETIME& fileTime) const;
  void Download(const AnsiString& name, base::TStream& destination);
  void OnProgress(Int64 done, Int64 total);
  TWebDavRunState& RunState();

  platform::http::Client Client;
  int MaxRetries = 5;
  AnsiString BaseUrl;
  bool PrefixedTimeHeader = false;
  bool FirstListingPending = false;
  bool AbortRequested = false;
  bool ExclusiveLocalAccess = false;
  Int64 LastReported = 0;
  // 0 all properties, 1 the necessary ones, 2 no body.
  int Strategy = 0;
  std::shared_ptr<TWebDavRunState> runState_;
};

}  // namespace transports
