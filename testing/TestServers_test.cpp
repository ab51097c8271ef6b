// The loopback FTP servers, driven by curl (and Python's ftplib where curl cannot tell): each
// kind logs in and moves files over the ways it offers; certificates, client certificates,
// ProFTPD's MODE Z and session reuse, and the recorded commands are what the client tests
// rely on; a stopped server is gone and reaped.
#include "testing/TestServers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

namespace test_support {
namespace {

using namespace std::chrono_literals;

// curl against one server; the password comes from a netrc file, never the command line.
class Curl {
 public:
  // Only a reference to the server is kept, so the server must outlive this object. Both streams
  // of set-up are finished here: the temporary ofstream closes at the end of its statement, so the
  // netrc file is complete before a run reads it. netrc separates its words by blanks, so the user
  // and password must hold none.
  explicit Curl(const FtpServer& server) : server_(server) {
    std::ofstream(work_.Host("netrc")) << "machine 127.0.0.1 login " << server.Options().user
                                       << " password " << server.Options().password << "\n";
    work_.WriteFile("upload.txt", "uploaded through the test server\n");
  }

  // curl's exit code (0 success, 60 certificate refused, 67 log-in refused, ...).
  int Run(std::vector<std::string> arguments) const {
    // The fixed options go in front of the caller's. curl's own limit of 20 seconds lies below the
    // 30 second wait, so a stalled transfer normally ends with curl's exit code and message in the
    // log.
    arguments.insert(arguments.begin(), {"/usr/bin/curl", "-sS", "--max-time", "20", "--netrc-file",
                                         work_.Host("netrc"), "-o", work_.Host("body")});
    ChildProcess curl(arguments, work_.Host("curl.log"));
    // curl has no negative exit code, so -1 marks a run that did not start or did not end in time.
    return curl.Started() ? curl.WaitForExit(30s).value_or(-1) : -1;
  }
  std::string Body() const { return ReadWholeFile(work_.Host("body")); }
  std::string Log() const { return ReadWholeFile(work_.Host("curl.log")); }
  std::string Upload() const { return work_.Host("upload.txt"); }

  // curl takes a URL's path from the log-on folder; "%2F" makes it a full one.
  std::string Url(const std::string& scheme, int port, const std::string& relative) const {
    return scheme + "://127.0.0.1:" + std::to_string(port) + "/%2F" +
           server_.RemotePath(relative).substr(1);
  }

