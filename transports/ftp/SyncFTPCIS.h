// The FTP and FTPS transport of the default method (every method code no other transport
// claims) over our FTP client (platform/ftp): no FEAT for a server that greets as
// "Microsoft FTP", "HOST" before the log-on where the side asks for it (option 0x40), FTP
// proxy forms 1 to 5, STOR or APPE, file times by "MDTM yyyymmddhhnnss name" (213 or 253),
// and no client certificates.
#pragma once

#include <memory>

#include "platform/ftp/Session.h"
#include "transports/SyncFTPBase.h"

namespace transports {

class TdmSyncFTP_CIS : public TdmSyncFTP_Base {
 public:
  // The side option that sends "HOST <server>" before the log-on.
  static constexpr int kSendHostCommand = 0x40;

  TdmSyncFTP_CIS();
  ~TdmSyncFTP_CIS() override;

  TIdFTPListItems* FTPDirectoryListing() override { return Listing.get(); }
  void FTPChangeDir(const AnsiString& folder) override;
  void FTPListDirectory(const AnsiString& specifier, bool details, bool allowRecursive) override;
  // Raises "Client Certificates Not Supported By FTP Method 1" for settings that name a
  // known client certificate.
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
  int GetBufferSize() override { return 32768; }
  // At least one second.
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
  void RequireConnection() const;
  // FEAT, unless the greeting named a Microsoft server; a refusal leaves FeatReply empty.
  void AskFeatures();
  void Upload(base::TStream& source, const AnsiString& remoteName, Int64 startPos);
  void OnWork(Int64 done);

  std::unique_ptr<platform::ftp::Session> Client;
  bool TimeSettingFailed = false;
  bool MicrosoftServer = false;
  bool TransferRunning = false;
  bool ExclusiveLocalAccess = false;
  int UnsupportedProxyType = 0;  // the settings name a proxy log-on form there is not
  Int64 TransferOffset = 0;
};

}  // namespace transports
