// The FTP and FTPS transport of method code 1 over our FTP client (platform/ftp): two
// clients, plain and TLS, built on the main thread, one chosen per connection; the listing
// command handed to the client for every listing; file times by "MDTM yyyymmddhhnnss name";
// time-outs in whole seconds; failures of transfers and listings raised as EKZFTPError, as
// a read time-out where the server's text holds "426 ".
#pragma once

#include <memory>

#include "platform/ftp/Session.h"
#include "transports/SyncFTPBase.h"

namespace transports {

class TdmSyncFTP_ICS : public TdmSyncFTP_Base {
 public:
  // Builds the clients on the main thread; a caller on another thread waits until the main
  // loop has run the builder.
  TdmSyncFTP_ICS();
  ~TdmSyncFTP_ICS() override;

  // Raises unless it runs on the main thread.
  void CreateComponents();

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
  void FTPAbort() override;
  int GetBufferSize() override { return 4096; }
  // Whole seconds, at least one.
  void FTPSetTimeout(int timeoutMs) override;
  // Times of LIST are minutes for this year's files; MLSD and MLST give seconds.
  bool ListingTimesExact() override { return MachineListed; }
  std::optional<TDateTime> FTPExactFileTime(const AnsiString& name) override;
  int TimeSettingSupport() override;
  bool ResumeSupported() override { return true; }
  bool RenameSupported() override { return Settings.RenameSupported; }
  bool FTPSetFileTime(const AnsiString& name, const FILETIME& time) override;
  bool HasRealFolders() override { return true; }
  bool TogglePassiveMode() override;

 private:
  bool MachineListed = false;  // the listing held came from MLSD or MLST
  std::unique_ptr<platform::ftp::Session> NewClient();
  // Runs a client step; its failure is raised as an EKZFTPError with the client's text, as
  // EKZFTPReadTimeout where the text holds "426 " (a cancel stays EKZFTPCanceled).
  template <typename Step>
  auto Converted(Step step) -> decltype(step());
  void RequireConnection() const;
  void SendTransferType();
  void Download(const AnsiString& name, base::TStream& destination, bool resume);
  void Upload(base::TStream& source, const AnsiString& remoteName, Int64 startPos);
  void OnWork(Int64 done);

  std::unique_ptr<platform::ftp::Session> PlainClient;
  std::unique_ptr<platform::ftp::Session> TlsClient;
  platform::ftp::Session* Client = nullptr;  // the one of the next connection
  // The command the client sends for listings, handed over by the last listing.
  AnsiString ListCommand = "LIST";
  bool TimeSettingFailed = false;
  bool TransferStarting = false;
  bool TransferRunning = false;
  bool Busy = false;
  bool ExclusiveLocalAccess = false;
  Int64 TransferOffset = 0;
};

}  // namespace transports
