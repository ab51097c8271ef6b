// The FTP transport against real servers (pyftpdlib, ProFTPD) and, for failures a server
// will not give on cue, against the scripted server.
#include "transports/ftp/SyncFTPIndy10.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "base/SettingsStore.h"
#include "platform/win/DateTime.h"
#include "platform/win/FileTime.h"
#include "platform/win/Text.h"
#include "testing/FakeTransport.h"
#include "testing/Processes.h"
#include "testing/ScratchSettings.h"
#include "testing/ScriptedFtpServer.h"
#include "testing/TempTree.h"
#include "testing/TestServers.h"
#include "transports/Certificates.h"
#include "transports/FTPFolderTraverse.h"
#include "transports/ftp/BuiltInTransports.h"
#include "transports/ftp/FtpClientSupport.h"

namespace transports {
namespace {

using test_support::FtpServer;
using test_support::FtpServerKind;
using test_support::FtpServerOptions;
using test_support::RecordingCopier;
using test_support::RecordingSideOwner;
using test_support::ScriptedFtpServer;
namespace pw = platform::win;

// Text of words and numbers, as ordinary files hold. (ProFTPD pauses at every MODE Z
// upload, the longer the more data; the tests move no more than they need.)
std::string FileContent(std::size_t size) {
  static const char* const kWords[] = {"alpha",  "beta",   "copy", "delta", "file",
                                       "folder", "server", "sync", "time",  "zone"};
  std::string content;
  // The seed is fixed, so equal sizes give equal bytes in every run, and a shorter content is the
  // beginning of a longer one. A failed comparison can therefore be repeated exactly.
  std::uint32_t state = 12345;
  while (content.size() < size) {
    // The unsigned 32-bit state wraps around on overflow, which is well defined and keeps the
    // sequence going. The word is picked from the upper bits because the low bits of such a
    // generator repeat after a few steps.
    state = state * 1103515245u + 12345u;
    content += kWords[(state >> 16) % 10];
    // About one word in seven is followed by a line break, the others by a blank, so the text has
    // lines of varying length.
    content += (state >> 8) % 7 == 0 ? '\n' : ' ';
    content += std::to_string(state % 1000);
  }
  // The last round usually runs past the size, since it adds a whole word and number. Cutting here
  // gives exactly the size asked for, and a size of 0 gives an empty string.
  content.resize(size);
  return content;
}

// Equal bytes, or where they first differ (whole files are too long to print).
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  // With both ends given, the search stops at the end of the shorter string. Where one string is
  // the beginning of the other, the reported position is the shorter length: 40000 received bytes
  // of 100000 give "first difference at 40000".
  const auto differs =
      std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  return ::testing::AssertionFailure()
         << actual.size() << " bytes where " << expected.size()
         << " were expected, first difference at " << (differs.first - actual.begin());
}

// Fills in what the tests have in common. The security mode is 0 for plain FTP, 1 for implicit TLS
// and 2 for explicit TLS, as the rows of the parameterised test pair them with their servers. The
// port comes from the caller because implicit TLS has a port of its own.
TTransportParameters ParametersFor(const FtpServer& server, int securityMode, int port) {
  TTransportParameters parameters;
  parameters.Protocol = "ftp";
  parameters.Host = "127.0.0.1";
  parameters.User = server.Options().user;
  parameters.Password = server.Options().password;
  parameters.TimeoutMs = 10000;
  parameters.Settings.Port = port;
  parameters.Settings.TlsMode = securityMode;
  return parameters;
}

// The built-in transports serve the traversers made while it lives.
class BuiltInTransportsScope {
 public:
  // The member initialiser of before_ runs ahead of this body, so it holds the factory that was in
  // place before the built-in one is registered. Registering first would make the destructor put
  // back the wrong factory.
  BuiltInTransportsScope() { RegisterBuiltInTransports(); }
  ~BuiltInTransportsScope() { SetTransportFactory(before_); }
  BuiltInTransportsScope(const BuiltInTransportsScope&) = delete;
  BuiltInTransportsScope& operator=(const BuiltInTransportsScope&) = delete;

 private:
  TTransportFactory before_ = TransportFactory();
};

// The built-in transport of an FTP method code.
std::unique_ptr<TdmSyncFTP_Base> TransportOf(int method) {
  // The factory is needed only while the transport is made. The earlier factory is back in place
  // when this function returns, and the transport lives on with the caller.
  BuiltInTransportsScope transports;
  return TransportFactory()(method);
}

// A transport of the method connected to a server, with the server's certificate as the CA
// file.
class Connection {
 public:
  // A port of 0 means the server's ordinary port. A refused certificate or log-on leaves this
  // constructor as an exception, so tests can expect a throw from the construction itself, and an
  // object that exists has connected.
  Connection(const FtpServer& server, int securityMode = 0, int port = 0,
             const std::function<void(TTransportParameters&)>& adjust = {},
             int method = method_code::kIndyFtp)
      : owned_(TransportOf(method)), transport(*owned_) {
    // The CA file goes into the settings before the connect, because the certificate is checked
    // during the connect. Callers that use TLS therefore keep a ScratchSettings alive around the
    // connection.
    if (!server.CaFile().empty()) base::WriteSetting("FTPSCAFile", server.CaFile(), "Main");
    TTransportParameters parameters =
        ParametersFor(server, securityMode, port ? port : server.Port());
    // The adjustment comes after the common values and before they are handed over, so a test can
    // override any of them, such as the passive mode or the listing mode.
    if (adjust) adjust(parameters);
    transport.FTPSetParameters(parameters);
    transport.FTPConnect(10000, true);
  }

 private:
  // Declared ahead of the public reference because members are initialised in the order of
  // declaration, and the reference is bound to the object this pointer owns.
  std::unique_ptr<TdmSyncFTP_Base> owned_;

