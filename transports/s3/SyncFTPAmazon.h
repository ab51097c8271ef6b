// The S3 transport of method code 6: the URL's host is the bucket, its path a key prefix.
// Folders are the text of keys up to a "/", listed through the prefix and delimiter query;
// files are objects read, written, copied and deleted through TS3Storage, each call
// repeated by the retry rule. Connecting checks the bucket and makes it when it is missing.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "transports/SyncFTPBase.h"
#include "transports/XmlDom.h"
#include "transports/s3/S3Storage.h"

namespace transports {

// The service's REST host and, for a service on this machine or a private network, the
// address it stands for (settings of section "Main").
inline constexpr const char* kS3ServiceHostSetting = "S3ServiceHost";
inline constexpr const char* kS3ServiceAddressSetting = "S3ServiceAddress";
// The largest object one upload may make.
inline constexpr Int64 kS3MaxObjectSize = 5368709120;

class TdmAmazon : public TdmSyncFTP_Base {
 public:
  TdmAmazon();

  TIdFTPListItems* FTPDirectoryListing() override { return Listing.get(); }
  void FTPChangeDir(const AnsiString& folder) override;
  void FTPListDirectory(const AnsiString& specifier, bool details, bool allowRecursive) override;
  void FTPSetParameters(const TTransportParameters& parameters) override;
  void FTPConnect(int timeoutMs, bool silent) override;
  void FTPDisconnect() override {}
  bool FTPConnected() override { return true; }
  AnsiString FTPRetrieveCurrentDir() override { return CurrentFolder; }
  bool ListingIsRecursive() override { return Settings.ListingMode == 2; }
  bool ListingNamesAreRelative() override { return false; }
  void FTPDeleteFile(const AnsiString& name) override;
  void FTPMakeDir(const AnsiString&) override {}
  void FTPRemoveDir(const AnsiString&) override {}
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
  // From the object's ETag, which is the MD5 of an object uploaded in one piece.
  bool FTPContentMd5(const AnsiString& name, std::string& md5Hex) override;
  void FTPSetTimeout(int timeoutMs) override { Storage.SetTimeout(timeoutMs); }
  int TimeSettingSupport() override { return 0; }
  bool ResumeSupported() override { return false; }
  bool CanMoveFiles() override { return true; }
  bool RenameSupported() override { return false; }
  bool KeepBlanksInPaths() override { return true; }
  // Names come from keys: a key such as "folder/../x" is nobody's folder entry.
  bool ListsOwnFolderEntries() override { return false; }
  bool ListingTimesExact() override { return true; }
  bool VerifySizeAfterTransfer() override { return false; }
  // A prefix listing holds every key that matches; names are keys without a leading "/".
  bool ListingAppliesMask() override { return true; }
  bool TopFolderIsEmptyName() override { return true; }
  bool NamesAlwaysUtf8() override { return true; }
  // A PUT stores the whole object or nothing.
  bool UploadIsAtomic() override { return true; }
  bool ClientCertificateLogsOn() override { return false; }
  std::string_view LogOnRefusalAdvice() override;
  bool LateTimeOutMayBeComplete() override { return false; }
  // Every call is repeated here after socket errors and the service's transient answers.
  bool RepeatsTransientFailures() override { return true; }
  bool FTPSetFileTime(const AnsiString&, const FILETIME&) override { return false; }

  // The object key of a name, not yet encoded.
  AnsiString KeyOfName(const AnsiString& name) const;
  static bool IsBucketNameAllowed(std::string_view bucket);

  TS3Storage Storage{"", ""};
  AnsiString Bucket;
  bool ForeignBucket = false;
  bool PublicRead = false;
  // Keys asked for per listing page where the listing sets no limit; 0 leaves the page size
  // to the service (tests make pages small).
  int PageKeyLimit = 0;

 private:
  using Call = std::function<bool()>;

  // Calls until it succeeds or the retry rule gives up; then raises the last error.
  bool Retrying(const Call& call);
  bool ShouldRetry(const EAmazonS3Exception& error, int attempt);
  void CheckCanceled();
  void ListAccountBuckets(std::string& reply);
  bool CanListBucket();
  void CreateMissingBucket(bool silent);
  // One page of a listing into Listing; the marker of the next page, empty after the last.
  std::string ListPage(const std::string& prefix, int limit, std::size_t prefixLength,
                       const std::string& marker);
  std::string RequestPage(const std::string& prefix, int limit, const std::string& marker);
  // The page's objects and folders into Listing, named from prefixLength on; the last key
  // or folder prefix of the page.
  std::string AddObjects(IXMLDomDocument& page, std::size_t prefixLength);
  std::string AddFolders(IXMLDomDocument& page, std::size_t prefixLength);
  void OnStorageStatus(TS3StatusReason reason, const std::string& value);

  std::atomic<bool> Aborted{false};
  bool Downloading = false;
  Int64 BytesReceived = 0;
  Int64 BytesSent = 0;
};

}  // namespace transports