 private:
  const FtpServer& server_;
  TempTree work_;
};

// One row of the table below: a kind of server and one way to reach it.
struct Access {
  // Becomes the end of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  FtpServerKind kind;
  const char* scheme;
  bool implicitPort;
  bool explicitTls;
};

class FtpServerAccess : public ::testing::TestWithParam<Access> {};

TEST_P(FtpServerAccess, StoresListsAndReturnsFilesThenStops) {
  const Access& access = GetParam();
  FtpServer server(access.kind);
  Curl curl(server);
  const int port = access.implicitPort ? server.ImplicitTlsPort() : server.Port();
  std::vector<std::string> tls;
  if (!server.CaFile().empty()) tls = {"--cacert", server.CaFile()};
  // Without --ssl-reqd curl would log on in clear text and the explicit TLS rows would prove
  // nothing about TLS.
  if (access.explicitTls) tls.push_back("--ssl-reqd");

  auto with = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), tls.begin(), tls.end());
    return curl.Run(arguments);
  };
  // The folder "d" does not exist yet, hence --ftp-create-dirs. The later steps read this file
  // back, so a failure ends the test here.
  ASSERT_EQ(
      with({"--ftp-create-dirs", "-T", curl.Upload(), curl.Url(access.scheme, port, "d/a.txt")}), 0)
      << curl.Log() << server.Output();
  // Read from the disk, so the upload is checked independently of the download below.
  EXPECT_EQ(ReadWholeFile(server.Root() + "/d/a.txt"), "uploaded through the test server\n");
  // The final "/" makes curl ask for a listing instead of a file.
  ASSERT_EQ(with({curl.Url(access.scheme, port, "d/")}), 0) << curl.Log();
  EXPECT_NE(curl.Body().find("a.txt"), std::string::npos) << curl.Body();
  ASSERT_EQ(with({curl.Url(access.scheme, port, "d/a.txt")}), 0) << curl.Log();
  EXPECT_EQ(curl.Body(), "uploaded through the test server\n");

  server.Stop();
  EXPECT_FALSE(server.Running());
  // Port() still gives the old port after Stop(), so this run tries the place where the server was
  // listening.
  EXPECT_NE(curl.Run({curl.Url("ftp", server.Port(), "")}), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FtpServerAccess,
    ::testing::Values(Access{"PyftpdlibPlain", FtpServerKind::kPyftpdlib, "ftp", false, false},
                      Access{"PyftpdlibExplicitTls", FtpServerKind::kPyftpdlibExplicitTls, "ftp",
                             false, true},
                      Access{"ProftpdPlain", FtpServerKind::kProftpd, "ftp", false, false},
                      Access{"ProftpdExplicitTls", FtpServerKind::kProftpd, "ftp", false, true},
                      Access{"ProftpdImplicitTls", FtpServerKind::kProftpd, "ftps", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FtpServerCertificates, AnotherHostsCertificateIsRefusedByAVerifyingClient) {
  for (const auto kind : {FtpServerKind::kPyftpdlibExplicitTls, FtpServerKind::kProftpd}) {
    FtpServerOptions options;
    options.wrongHostCertificate = true;
    FtpServer server(kind, options);
    Curl curl(server);
    // The client trusts this very certificate, which leaves the host name as the reason for code
    // 60.
    EXPECT_EQ(
        curl.Run({"--ssl-reqd", "--cacert", server.CaFile(), curl.Url("ftp", server.Port(), "")}),
        60)
        << curl.Log();
  }
}

TEST(FtpServerCertificates, ProftpdRequiresTheClientCertificateWhenAsked) {
  FtpServerOptions options;
  options.requireClientCertificate = true;
  FtpServer server(FtpServerKind::kProftpd, options);
  Curl curl(server);
  const std::vector<std::string> tls{"--ssl-reqd", "--cacert", server.CaFile(),
                                     curl.Url("ftp", server.Port(), "")};
  EXPECT_NE(curl.Run(tls), 0) << "logged on without a client certificate";
  std::vector<std::string> presented{"--cert", server.ClientCertificate().certificate, "--key",
                                     server.ClientCertificate().key};
  // The same options follow the client's certificate and key, so the two runs differ in nothing
  // else.
  presented.insert(presented.end(), tls.begin(), tls.end());
  EXPECT_EQ(curl.Run(presented), 0) << curl.Log() << server.Output();
}

TEST(FtpServerCertificates, PyftpdlibRefusesClearTextWhenTlsIsRequired) {
  FtpServerOptions options;
  options.requireTls = true;
  FtpServer server(FtpServerKind::kPyftpdlibExplicitTls, options);
  Curl curl(server);
  EXPECT_NE(curl.Run({curl.Url("ftp", server.Port(), "")}), 0) << "logged on in clear text";
  // The same log-on succeeds over TLS, so the refusal above comes from the clear text and not from
  // a wrong account or a dead server.
  EXPECT_EQ(
      curl.Run({"--ssl-reqd", "--cacert", server.CaFile(), curl.Url("ftp", server.Port(), "")}), 0)
      << curl.Log() << server.Output();
}

// Python's ftplib opens each TLS data connection with a session of its own.
constexpr const char* kDataWithoutSessionReuse = R"(
import ftplib, ssl, sys
user, password = sys.stdin.read().splitlines()[:2]
ftp = ftplib.FTP_TLS(context=ssl.create_default_context(cafile=sys.argv[2]))
ftp.connect("127.0.0.1", int(sys.argv[1]), timeout=20)
ftp.login(user, password)
print(ftp.sendcmd("FEAT"))
ftp.prot_p()
try:
    ftp.retrlines("LIST")
    print("listed without session reuse")
except Exception as refused:
    print("refused:", refused)
)";

TEST(FtpServerProftpd, OffersModeZAndRefusesATlsDataConnectionWithoutSessionReuse) {
  FtpServer server(FtpServerKind::kProftpd);
  TempTree work;
  // The script reads these two lines from its standard input, which keeps the password off the
  // command line.
  work.WriteFile("account", server.Options().user + "\n" + server.Options().password + "\n");
  ChildProcess python({"/usr/bin/python3", "-c", kDataWithoutSessionReuse,
                       std::to_string(server.Port()), server.CaFile()},
                      work.Host("output"), work.Host("account"));
  // The script catches a refused LIST and still exits with 0, so another result means that an
  // earlier step, such as the log-on, failed or that time ran out.
  ASSERT_EQ(python.WaitForExit(30s), 0) << ReadWholeFile(work.Host("output"));
  const std::string output = ReadWholeFile(work.Host("output"));
  EXPECT_NE(output.find(" MODE Z\n"), std::string::npos) << output;
  // Printed only when LIST raised an exception; a listing that worked prints other words.
  EXPECT_NE(output.find("refused:"), std::string::npos) << output;
}

TEST(FtpServerRecording, RecordsEachCommandAndSetsTimesWithMdtm) {
  FtpServer server(FtpServerKind::kPyftpdlibRecording);
  std::ofstream(server.Root() + "/f.txt") << "x";
  Curl curl(server);
  // curl sends the -Q commands in order after the log-on and stops at the first one refused. A
  // refused MDTM would give 21 as well; the file's time, checked next, tells the two apart.
  ASSERT_EQ(curl.Run({"-Q", "MDTM 20100625140307 f.txt", "-Q", "DELE missing.txt", "-I",
                      curl.Url("ftp", server.Port(), "")}),
            21)  // the refused DELE
      << curl.Log();

  struct stat status {};
  ASSERT_EQ(::stat((server.Root() + "/f.txt").c_str(), &status), 0);
  // The digits must be taken as UTC: 14:03:07 is 50587 seconds after midnight, and a reading as
  // local time would be off by the zone's offset.
  EXPECT_EQ(status.st_mtime, 1277474587);  // 2010-06-25 14:03:07 UTC
  const auto commands = server.Commands();
  const auto position = [&](const std::string& line) {
    // A line that was not recorded gets the position commands.size(), which is below no other
    // position.
    return std::find(commands.begin(), commands.end(), line) - commands.begin();
  };
  EXPECT_LT(position("USER tester"), position("PASS ****"));
  EXPECT_LT(position("PASS ****"), position("MDTM 20100625140307 f.txt"));
  EXPECT_LT(position("MDTM 20100625140307 f.txt"), position("DELE missing.txt"));
  // Closes the chain: DELE was recorded, and since each earlier command stands before it, those
  // were recorded too.
  EXPECT_LT(position("DELE missing.txt"), std::ssize(commands));
}

}  // namespace
}  // namespace test_support