 public:
  TdmSyncFTP_Base& transport;
};

std::string RetrieveWhole(TdmSyncFTP_Base& transport, const AnsiString& name) {
  base::TMemoryStream received;
  transport.FTPGetToStream(name, received, false);
  return received.Bytes();
}

// Returns an entry of the transport's own listing, not a copy, so the tests read it before they
// ask for another listing. Null stands both for no listing at all and for a name that is not in
// it; the comparison takes the whole name, including any folder part.
const TIdFTPListItem* Listed(TdmSyncFTP_Base& transport, const AnsiString& name) {
  const TIdFTPListItems* items = transport.FTPDirectoryListing();
  if (!items) return nullptr;
  const auto found = std::find_if(items->begin(), items->end(), [&](const TIdFTPListItem& item) {
    return item.FileName == name;
  });
  return found == items->end() ? nullptr : &*found;
}

constexpr int kIndy = method_code::kIndyFtp;
constexpr int kIcs = method_code::kIcsFtp;
constexpr int kDefault = method_code::kDefaultFtp;

// One row of the parameterised test: a method, a server and a way to connect. The implicit port
// goes together with security mode 1, and the name becomes part of the test's name, so it has to
// be unique and made of letters and digits.
struct Way {
  const char* name;
  int method;
  FtpServerKind kind;
  int securityMode;
  bool implicitPort;
  bool passive;
};

// Every FTP method over the same servers and ways: the methods differ in their commands,
// not in what arrives.
class FtpTransportWays : public ::testing::TestWithParam<Way> {};

TEST_P(FtpTransportWays, MovesFilesThereAndBackWhole) {
  const Way& way = GetParam();
  test_support::ScratchSettings settings;
  FtpServer server(way.kind);
  Connection connection(
      server, way.securityMode, way.implicitPort ? server.ImplicitTlsPort() : 0,
      [&](TTransportParameters& p) {
        p.Settings.Passive = way.passive;
        // Asked for: method 2 compresses where the server offers MODE Z.
        p.Settings.OptionBits |= profile::option_bits::kModeZ;
      },
      way.method);
  TdmSyncFTP_Base& transport = connection.transport;
  ASSERT_TRUE(transport.FTPConnected());

  // The absolute path makes the start independent of the folder the server logs the user on to.
  // The later steps use names relative to the folder "d".
  transport.FTPChangeDir(server.RemotePath(""));
  transport.FTPMakeDir("d");
  transport.FTPChangeDir(server.RemotePath("d"));
  const std::string content = FileContent(100000);
  base::TMemoryStream source(content);
  // The last argument is the position to begin from, 0 for a whole upload. Reading the file from
  // the server's disk straight afterwards also checks that the call returns only once the server
  // has everything.
  transport.FTPPut(source, nullptr, "a.bin", Int64(content.size()), 0);
  EXPECT_TRUE(SameBytes(test_support::ReadWholeFile(server.Root() + "/d/a.bin"), content));

  transport.FTPListDirectory("", true, false);
  const TIdFTPListItem* listed = Listed(transport, "a.bin");
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->Size, Int64(content.size()));
  EXPECT_TRUE(SameBytes(RetrieveWhole(transport, "a.bin"), content));

  // Equal content alone would also pass with compression left out, so the server's own log has to
  // show that both directions were compressed. The check is limited to the one method and server
  // where MODE Z is expected.
  if (way.kind == FtpServerKind::kProftpd && way.method == method_code::kIndyFtp) {
    const std::string deflated = test_support::ReadWholeFile(server.Folder() + "/deflate.log");
    EXPECT_NE(deflated.find("STOR: inflated"), std::string::npos) << "MODE Z not used";
    EXPECT_NE(deflated.find("RETR: deflated"), std::string::npos) << "MODE Z not used";
  }
  // Each step depends on the one before: the delete names the new name, so it needs the rename,
  // and the folder can go only when the file in it is gone.
  transport.FTPRename("a.bin", "b.bin", nullptr);
  transport.FTPDeleteFile("b.bin");
  transport.FTPChangeDir(server.RemotePath(""));
  transport.FTPRemoveDir("d");
  // A stat that fails means the path no longer exists on the server's disk, which does not rely on
  // what the transport says about its own success.
  struct stat info;
  EXPECT_NE(stat((server.Root() + "/d").c_str(), &info), 0) << "folder still there";
  transport.FTPDisconnect();
  EXPECT_FALSE(transport.FTPConnected());
}

