#include "transports/ftp/BuiltInTransports.h"

#include <gtest/gtest.h>

#include "transports/FTPFolderTraverse.h"
#include "transports/ftp/SyncFTPIndy10.h"
#include "transports/s3/SyncFTPAmazon.h"
#include "transports/http/SyncFTP_CIShttp.h"
#include "transports/sftp/SyncFTPSftp.h"
#include "transports/webdav/SyncFTP_CISWebDAVDM.h"

namespace transports {
namespace {

TEST(BuiltInTransports, EveryMethodGetsItsTransportAndTheOtherProtocolsNone) {
  const TTransportFactory before = TransportFactory();
  RegisterBuiltInTransports();
  const TTransportFactory factory = TransportFactory();
  for (const int ftpMethod : {0, 1, 2, 5, 8, 99}) {
    const auto transport = factory(ftpMethod);
    EXPECT_NE(dynamic_cast<TdmSyncFTP_Indy10*>(transport.get()), nullptr) << ftpMethod;
  }
  EXPECT_NE(dynamic_cast<TdmSyncFTP_SecureBlackBox*>(factory(3).get()), nullptr);
  EXPECT_NE(dynamic_cast<TdmCISWebDAV*>(factory(4).get()), nullptr);
  EXPECT_NE(dynamic_cast<TdmAmazon*>(factory(6).get()), nullptr);
  EXPECT_NE(dynamic_cast<TdmCIShttp*>(factory(7).get()), nullptr);
  SetTransportFactory(before);
}

}  // namespace
}  // namespace transports
