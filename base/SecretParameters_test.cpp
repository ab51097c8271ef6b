#include "base/SecretParameters.h"

#include <gtest/gtest.h>

#include "base/ThreadRunLog.h"
#include "testing/TempTree.h"

namespace base {
namespace {

using platform::win::WideString;

WideString Wide(std::string_view ascii) {
  return WideString(ascii.begin(), ascii.end());
}

TEST(MaskSecretsInText, HidesPasswordsHeadersAndPassCommands) {
  const struct {
    std::string_view text;
    std::string_view masked;
  } cases[] = {
      {"ftp://ann:secret@host/dir", "ftp://ann:********@host/dir"},
      // A password with "@", ":", "\" and blanks; an "@" in the path is no log-on end.
      {"sftp://ann:p@ss w:rd\\x@host/d@x", "sftp://ann:********@host/d@x"},
      {"webdav://ann:p@/s s{.:CRED:.}host/f", "webdav://ann:********{.:CRED:.}host/f"},
      {"Copying ftp://a:p1@h1/x to ftp://b:p2@h2/y",
       "Copying ftp://a:********@h1/x to ftp://b:********@h2/y"},
      // A marker further on ends the first log-on too: both passwords stay hidden.
      {"ftp://a:p1@h1 to sftp://b:p2{.:CRED:.}h2/y", "ftp://a:********{.:CRED:.}h2/y"},
      {"ftp://host:21/a@b.txt", "ftp://host:21/a@b.txt"},
      {"ftp://ann@host/x", "ftp://ann@host/x"},
      {"Authorization: Basic YW5uOnNlY3JldA==", "Authorization: ********"},
      {"proxy-authorization:Basic eA==", "proxy-authorization:********"},
      {"GET /x HTTP/1.1\r\nAuthorization: Basic abc\r\nAccept: */*\n",
       "GET /x HTTP/1.1\r\nAuthorization: ********\r\nAccept: */*\n"},
      {"PASS top secret", "PASS ********"},
      {"> PASS x\r\n< 230 Logged in", "> PASS ********\r\n< 230 Logged in"},
      {"500 'PASS s3cr3t': command not understood.", "500 'PASS ********"},
      {"BYPASS x; USER ann; /PASSIVE", "BYPASS x; USER ann; /PASSIVE"},
      {"ftp://ann:pw\r\n@host", "ftp://ann:pw\r\n@host"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MaskSecretsInText(c.text), c.masked) << c.text;
    EXPECT_EQ(MaskSecretsInText(Wide(c.text)), Wide(c.masked)) << c.text;
  }
}

TEST(MaskSecretsInText, RunLogLinesCarryNoPassword) {
  test_support::TempTree folder;
  TThreadRunLog& log = ThreadRunLog();
  log.File.Assign(folder.Path("run.log"));
  log.File.Rewrite();
  log.Open = true;
  RunLogLine("Connecting ftp://ann:secret@host/");
  RunLogLineW(u"Connecting sftp://ann:s\u00e9cret{.:CRED:.}host/");
  log.File.Close();
  log.Open = false;
  EXPECT_EQ(folder.ReadFile("run.log"),
            "Connecting ftp://ann:********@host/\r\n"
            "Connecting sftp://ann:********{.:CRED:.}host/\r\n");
}

}  // namespace
}  // namespace base