// The rows spread plain, explicit and implicit TLS, active and passive data connections and the
// two servers over the three methods, without running every combination. A new row needs a
// security mode that its server kind offers.
INSTANTIATE_TEST_SUITE_P(
    Servers, FtpTransportWays,
    ::testing::Values(
        Way{"PyftpdlibPlainActive", kIndy, FtpServerKind::kPyftpdlib, 0, false, false},
        Way{"PyftpdlibExplicitTls", kIndy, FtpServerKind::kPyftpdlibExplicitTls, 2, false, true},
        Way{"ProftpdExplicitTlsModeZ", kIndy, FtpServerKind::kProftpd, 2, false, true},
        Way{"ProftpdImplicitTlsActive", kIndy, FtpServerKind::kProftpd, 1, true, false},
        Way{"Method1PyftpdlibPlainActive", kIcs, FtpServerKind::kPyftpdlib, 0, false, false},
        Way{"Method1ProftpdImplicitTls", kIcs, FtpServerKind::kProftpd, 1, true, true},
        Way{"DefaultPyftpdlibExplicitTls", kDefault, FtpServerKind::kPyftpdlibExplicitTls, 2, false,
            true},
        Way{"DefaultProftpdExplicitTlsActive", kDefault, FtpServerKind::kProftpd, 2, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Gives the SHA-256 digest of the certificate as upper-case pairs, each followed by a colon, the
// last one too: the bytes 0x0A 0xFF become "0A:FF:". The 32 bytes of a digest make 96 characters,
// a form the pin setting accepts.
std::string Sha256Of(const std::string& pemFile) {
  FILE* file = std::fopen(pemFile.c_str(), "r");
  X509* certificate = file ? PEM_read_X509(file, nullptr, nullptr, nullptr) : nullptr;
  if (file) std::fclose(file);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  X509_digest(certificate, EVP_sha256(), digest, &length);
  X509_free(certificate);
  std::string hex;
  // Room for two hex digits, the colon and the terminating zero.
  char pair[4];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02X:", digest[i]);
    hex += pair;
  }
  return hex;
}

// Every FTP method verifies the server's certificate; none takes any certificate at all.
TEST(FtpTransportTls, RefusesAnotherHostsCertificateUnlessItIsPinned) {
  FtpServerOptions options;
  options.wrongHostCertificate = true;
  FtpServer server(FtpServerKind::kPyftpdlibExplicitTls, options);
  for (const int method : {kIndy, kIcs, kDefault}) {
    // Made anew for each method, so the pins written in one round do not decide the next, whose
    // first connect has to fail without any pin.
    test_support::ScratchSettings settings;
    try {
      // The CA file in the settings is this server's own, so the chain is not the obstacle here.
      // The refusal has to come from the host name, which the second expected text shows.
      Connection connection(server, 2, 0, {}, method);
      ADD_FAILURE() << method << ": connected to a server with another host's certificate";
    } catch (const EKZFTPError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("certificate was refused"), std::string::npos) << message;
      EXPECT_NE(message.find("names another server"), std::string::npos) << message;
    }
    // The pin is stored under the host as the client addresses it, and its value is the digest of
    // the certificate the server presents. With it the same connect succeeds although the name
    // still does not match.
    base::WriteSetting("127.0.0.1", Sha256Of(server.CaFile()), "PinnedCertificates");
    Connection pinned(server, 2, 0, {}, method);
    EXPECT_TRUE(pinned.transport.FTPConnected()) << method;

    // 64 hex digits are the right length for a SHA-256 digest, so this pin is well formed and
    // merely belongs to another certificate. It shows that the digest is compared, and that having
    // some pin for the host is not enough.
    base::WriteSetting("127.0.0.1", std::string(64, 'a'), "PinnedCertificates");
    EXPECT_THROW(Connection(server, 2, 0, {}, method), EKZFTPError) << method;
  }
}

TEST(FtpTransportTls, PresentsTheClientCertificateOfTheSettings) {
  test_support::ScratchSettings settings;
  FtpServerOptions options;
  options.requireClientCertificate = true;
  FtpServer server(FtpServerKind::kProftpd, options);
  // Without a client certificate the connect has to fail. This proves that the server insists on
  // one, so the success further down can be credited to the certificate.
  EXPECT_THROW(Connection(server, 2), EKZFTPError);

  // The key as users keep it: encrypted with a pass phrase.
  const std::string key = server.Folder() + "/client-encrypted.key";
  // The openssl tool writes an encrypted copy of the key, and the test waits for it to finish,
  // since the key file is read only by the connects that follow. A non-zero exit ends the test
  // before a missing key could be mistaken for a client failure.
  test_support::ChildProcess encrypt({"openssl", "pkey", "-in", server.ClientCertificate().key,
                                      "-aes256", "-passout", "pass:Key-Phrase-3", "-out", key},
                                     server.Folder() + "/openssl.log");
  ASSERT_EQ(encrypt.WaitForExit(std::chrono::seconds(20)), 0);
  // ClientCertificates is not local to this test, unlike the scratch settings, so the entry is
  // deleted again at the end. The settings refer to it by its name "tester".
  ClientCertificates.Add("tester", server.ClientCertificate().certificate, key);
  // Returns the adjustment for a connection. The pointer is copied into the inner function, which
  // is enough because the callers pass string literals.
  auto withCertificate = [](const char* passPhrase) {
    return [passPhrase](TTransportParameters& p) {
      p.Settings.Certificate = "tester";
      p.Settings.CertificatePassPhrase = passPhrase;
      p.Settings.SslMethod = 7;  // whatever it asks for, TLS 1.2 or newer is spoken
    };
  };
  try {
    Connection(server, 2, 0, withCertificate("wrong"));
    ADD_FAILURE() << "a key opened with the wrong pass phrase";
  } catch (const EKZFTPError& error) {
    // The text tells a key that could not be opened on the client's side from a connect the server
    // turned down, which would raise an error as well.
    EXPECT_NE(std::string(error.what()).find("Cannot use the client certificate"),
              std::string::npos)
        << error.what();
  }
  Connection connection(server, 2, 0, withCertificate("Key-Phrase-3"));
  connection.transport.FTPListDirectory("", true, false);
  EXPECT_TRUE(connection.transport.FTPConnected());
  ClientCertificates.Delete(ClientCertificates.Find("tester"));
}

// Method 2 sets times with MFMT where offered, the others with "MDTM yyyymmddhhnnss name";
// after a refusal only MFMT stays worth trying.
TEST(FtpTransport, SetsFileTimesThatTheListingShowsBack) {
  test_support::ScratchSettings settings;
  FtpServer server(FtpServerKind::kPyftpdlibRecording);
  std::ofstream(server.Root() + "/f.txt") << "x";
  // A whole minute three days ago, because the listing shows minutes only. Integer division drops
  // the seconds: 1700000030 / 60 is 28333333, less 4320 minutes is 28329013, times 60 is
  // 1699740780. A recent time also matters for a Unix-style listing, which shows old files with a
  // year in place of the time of day.
  const std::int64_t unixTime = (std::int64_t(time(nullptr)) / 60 - 3 * 24 * 60) * 60;
  // A FILETIME counts steps of 100 nanoseconds since the year 1601. 11644473600 is the number of
  // seconds from then to the Unix epoch, and ten million steps make a second. The 64-bit count is
  // then split into its low and high halves.
  const std::uint64_t ticks = std::uint64_t(unixTime + 11644473600LL) * 10000000ULL;
  const FILETIME fileTime{DWORD(ticks & 0xFFFFFFFFu), DWORD(ticks >> 32)};
  // The support values are 4 for MFMT and 2 for the MDTM form, with 0 for no way to set times. The
  // last column is what remains once the server has refused a set.
  struct Case {
    int method;
    const char* command;
    int support;
    int supportAfterRefusal;
  } cases[] = {{kIndy, "MFMT", 4, 4}, {kIcs, "MDTM", 2, 0}, {kDefault, "MDTM", 2, 0}};
  // Each round first sets the file's time to now. Otherwise the time left by the method before
  // would satisfy the checks even if this method changed nothing.
  for (const Case& c : cases) {
    ::utime((server.Root() + "/f.txt").c_str(), nullptr);
    Connection connection(server, 0, 0, {}, c.method);
    TdmSyncFTP_Base& transport = connection.transport;
    EXPECT_EQ(transport.TimeSettingSupport(), c.support) << c.method;

    ASSERT_TRUE(transport.FTPSetFileTime("f.txt", fileTime)) << c.method;
    struct stat info;
    ASSERT_EQ(stat((server.Root() + "/f.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, unixTime) << c.method;
    const auto commands = server.Commands();
    // The set command has to be the last one the server received, so neither a second attempt nor
    // a check may follow a successful set.
    EXPECT_EQ(commands.back(), std::string(c.command) + " " + FtpTimeText(fileTime) + " f.txt");

    transport.FTPListDirectory("", true, false);
    const TIdFTPListItem* listed = Listed(transport, "f.txt");
    ASSERT_NE(listed, nullptr);
    // The server lists UTC; the listing's time is to the minute.
    EXPECT_NEAR(double(listed->ModifiedDate), double(unixTime) / 86400.0 + 25569.0, 1e-6);

    // The refusal is reported by the return value, not by an exception. It comes last in the round
    // because it can switch time setting off for the rest of this connection.
    EXPECT_FALSE(transport.FTPSetFileTime("missing.txt", fileTime)) << c.method;
    EXPECT_EQ(transport.TimeSettingSupport(), c.supportAfterRefusal) << c.method;
  }
}

TEST(FtpTransport, AFailedMdtmSetStopsTimeSettingUntilTheNextConnect) {
  // A row holds the beginning of a command, the reply to it and the data to send, if any. The
  // feature list offers MDTM but no MFMT, so the transport has to settle on the MDTM form, support
  // value 2.
  ScriptedFtpServer server({{"FEAT", "211-Features:\n MDTM\n SIZE\n211 End", ""},
                            {"MDTM 20100625140307 f.txt", "550 Not allowed", ""}});
  TTransportParameters parameters;
  parameters.Host = "127.0.0.1";
  parameters.Settings.Port = server.Port();
  TdmSyncFTP_Indy10 transport;
  transport.FTPSetParameters(parameters);
  transport.FTPConnect(2000, true);
  EXPECT_EQ(transport.TimeSettingSupport(), 2);
  // These parts make the digits 20100625140307, with month, hour, minute and second padded to two
  // places as the scripted row has them. Another time would miss that row and its refusal.
  pw::SYSTEMTIME parts;
  parts.wYear = 2010;
  parts.wMonth = 6;
  parts.wDay = 25;
  parts.wHour = 14;
  parts.wMinute = 3;
  parts.wSecond = 7;
  FILETIME time;
  ASSERT_TRUE(pw::SystemTimeToFileTime(parts, time));
  EXPECT_FALSE(transport.FTPSetFileTime("f.txt", time));
  EXPECT_EQ(transport.TimeSettingSupport(), 0);
  // False alone does not show whether the server was asked again; the count of 1 below does.
  EXPECT_FALSE(transport.FTPSetFileTime("f.txt", time)) << "not tried again";
  const auto commands = server.Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "MDTM 20100625140307 f.txt"), 1);
  // Connecting again reads the feature list afresh, so the refusal is forgotten and the support
  // value returns from 0 to 2.
  transport.FTPConnect(2000, true);
  EXPECT_EQ(transport.TimeSettingSupport(), 2);
}

TEST(FtpTransport, RefusesToRemoveAFolderThatIsNotEmpty) {
  test_support::ScratchSettings settings;
  FtpServer server(FtpServerKind::kPyftpdlibRecording);
  ::mkdir((server.Root() + "/full").c_str(), 0755);
  std::ofstream(server.Root() + "/full/kept.txt") << "x";
  ::mkdir((server.Root() + "/empty").c_str(), 0755);
  Connection connection(server);
  TdmSyncFTP_Base& transport = connection.transport;

  // The transport finds out for itself that the folder has content: no RMD for it reaches the
  // server, as the count of 0 below shows. The working folder is checked because a caller's next
  // relative name would otherwise lead elsewhere.
  EXPECT_THROW(transport.FTPRemoveDir("full"), EKZFTPFolderNotEmpty);
  EXPECT_EQ(transport.FTPRetrieveCurrentDir(), "/") << "back in the folder it was in";
  transport.FTPRemoveDir("empty");
  const auto commands = server.Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "RMD full"), 0);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "RMD empty"), 1);
  struct stat info;
  EXPECT_EQ(stat((server.Root() + "/full/kept.txt").c_str(), &info), 0);
}

