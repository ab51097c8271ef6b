// Runs of the program against servers whose answers a user must understand: a refused
// certificate is refused for its own reason, with the advice that fits it, and folders made
// from a server's listing get the usual mode without a false error line.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/SettingsStore.h"
#include "scheduler/ProgramTesting.h"
#include "testing/TestServers.h"

namespace scheduler::program_testing {
namespace {

using test_support::CertificateDates;
using test_support::FtpServer;
using test_support::FtpServerKind;
using test_support::FtpServerOptions;
using test_support::WebDavServer;
using test_support::WebDavServerKind;
using test_support::WebDavServerOptions;

class ReasonsProgramTest : public ProgramTest {
 protected:
  // Stores "Remote" between the local folder `left` and the server's folder at `url`, whose
  // log-on password is in "password.txt", with further arguments of the profile tool.
  void StoreRemoteProfile(const std::string& url, const std::string& left,
                          const std::vector<std::string>& more) {
    std::vector<std::string> arguments = {
        "--ini",           Settings(),           "--name",   "Remote",
        "--left",          Host(left),           "--right",  url,
        "--password-file", Host("password.txt"), "--replace"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    const auto [code, output] = Tool(arguments);
    ASSERT_EQ(code, kExitSuccess) << output;
  }
};

// A side over TLS: its URL, the tool's further arguments for it, and the certificate its
// server presents.
struct SecureSide {
  std::string url;
  std::vector<std::string> more;
  std::string certificate;
};

struct CertificateCase {
  const char* name;
  std::function<SecureSide()> start;
  // The server's own certificate is named in "FTPSCAFile".
  bool trusted;
  std::vector<std::string> said;
  std::vector<std::string> notSaid;
};

// Each refusal of a server's certificate fails the run with its reason, and advises only
// what mends that reason: a certificate whose authority is named is not mended by naming it.
TEST_F(ReasonsProgramTest, ARefusedCertificateIsExplainedByItsReason) {
  std::unique_ptr<FtpServer> ftp;
  std::unique_ptr<WebDavServer> dav;
  const auto ftps = [&](CertificateDates dates, bool wrongHost = false) {
    return [&, dates, wrongHost] {
      FtpServerOptions options;
      options.wrongHostCertificate = wrongHost;
      options.certificateDates = dates;
      ftp = std::make_unique<FtpServer>(FtpServerKind::kPyftpdlibExplicitTls, options);
      return SecureSide{FtpBackupFolder(*ftp), {"--option", "RightFtp.TlsMode=2"}, ftp->CaFile()};
    };
  };
  const auto davs = [&](CertificateDates dates, bool wrongHost = false) {
    return [&, dates, wrongHost] {
      WebDavServerOptions options;
      options.tls = true;
      options.wrongHostCertificate = wrongHost;
      options.certificateDates = dates;
      dav = std::make_unique<WebDavServer>(WebDavServerKind::kNginx, options);
      std::filesystem::create_directory(dav->Root() + "/backup");
      scratch_.Folder().WriteFile("password.txt", dav->Options().password + "\n");
      return SecureSide{"davs://" + dav->Options().user +
                            "@127.0.0.1:" + std::to_string(dav->Port()) + "/dav/backup",
                        {},
                        dav->CaFile()};
    };
  };
  const std::string authorityAdvice = "Name the authority that signed it";
  const CertificateCase cases[] = {
      {"FTPS, expired",
       ftps(CertificateDates::kExpired),
       true,
       {"certificate has expired", "2020-01-02 00:00:00 UTC", "renew"},
       {authorityAdvice, "PinnedCertificates"}},
      {"FTPS, not yet valid",
       ftps(CertificateDates::kNotYetValid),
       true,
       {"certificate is not yet valid", "2099-01-01 00:00:00 UTC", "clock"},
       {authorityAdvice, "PinnedCertificates"}},
      {"FTPS, made for another host",
       ftps(CertificateDates::kCurrent, true),
       true,
       {"names another server", "PinnedCertificates"},
       {authorityAdvice}},
      {"FTPS, self-signed and not trusted",
       ftps(CertificateDates::kCurrent),
       false,
       {"self-signed certificate", "name its own file in the setting \"FTPSCAFile\"",
        "PinnedCertificates"},
       {authorityAdvice}},
      {"WebDAV over HTTPS, expired",
       davs(CertificateDates::kExpired),
       true,
       {"certificate has expired", "renew"},
       {authorityAdvice, "PinnedCertificates"}},
      {"WebDAV over HTTPS, made for another host",
       davs(CertificateDates::kCurrent, true),
       true,
       {"names another server"},
       {authorityAdvice, "PinnedCertificates"}},
      {"WebDAV over HTTPS, self-signed and not trusted",
       davs(CertificateDates::kCurrent),
       false,
       {"self-signed certificate", "name its own file in the setting \"FTPSCAFile\""},
       {authorityAdvice, "PinnedCertificates"}},
  };
  for (const CertificateCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SecureSide side = c.start();
    StoreRemoteProfile(side.url, "left", side.more);
    UseSettingsFile([&] {
      base::WriteSetting("FTPSCAFile", c.trusted ? side.certificate : std::string(), "Main");
    });
    const RunOutcome run = RunStoredProfile("Remote");
    EXPECT_NE(run.exitCode, kExitSuccess) << run.log;
    for (const std::string& text : c.said) {
      EXPECT_NE(run.log.find(text), std::string::npos) << text << "\n" << run.log;
    }
    for (const std::string& text : c.notSaid) {
      EXPECT_EQ(run.log.find(text), std::string::npos) << text << "\n" << run.log;
    }
  }
}

// The folders a two-way run makes for the server's folders are as open as the umask lets
// any new folder be, and making them logs no failure.
TEST_F(ReasonsProgramTest, FoldersMadeFromAServerListingGetTheUsualMode) {
  const FtpServer server(FtpServerKind::kPyftpdlib);
  const std::string backup = server.Root() + "/backup";
  std::filesystem::create_directories(backup + "/docs/inner");
  std::filesystem::create_directories(backup + "/photos");
  std::ofstream(backup + "/docs/top.txt") << "top";
  std::ofstream(backup + "/docs/inner/deep.txt") << "deep";
  std::ofstream(backup + "/photos/p.jpg") << "picture";
  scratch_.Folder().MakeFolder("local");
  StoreRemoteProfile(FtpBackupFolder(server), "local", {"--two-way"});

  const RunOutcome run = RunStoredProfile("Remote", 022);
  EXPECT_EQ(run.exitCode, kExitSuccess) << run.log;
  EXPECT_EQ(ReadText(Host("local/docs/inner/deep.txt")), "deep") << run.log;
  for (const char* folder : {"local/docs", "local/docs/inner", "local/photos"}) {
    struct stat status {};
    ASSERT_EQ(::stat(Host(folder).c_str(), &status), 0) << folder;
    EXPECT_EQ(status.st_mode & 0777, 0755u) << folder;
  }
  EXPECT_EQ(run.log.find("Unable to set permissions"), std::string::npos) << run.log;
}

}  // namespace
}  // namespace scheduler::program_testing
