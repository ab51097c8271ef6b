// The transport factory of the built-in protocols.
#include "transports/ftp/BuiltInTransports.h"

#include "transports/FTPFolderTraverse.h"
#include "transports/ftp/SyncFTPIndy10.h"
#include "transports/s3/SyncFTPAmazon.h"
#include "transports/http/SyncFTP_CIShttp.h"
#include "transports/sftp/SyncFTPSftp.h"
#include "transports/webdav/SyncFTP_CISWebDAVDM.h"

namespace transports {
namespace {

// The method codes of the protocols without a transport here.
bool IsOtherProtocol(int methodCode) {
  return methodCode == 4 || methodCode == 6 || methodCode == 7;
}

}  // namespace

void RegisterBuiltInTransports() {
  SetTransportFactory([](int methodCode) -> std::unique_ptr<TdmSyncFTP_Base> {
    if (methodCode == method_code::kSftp) return std::make_unique<TdmSyncFTP_SecureBlackBox>();
    if (methodCode == method_code::kWebDav) return std::make_unique<TdmCISWebDAV>();
    if (methodCode == method_code::kS3) return std::make_unique<TdmAmazon>();
    if (methodCode == method_code::kHttp) return std::make_unique<TdmCIShttp>();
    if (IsOtherProtocol(methodCode)) return nullptr;
    return std::make_unique<TdmSyncFTP_Indy10>();
  });
}

}  // namespace transports