TEST(FtpTransport, DeletesWithTheCommandOfTheSettings) {
  // An empty setting means the standard DELE. A configured command replaces it, with its leading
  // blanks dropped and the file name added after one blank: "  SITE RMFILE" is sent as "SITE
  // RMFILE x.txt".
  struct Case {
    const char* setting;
    const char* sent;
  } cases[] = {{"", "DELE x.txt"}, {"  SITE RMFILE", "SITE RMFILE x.txt"}};
  for (const auto& c : cases) {
    test_support::ScratchSettings settings;
    // Written before the connection is made, and in scratch settings of its own, so each case
    // starts with just its own delete command.
    base::WriteSetting("FTPDelete", c.setting, "Main");
    FtpServer server(FtpServerKind::kPyftpdlibRecording);
    std::ofstream(server.Root() + "/x.txt") << "x";
    Connection connection(server);
    try {
      connection.transport.FTPDeleteFile("x.txt");
    } catch (const EKZFTPProtocolReplyError&) {
      // pyftpdlib has no SITE RMFILE; what counts is what was sent.
    }
    const auto commands = server.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), c.sent), 1) << c.sent;
  }
}

// Every method resumes a download with REST and an upload with APPE; method 2 asks once
// per connection whether the server can.
TEST(FtpTransport, ResumesBothWays) {
  test_support::ScratchSettings settings;
  FtpServer server(FtpServerKind::kPyftpdlibRecording);
  const std::string content = FileContent(100000);
  std::ofstream(server.Root() + "/whole.bin") << content;
  for (const int method : {kIndy, kIcs, kDefault}) {
    // One server serves all three methods and its command list keeps growing. This mark lets each
    // round count only its own commands.
    const std::size_t before = server.Commands().size();
    Connection connection(server, 0, 0, {}, method);
    TdmSyncFTP_Base& transport = connection.transport;

    test_support::TempTree local;
    // The local file holds the first 40000 of 100000 bytes, so the download has to ask for the
    // rest with "REST 40000". The last argument of the call permits the resume, and the comparison
    // of the whole file shows that nothing is missing or doubled at the seam.
    local.WriteFile("whole.bin", content.substr(0, 40000));
    transport.FTPGetToFile("whole.bin", local.Path("whole.bin"), false, true);
    EXPECT_TRUE(SameBytes(local.ReadFile("whole.bin").value_or(""), content)) << method;
    EXPECT_TRUE(transport.ResumeSupported());

    // Opening the stream cuts the file, so the complete upload of the previous round does not
    // remain. The server then has 60000 bytes, matching the start position passed below, and APPE
    // has to add just the last 40000. Sending more would make the file too long.
    std::ofstream(server.Root() + "/up.bin") << content.substr(0, 60000);
    local.WriteFile("up.bin", content);
    transport.FTPPutFile(local.Path("up.bin"), nullptr, "up.bin", Int64(content.size()), 60000);
    EXPECT_TRUE(SameBytes(test_support::ReadWholeFile(server.Root() + "/up.bin"), content))
        << method;

    const auto all = server.Commands();
    const std::vector<std::string> commands(all.begin() + std::ptrdiff_t(before), all.end());
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "REST 40000"), 1) << method;
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "APPE up.bin"), 1) << method;
    // The question is asked with a harmless position of 1, which has to be taken back with "REST
    // 0" at once. Otherwise the next transfer could begin at the second byte.
    const auto probe = std::find(commands.begin(), commands.end(), "REST 1");
    if (method != kIndy) {
      EXPECT_EQ(probe, commands.end()) << method;
      continue;
    }
    ASSERT_NE(probe, commands.end());
    EXPECT_EQ(*std::next(probe), "REST 0");
    // Two resumes took place on this connection, a download and an upload, so a count of 1 shows
    // that the answer was remembered.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "REST 1"), 1) << "asked once";
  }
}

