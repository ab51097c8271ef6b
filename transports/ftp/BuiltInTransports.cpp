// The transport factory of the built-in protocols.
#include "transports/ftp/BuiltInTransports.h"

#include "transports/FTPFolderTraverse.h"
#include "transports/ftp/SyncFTPCIS.h"
#include "transports/ftp/SyncFTPICS.h"
#include "transports/ftp/SyncFTPIndy10.h"
#include "transports/http/SyncFTP_CIShttp.h"
#include "transports/s3/SyncFTPAmazon.h"
#include "transports/sftp/SyncFTPSftp.h"
#include "transports/webdav/SyncFTP_CISWebDAVDM.h"

namespace transports {
// Hands SetTransportFactory a function that maps a method code to a transport. The function
// captures nothing and makes a new object per call, which the caller owns, so two transports made
// for the same code are separate.
void RegisterBuiltInTransports() {
  SetTransportFactory([](int methodCode) -> std::unique_ptr<TdmSyncFTP_Base> {
    if (methodCode == method_code::kSftp) return std::make_unique<TdmSyncFTP_SecureBlackBox>();
    if (methodCode == method_code::kWebDav) return std::make_unique<TdmCISWebDAV>();
    if (methodCode == method_code::kS3) return std::make_unique<TdmAmazon>();
    if (methodCode == method_code::kHttp) return std::make_unique<TdmCIShttp>();
    if (methodCode == method_code::kIcsFtp) return std::make_unique<TdmSyncFTP_ICS>();
    if (methodCode == method_code::kIndyFtp) return std::make_unique<TdmSyncFTP_Indy10>();
    // Codes that match no line above end here and not in a null pointer, so an unknown code such
    // as 99 still gets a transport.
    return std::make_unique<TdmSyncFTP_CIS>();
  });
}

}  // namespace transports
