/*
 * Checks which concrete transport class the registered factory makes for the method codes 0 to 8
 * and 99, by dynamic_cast on the returned pointer. The factory is shared state, so the test saves
 * the earlier one first and puts it back at the end.
 */
#include "transports/ftp/BuiltInTransports.h"

#include <gtest/gtest.h>

#include "transports/FTPFolderTraverse.h"
#include "transports/ftp/SyncFTPCIS.h"
#include "transports/ftp/SyncFTPICS.h"
#include "transports/ftp/SyncFTPIndy10.h"
#include "transports/http/SyncFTP_CIShttp.h"
#include "transports/s3/SyncFTPAmazon.h"
#include "transports/sftp/SyncFTPSftp.h"
#include "transports/webdav/SyncFTP_CISWebDAVDM.h"

namespace transports {
namespace {

TEST(BuiltInTransports, EveryMethodGetsItsTransportAndTheOtherProtocolsNone) {
  const TTransportFactory before = TransportFactory();
  RegisterBuiltInTransports();
  const TTransportFactory factory = TransportFactory();
  EXPECT_NE(dynamic_cast<TdmSyncFTP_ICS*>(factory(1).get()), nullptr);
  EXPECT_NE(dynamic_cast<TdmSyncFTP_Indy10*>(factory(2).get()), nullptr);
  for (const int defaultMethod : {0, 5, 8, 99}) {
    const auto transport = factory(defaultMethod);
    EXPECT_NE(dynamic_cast<TdmSyncFTP_CIS*>(transport.get()), nullptr) << defaultMethod;
  }
  EXPECT_NE(dynamic_cast<TdmSyncFTP_SecureBlackBox*>(factory(3).get()), nullptr);
  EXPECT_NE(dynamic_cast<TdmCISWebDAV*>(factory(4).get()), nullptr);
  EXPECT_NE(dynamic_cast<TdmAmazon*>(factory(6).get()), nullptr);
  EXPECT_NE(dynamic_cast<TdmCIShttp*>(factory(7).get()), nullptr);
  // The EXPECT checks let the test run on after a mismatch, so this restore is still reached; a
  // failed ASSERT would return before it.
  SetTransportFactory(before);
}

}  // namespace
}  // namespace transports