TEST(FtpTransport, ADownloadThatCannotResumeReplacesThePartialFile) {
  // The REST row refuses every position, whichever the client asks for. The reply of the RETR row
  // has two parts, one before the data and one after it, as a transfer needs.
  ScriptedFtpServer server(
      {{"REST", "502 REST not implemented", ""}, {"RETR new.txt", "150 sending\n226 done", "new"}});
  test_support::TempTree local;
  // The old file is longer than the new content of three bytes. If the transport wrote over it
  // without cutting it, the tail would remain and the final comparison would fail.
  local.WriteFile("new.txt", "an older and longer partial file");
  TTransportParameters parameters;
  parameters.Host = "127.0.0.1";
  parameters.Settings.Port = server.Port();
  TdmSyncFTP_Indy10 transport;
  transport.FTPSetParameters(parameters);
  transport.FTPConnect(2000, true);
  transport.FTPGetToFile("new.txt", local.Path("new.txt"), false, true);
  EXPECT_FALSE(transport.ResumeSupported());
  EXPECT_EQ(local.ReadFile("new.txt"), "new");
}

TEST(FtpTransport, ListsRecursivelyOnlyWhereAllowed) {
  test_support::ScratchSettings settings;
  FtpServer server(FtpServerKind::kProftpd);
  ::mkdir((server.Root() + "/sub").c_str(), 0755);
  std::ofstream(server.Root() + "/sub/inner.txt") << "x";
  // Listing mode 2 holds for both listings below; only the last argument of FTPListDirectory
  // differs. A recursive listing therefore needs the setting and the caller's request.
  Connection connection(server, 0, 0, [](TTransportParameters& p) { p.Settings.ListingMode = 2; });
  TdmSyncFTP_Base& transport = connection.transport;
  transport.FTPChangeDir(server.RemotePath(""));

  transport.FTPListDirectory("", true, true);
  EXPECT_TRUE(transport.RecursiveListing);
  EXPECT_NE(Listed(transport, "sub/inner.txt"), nullptr);
  transport.FTPListDirectory("", true, false);
  EXPECT_FALSE(transport.RecursiveListing);
  // The second listing has to replace the first one entirely: the folder itself is still shown,
  // while the entry with a path in its name is gone.
  EXPECT_NE(Listed(transport, "sub"), nullptr);
  EXPECT_EQ(Listed(transport, "sub/inner.txt"), nullptr);
}

// A remote traverser logged on to the server's root through the built-in FTP transport.
class TraverserConnection {
 public:
  // Connects through the traverser instead of a transport alone, so that the cancelling, the
  // progress and the further listing connections of a run take part. The method is given twice, to
  // the traverser and in the side's settings, and both have to agree.
  explicit TraverserConnection(const FtpServer& server, int listingMode = 0, int securityMode = 0,
                               int method = kIndy)
      : traverser(&run, method) {
    if (!server.CaFile().empty()) base::WriteSetting("FTPSCAFile", server.CaFile(), "Main");
    profile::TFTPSettings side;
    side.TransportMethod = method;
    side.ListingMode = listingMode;
    side.TlsMode = securityMode;
    TConnectOptions options;
    options.Unattended = true;
    const std::string url = "ftp://" + server.Options().user + ":" + server.Options().password +
                            "@127.0.0.1:" + std::to_string(server.Port()) + "/";
    // A failed check is recorded here but does not end the test, because the fatal checks of
    // googletest cannot be used in a constructor. A test that needs the session can assert it
    // afterwards.
    EXPECT_TRUE(traverser.Connect(platform::win::AnsiToWide(url), side, options))
        << traverser.LastErrorText;
  }
  TdmSyncFTP_Base& Transport() { return *traverser.Transport; }

 private:
  // The factory has to be in place before the traverser is constructed and stay for its whole
  // life, so this member comes first. The run comes before the traverser too, which is given its
  // address.
  BuiltInTransportsScope transports_;

 public:
  RecordingSideOwner run;
  tKZFTPFolderTraverse traverser;
};

// One line per item: what a traversal takes from a listing.
std::string Described(const TIdFTPListItems& items) {
  // Two listings compare equal only if names, sizes, types and times agree in the same order.
  // Times are printed with six decimals of a day, so differences below about a tenth of a second
  // do not count.
  std::string lines;
  for (const TIdFTPListItem& item : items) {
    lines += item.FileName + " " + std::to_string(item.Size) + " " +
             std::to_string(int(item.ItemType)) + " " + std::to_string(item.ModifiedDate) + "\n";
  }
  return lines;
}

// The log-ons ProFTPD accepted so far.
int ProftpdLogOns(const FtpServer& server) {
  std::ifstream log(server.Folder() + "/system.log");
  int count = 0;
  for (std::string line; std::getline(log, line);) {
    // The first letter is left out so that both "Login" and "login" match. A log that does not
    // exist yet gives 0.
    if (line.find("ogin successful") != std::string::npos) ++count;
  }
  return count;
}

TEST(FtpTransport, ARecursiveListingInPartsOverFurtherConnectionsListsWhatOneListingDoes) {
  // The last case has a folder with a blank in its name, which cannot be passed to LIST as an
  // argument. The transport then has to fall back to one listing of the whole, over the connection
  // it has.
  struct Case {
    const char* name;
    std::vector<std::string> folders;
    int securityMode;
    bool inParts;
  } cases[] = {
      {"sub-folders listed apart", {"a/deep/deeper", "b/empty", "c"}, 0, true},
      {"the same under explicit TLS", {"a/deep/deeper", "b/empty", "c"}, 2, true},
      {"a name a listing command cannot carry", {"a/deep", "my docs/inner", "c"}, 0, false},
  };
  for (const Case& c : cases) {
    test_support::ScratchSettings settings;
    // A server without machine listings: a recursive listing is LIST's there.
    FtpServerOptions withoutMlsd;
    withoutMlsd.machineListings = false;
    FtpServer server(FtpServerKind::kProftpd, withoutMlsd);
    std::ofstream(server.Root() + "/top.txt") << "top";
    for (const std::string& folder : c.folders) {
      std::filesystem::create_directories(server.Root() + "/" + folder);
      std::ofstream(server.Root() + "/" + folder + "/in.txt") << folder;
    }
    // Leaves "b/empty" without any entry, since an empty folder is easily lost when listings are
    // put together. In the case that has no such folder the call finds nothing and does no harm.
    std::filesystem::remove(server.Root() + "/b/empty/in.txt");

    TraverserConnection whole(server, 2, c.securityMode);
    whole.Transport().FTPChangeDir(server.RemotePath(""));
    whole.Transport().FTPListDirectory("", true, true);
    // Counted after the first traverser has logged on and listed, so that the difference below
    // belongs to the second one alone.
    const int logOnsBefore = ProftpdLogOns(server);
    TraverserConnection inParts(server, 2, c.securityMode);
    // The number of further connections is set after the log-on and before the listing, which is
    // when it is used.
    inParts.run.extraListingConnections = 3;
    inParts.Transport().FTPChangeDir(server.RemotePath(""));
    inParts.Transport().FTPListDirectory("", true, true);

    EXPECT_TRUE(inParts.Transport().ListingIsRecursive()) << c.name;
    EXPECT_EQ(Described(*inParts.Transport().FTPDirectoryListing()),
              Described(*whole.Transport().FTPDirectoryListing()))
        << c.name;
    // Further connections log on only where the listing is taken in parts.
    const int logOns = ProftpdLogOns(server) - logOnsBefore;
    // The traverser's own log-on always counts as one. A listing in parts has to show more than
    // that, and a listing in one piece exactly that.
    EXPECT_TRUE(c.inParts ? logOns > 1 : logOns == 1) << c.name << ": " << logOns;
  }
}

