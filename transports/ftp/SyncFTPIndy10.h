// The FTP and FTPS transport of method code 2 over our FTP client (platform/ftp): the
// configurable listing command, custom delete and remove-folder commands, the emptiness
// check before RMD, MODE Z where the side asks for it and the server offers it, the "REST 1"
// resume probe, file
// times by MFMT or MDTM, TLS with a client certificate, and every client failure as an
// EKZFTPError.
#pragma once

#include <memory>
#include <optional>

#include "platform/ftp/Session.h"
#include "transports/SyncFTPBase.h"
#include "transports/ftp/SubtreeListing.h"

namespace transports {

class TdmSyncFTP_Indy10 : public TdmSyncFTP_Base {
 public:
  TdmSyncFTP_Indy10();
  ~TdmSyncFTP_Indy10() override;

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
  int GetBufferSize() override;
  void FTPSetTimeout(int timeoutMs) override;
  // Times of LIST are minutes for this year's files; MLSD and MLST give seconds.
  bool ListingTimesExact() override { return MachineListed; }
  std::optional<TDateTime> FTPExactFileTime(const AnsiString& name) override;
  int TimeSettingSupport() override;
  bool ResumeSupported() override;
  bool RenameSupported() override { return Settings.RenameSupported; }
  bool FTPSetFileTime(const AnsiString& name, const FILETIME& time) override;
  std::optional<TDateTime> TimeStatedAtSetting() override { return StatedTime; }
  // Where the server lists by MLSD and MLST: a server of machine listings takes paths.
  bool AddressesFilesByPath() override;
  bool HasRealFolders() override { return true; }
  bool TogglePassiveMode() override;

 private:
  bool MachineListed = false;  // the listing held came from MLSD or MLST
  // Runs a client operation and turns the client's failures into EKZFTPError kinds.
  template <typename Operation>
  auto Guarded(Operation operation) -> decltype(operation());
  void ConnectClientEvents();
  void OnWorkBegin(bool download, Int64 announced);
  void OnWork(Int64 done);
  // MODE Z for the next transfer when the side asks for it and the server offers it.
  void ChooseTransferMode();
  void Download(const AnsiString& name, base::TStream& destination, Int64 restartAt);
  void Upload(base::TStream& source, const AnsiString& remoteName, Int64 startPos);
  // The recursive listing of the current folder; its sub-folders' subtrees are listed at
  // once over further connections where the run allows them and the server lists them
  // (else in one listing, as the command asks).
  std::string ListWholeTree(const AnsiString& command, int mode);
  // Nothing when the folder is not worth listing in parts or the server cannot.
  std::optional<std::string> ListSubtreesAtOnce(const AnsiString& command, int mode, int extra);
  // The whole tree by MLSD of each folder (see ListTreeByMachineListing); nothing where a
  // folder's listing failed: the folders are then listed one at a time.
  std::optional<TIdFTPListItems> ListTreeByMachineListings();
  int ExtraListingConnections() const;

  std::unique_ptr<platform::ftp::Session> Client;
  TParallelLister SubtreeLister;
  bool TimeSettingFailed = false;
  std::optional<TDateTime> StatedTime;  // of the last time set
  bool TransferStarting = false;
  bool AbortRequested = false;
  bool Verbose = false;
  bool Busy = false;
  bool WorkIsDownload = false;
  bool ExclusiveLocalAccess = false;
  int UnsupportedProxyType = 0;  // the settings name a proxy log-on form there is not
  Int64 LastReported = 0;
  Int64 WorkTotal = 0;
  Int64 ResumeOffset = 0;
  std::optional<bool> ResumeProbe;  // per connection
};

}  // namespace transports