// A transport of method 2 that lists recursively, logged on to a scripted server.
class ScriptedRecursiveListing {
 public:
  explicit ScriptedRecursiveListing(const ScriptedFtpServer& server)
      : traverser(&run, method_code::kIndyFtp) {
    // The transport is made directly, not by the traverser, so it has to be told which traverser
    // it works for. Through it the transport reaches the run, which says how many further
    // connections a listing may use.
    transport.Traverser = &traverser;
    TTransportParameters parameters;
    // The port is part of the host text here and not a separate setting.
    parameters.Host = "127.0.0.1:" + std::to_string(server.Port());
    parameters.User = "u";
    parameters.Password = "p";
    parameters.Settings.ListingMode = 2;
    transport.FTPSetParameters(parameters);
    transport.FTPConnect(10000, true);
    transport.FTPChangeDir("/");
  }

  // Needs a listing that succeeded before, since the list is used without a check for null. The
  // order is the listing's own.
  std::vector<AnsiString> Names() {
    std::vector<AnsiString> names;
    for (const TIdFTPListItem& item : *transport.FTPDirectoryListing())
      names.push_back(item.FileName);
    return names;
  }

 private:
  BuiltInTransportsScope transports_;

 public:
  TdmSyncFTP_Indy10 transport;
  RecordingSideOwner run;
  tKZFTPFolderTraverse traverser;
};

// A server that lists no subtrees for "LIST -alR name", and holds every further connection
// back while one is open: the whole folder is listed over the one connection, as before.
TEST(FtpTransport, ListsTheWholeTreeAtOnceWhereTheServerListsNoSubtrees) {
  const std::string top =
      "drwxr-xr-x 2 u g 0 Mar  5 10:20 a\r\n"
      "drwxr-xr-x 2 u g 0 Mar  5 10:20 b\r\n";
  // The folder shows a sub-folder "deep" but no section with that folder's content. From this the
  // transport can tell that the server did not descend.
  const std::string folderA =
      "drwxr-xr-x 2 u g 0 Mar  5 10:20 deep\r\n"
      "-rw-r--r-- 1 u g 5 Mar  5 10:20 f.txt\r\n";
  // The rows for "a" and "b" come before the plain LIST row, which is also the beginning of their
  // commands. That last row answers both "LIST -al" and "LIST -alR" with the same two folders.
  ScriptedFtpServer server({{"CWD", "250 ok", ""},
                            {"LIST -alR a", "150 here\n226 done", folderA},
                            {"LIST -alR b", "150 here\n226 done", ""},
                            {"LIST", "150 here\n226 done", top}});
  ScriptedRecursiveListing listing(server);
  listing.run.extraListingConnections = 2;

  listing.transport.FTPListDirectory("", true, true);
  // Even the listing of the whole tree shows one level, so the result must not claim to be
  // recursive. The caller then knows that the sub-folders still have to be listed.
  EXPECT_FALSE(listing.transport.ListingIsRecursive());
  EXPECT_EQ(listing.Names(), (std::vector<AnsiString>{"a", "b"}));
  std::vector<std::string> lists;
  for (const std::string& command : server.Commands()) {
    if (command.starts_with("LIST")) lists.push_back(command);
  }
  // The order tells the story: the folder itself, then each sub-folder as a part, and the whole in
  // one command once the parts have turned out not to contain their subtrees.
  EXPECT_EQ(lists,
            (std::vector<std::string>{"LIST -al", "LIST -alR a", "LIST -alR b", "LIST -alR"}));
}

// A machine listing the client cannot trust fails the folder it lists, whether that is the
// folder asked for or one below it, and never passes for an empty or shorter folder: a
// sub-folder's failure leaves the folders to be listed one at a time, each with its own result.
TEST(FtpTransport, AMachineListingThatCannotBeReadFailsTheFolderItLists) {
  const std::string good = "type=file;size=5;modify=20240102030405; a.txt\r\n";
  const std::string subfolder = "type=dir;modify=20240102030405; sub\r\n";
  // The third time has month 13 and day 40. The last listing begins with a complete line and
  // breaks off within the next one, so the entries read up to there must not pass for the whole
  // folder.
  const struct {
    const char* name;
    std::string listing;
  } cases[] = {
      {"an over-long line",
       "type=file;size=5;modify=20240102030405; " + std::string(9000, 'n') + "\r\n"},
      {"a file without its time", "type=file;size=5; b.txt\r\n"},
      {"a time no file has", "type=file;size=5;modify=20241340030405; b.txt\r\n"},
      {"a reply cut short", good + "type=file;size=5;modify=2024"},
  };
  for (const auto& c : cases) {
    // The same listing is tried in both places: as the folder asked for, where the error has to
    // reach the caller, and as a sub-folder, where the upper folder's good entries have to
    // survive.
    for (const bool below : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (below ? " in a sub-folder" : " in the folder"));
      // The row for "MLSD sub" stands before the plain MLSD row, whose text also begins that
      // command. The plain row answers for the folder asked for.
      ScriptedFtpServer server(
          {{"FEAT", "211-Features:\n MLST type*;size*;modify*;\n211 End", ""},
           {"CWD", "250 ok", ""},
           {"MLSD sub", "150 here\n226 done", c.listing},
           {"MLSD", "150 here\n226 done", below ? good + subfolder : c.listing}});
      ScriptedRecursiveListing listing(server);
      if (!below) {
        EXPECT_THROW(listing.transport.FTPListDirectory("", true, true), EListingNotUnderstood);
        continue;
      }
      listing.transport.FTPListDirectory("", true, true);
      // The listing has fallen back to the one level that could be read. Not being marked as
      // recursive, it leaves "sub" to a listing of its own, where the failure will show.
      EXPECT_FALSE(listing.transport.ListingIsRecursive());
      EXPECT_EQ(listing.Names(), (std::vector<AnsiString>{"a.txt", "sub"}));
      const std::vector<std::string> commands = server.Commands();
      // The sub-folder was tried once and not again after its failure.
      EXPECT_EQ(std::count(commands.begin(), commands.end(), "MLSD sub"), 1);
    }
  }
}

// The methods that list by machine listings do so in the recursive listing mode too, with
// every file's time to the second: method 2 the whole tree at once, method 1 the folder, whose
// sub-folders the run then lists one at a time.
TEST(FtpTransport, MachineListingsServeTheRecursiveModeToo) {
  test_support::ScratchSettings settings;
  FtpServer server(FtpServerKind::kProftpd);
  std::filesystem::create_directories(server.Root() + "/sub");
  std::ofstream(server.Root() + "/sub/inner.txt") << "x";
  for (const int method : {kIndy, kIcs}) {
    SCOPED_TRACE("method " + std::to_string(method));
    Connection connection(
        server, 0, 0, [](TTransportParameters& p) { p.Settings.ListingMode = 2; }, method);
    TdmSyncFTP_Base& transport = connection.transport;
    transport.FTPChangeDir(server.RemotePath(""));
    transport.FTPListDirectory("", true, true);
    EXPECT_TRUE(transport.ListingTimesExact());
    EXPECT_NE(Listed(transport, "sub"), nullptr);
    // Both methods get the same setting and the same request but differ in how far they go, so the
    // flag has to tell the caller whether the sub-folders are covered. The next check confirms it
    // by the entries themselves.
    EXPECT_EQ(transport.ListingIsRecursive(), method == kIndy);
    EXPECT_EQ(Listed(transport, "sub/inner.txt") != nullptr, method == kIndy);

    // This is the step a run takes after a listing that was not recursive: enter the sub-folder
    // and list it alone. Exact times are expected there as well.
    transport.FTPChangeDir(server.RemotePath("sub"));
    transport.FTPListDirectory("", true, false);
    EXPECT_TRUE(transport.ListingTimesExact());
    EXPECT_NE(Listed(transport, "inner.txt"), nullptr);
  }
}

// A recursive listing of a server with machine listings is MLSD of each folder, over further
// connections where the run allows them: every folder to the bottom, names with blanks (also
// leading and trailing ones), semicolons, UTF-8, option and pattern characters whole, empty
// folders, and each file's time to the second.
TEST(FtpTransport, ListsTheWholeTreeByMachineListingsOfEachFolder) {
  test_support::ScratchSettings settings;
  FtpServer server(FtpServerKind::kProftpd);
  // This is 12:26:57 UTC on 13 September 2020. The 57 seconds matter: a listing exact only to the
  // minute would give 12:26:00 and fail the comparison.
  const std::time_t dated = 1'600'000'017;
  // Each file holds its own path, so a file listed in another folder shows by its size.
  const char* const files[] = {
      "top.txt",      "a b;c/in side.txt", "a b;c/deep/\xC3\xA9t\xC3\xA9.txt",
      "d/e/f/g.txt",  "-l/x.txt",          "*/y.txt",
      "[a]/z.txt",    " lead/w.txt",       "lead/u.txt",
      "trail /v.txt", "trail/t.txt"};
  for (const char* file : files) {
    const std::filesystem::path path = server.Root() + "/" + file;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << file;
    // The stream above is a temporary and is closed by now. Were it still open, its final write
    // would set the file's time to the present again.
    const utimbuf times{dated, dated};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
  }
  std::filesystem::create_directories(server.Root() + "/empty");
  const TDateTime listedTime = pw::EncodeDate(2020, 9, 13) + pw::EncodeTime(12, 26, 57, 0);

  // The result has to be the same with no further connection and with three; only the way it is
  // gathered may differ.
  for (const int extra : {0, 3}) {
    SCOPED_TRACE(std::to_string(extra) + " further connections");
    TraverserConnection connection(server, 2);
    connection.run.extraListingConnections = extra;
    TdmSyncFTP_Base& transport = connection.Transport();
    transport.FTPChangeDir(server.RemotePath(""));
    // Marks the position in the command list after the log-on and the change of folder, so that
    // only the commands of the listing are counted.
    const std::size_t listingsBefore = server.Commands().size();
    transport.FTPListDirectory("", true, true);

    EXPECT_TRUE(transport.ListingIsRecursive());
    EXPECT_TRUE(transport.ListingTimesExact());
    for (const char* file : files) {
      const TIdFTPListItem* item = Listed(transport, file);
      ASSERT_NE(item, nullptr) << file;
      EXPECT_EQ(item->Size, std::int64_t(std::string(file).size())) << file;
      EXPECT_DOUBLE_EQ(item->ModifiedDate, listedTime) << file;
    }
    for (const char* folder : {"a b;c", "a b;c/deep", "d/e/f", "empty"}) {
      const TIdFTPListItem* item = Listed(transport, folder);
      ASSERT_NE(item, nullptr) << folder;
      EXPECT_EQ(item->ItemType, TIdDirItemType::ditDirectory) << folder;
    }
    // One listing of each of the fourteen folders, none of them a LIST.
    std::vector<std::string> listings;
    // The fourteen are the root, "a b;c" and its "deep", the three levels of "d/e/f", "-l", "*",
    // "[a]", the two spellings each of "lead" and "trail", and "empty". A higher count would mean
    // that a folder was listed twice, for instance by two connections.
    const std::vector<std::string> commands = server.Commands();
    for (std::size_t i = listingsBefore; i < commands.size(); ++i) {
      if (commands[i].starts_with("MLSD") || commands[i].starts_with("LIST"))
        listings.push_back(commands[i]);
    }
    EXPECT_EQ(listings.size(), 14u) << ::testing::PrintToString(listings);
    EXPECT_TRUE(std::all_of(listings.begin(), listings.end(),
                            [](const std::string& line) { return line.starts_with("MLSD"); }));
  }
}

TEST(FtpTransportInTraverser, ReportsLargeTransfersAndStopsWhenTheRunIsCancelled) {
  test_support::ScratchSettings settings;
  FtpServer server(FtpServerKind::kPyftpdlibRecording);
  const std::string content = FileContent(100000);
  std::ofstream(server.Root() + "/big.bin") << content;
  TraverserConnection connection(server);
  // The helper only records a failed log-on, so it is asserted here before the session is used.
  ASSERT_TRUE(connection.traverser.Transport->IsConnected);
  tKZFTPFolderTraverse& traverser = connection.traverser;
  RecordingSideOwner& run = connection.run;
  TdmSyncFTP_Base& transport = connection.Transport();

  // Small transfers pass without any report and large ones report their progress. The limit lies
  // somewhere between these two sizes, and the test does not fix it more closely.
  struct Case {
    std::size_t size;
    bool reported;
  } uploads[] = {{20000, false}, {100000, true}};
  for (const auto& upload : uploads) {
    RecordingCopier copier;
    // The arguments are the position to start from, the total size and the receiver of the
    // reports. Each begin is matched by an end before the copier, which is local to the round,
    // goes out of scope.
    traverser.BeginTransferProgress(0, Int64(upload.size), &copier);
    base::TMemoryStream source(content.substr(0, upload.size));
    transport.FTPPut(source, nullptr, "up.bin", Int64(upload.size), 0);
    traverser.EndTransferProgress();
    EXPECT_EQ(!copier.positions.empty(), upload.reported) << upload.size;
    if (upload.reported) {
      // The final report has to reach the full size, so that a progress display does not stop
      // short.
      EXPECT_EQ(copier.positions.back(), Int64(upload.size));
    }
  }

  // Set only now, after the uploads, which would otherwise be stopped too.
  run.cancel = true;
  RecordingCopier copier;
  traverser.BeginTransferProgress(0, Int64(content.size()), &copier);
  base::TMemoryStream received;
  EXPECT_THROW(transport.FTPGetToStream("big.bin", received, false), EKZFTPCanceled);
  traverser.EndTransferProgress();
  const auto commands = server.Commands();
  // Exactly one ABOR: the download was broken off by telling the server and not by dropping the
  // connection. The question for the current folder then shows that the replies to the transfer
  // were all read, since a leftover one would be taken for its answer.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "ABOR"), 1);
  EXPECT_EQ(transport.FTPRetrieveCurrentDir(), "/") << "the session goes on";
}

// The other methods stop a download of a cancelled run with ABOR too, and go on.
TEST(FtpTransportInTraverser, ACancelledRunStopsTheDownloadOfEveryMethod) {
  test_support::ScratchSettings settings;
  FtpServer server(FtpServerKind::kPyftpdlibRecording);
  const std::string content = FileContent(100000);
  std::ofstream(server.Root() + "/big.bin") << content;
  for (const int method : {kIcs, kDefault}) {
    // The server is shared by both methods, so the ABOR of the first round must not count for the
    // second.
    const std::size_t before = server.Commands().size();
    TraverserConnection connection(server, 0, 0, method);
    // Set after the log-on, so that it is the download that is cancelled and not the connect.
    connection.run.cancel = true;
    RecordingCopier copier;
    connection.traverser.BeginTransferProgress(0, Int64(content.size()), &copier);
    base::TMemoryStream received;
    EXPECT_THROW(connection.Transport().FTPGetToStream("big.bin", received, false), EKZFTPCanceled)
        << method;
    connection.traverser.EndTransferProgress();
    const auto commands = server.Commands();
    EXPECT_EQ(std::count(commands.begin() + std::ptrdiff_t(before), commands.end(), "ABOR"), 1)
        << method;
    EXPECT_EQ(connection.Transport().FTPRetrieveCurrentDir(), "/") << "the session goes on";
  }
}

// A loopback port nothing listens on.
int ClosedPort() {
  // The port is left at zero in the address, so the system chooses a free one when the socket is
  // bound, and getsockname tells which. The socket never listens and is closed again, so a connect
  // to that port is refused.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

TEST(FtpTransport, RaisesClientFailuresAsTheirErrorKinds) {
  // Three rows reply to one CWD argument each: a refusal, a closed connection and no answer at
  // all. The STOR row refuses any upload for lack of space.
  ScriptedFtpServer server({{"CWD gone", "550 gone: No such file or directory", ""},
                            {"CWD cut", ScriptedFtpServer::kClose, ""},
                            {"CWD slow", ScriptedFtpServer::kSilent, ""},
                            {"STOR", "552 Quota exceeded", ""}});
  TTransportParameters parameters;
  parameters.Host = "127.0.0.1";
  parameters.User = "u";
  parameters.Password = "p";
  parameters.Settings.Port = server.Port();
  TdmSyncFTP_Indy10 transport;
  transport.FTPSetParameters(parameters);
  // Connects anew for each case, because the one before may have left the connection closed or
  // waiting for a reply. The short time of 500 ms also limits how long the silent server holds up
  // the test.
  auto connected = [&] {
    transport.FTPConnect(500, true);
    return &transport;
  };
  // The kind is tested with a dynamic_cast whose pointer counts as true when the error is of that
  // class. The text has to occur somewhere in the message, so the message may say more.
  struct Case {
    const char* name;
    std::function<void()> operation;
    std::function<bool(const EKZFTPError&)> kind;
    const char* text;
  } cases[] = {
      {"reply", [&] { connected()->FTPChangeDir("gone"); },
       [](const EKZFTPError& e) { return dynamic_cast<const EKZFTPProtocolReplyError*>(&e); },
       "550 gone: No such file or directory"},
      {"closed", [&] { connected()->FTPChangeDir("cut"); },
       [](const EKZFTPError& e) { return dynamic_cast<const EKZFTPConnClosedGracefully*>(&e); },
       "Connection Closed Gracefully."},
      {"time-out", [&] { connected()->FTPChangeDir("slow"); },
       [](const EKZFTPError& e) { return dynamic_cast<const EKZFTPReadTimeout*>(&e); }, "Timeout"},
      {"storage",
       [&] {
         base::TMemoryStream source("abc");
         connected()->FTPPut(source, nullptr, "f", 3, 0);
       },
       [](const EKZFTPError& e) { return dynamic_cast<const EKZFTPAllocationExceeded*>(&e); },
       "552 Quota exceeded"},
      {"refused",
       [&] {
         TTransportParameters closed = parameters;
         // Only the copy gets the closed port; the shared parameters stay as they are for the
         // other cases. 10061 is the Windows socket number for a refused connection, so the
         // message keeps that number on other platforms too.
         closed.Settings.Port = ClosedPort();
         TdmSyncFTP_Indy10 other;
         other.FTPSetParameters(closed);
         other.FTPConnect(500, true);
       },
       [](const EKZFTPError& e) { return dynamic_cast<const EKZFTPSocketError*>(&e); },
       "Socket Error # 10061"},
      {"proxy form",
       [&] {
         TTransportParameters viaProxy = parameters;
         // An unsupported proxy form has to fail the connect by name. Going on without the proxy
         // would contact the server directly, against the settings.
         viaProxy.Settings.ProxyType = 7;
         TdmSyncFTP_Indy10 other;
         other.FTPSetParameters(viaProxy);
         other.FTPConnect(500, true);
       },
       [](const EKZFTPError& e) { return dynamic_cast<const EKZFTPNotConnected*>(&e); },
       "FTP proxy type 7 is not supported"},
      {"not connected",
       [&] {
         // Disconnecting first makes the outcome independent of the cases before. The change of
         // folder then has to raise an error instead of connecting again by itself.
         transport.FTPDisconnect();
         transport.FTPChangeDir("x");
       },
       [](const EKZFTPError& e) { return dynamic_cast<const EKZFTPNotConnected*>(&e); },
       "Not connected."},
  };
  // An operation that raises nothing is recorded as a failure and the remaining cases still run.
  // An exception outside the EKZFTPError family is not caught here and fails the whole test.
  for (const auto& c : cases) {
    try {
      c.operation();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const EKZFTPError& error) {
      EXPECT_TRUE(c.kind(error)) << c.name << ": " << error.what();
      EXPECT_NE(std::string(error.what()).find(c.text), std::string::npos)
          << c.name << ": " << error.what();
    }
  }
}

}  // namespace
}  // namespace transports
