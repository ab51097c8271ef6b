// The SFTP transport against OpenSSH's sshd and, for the log-on sequence a real server will
// not give on cue, against the scripted asyncssh server.
#include "transports/sftp/SyncFTPSftp.h"

#include <gtest/gtest.h>
#include <libssh2.h>

#include <filesystem>
#include <fstream>

#include "base/DateTexts.h"
#include "base/FileCopy.h"
#include "base/SettingsStore.h"
#include "platform/forms/Presenter.h"
#include "platform/win/FileTime.h"
#include "testing/CopierTesting.h"
#include "testing/FakeTransport.h"
#include "testing/Processes.h"
#include "testing/RunLogCapture.h"
#include "testing/ScratchSettings.h"
#include "testing/TempTree.h"
#include "testing/TestServers.h"
#include "transports/Certificates.h"
#include "transports/FTPFolderTraverse.h"
#include "transports/ftp/BuiltInTransports.h"
#include "transports/sftp/SshAlgorithms.h"

namespace transports {
namespace {

namespace pw = platform::win;
using test_support::RecordingCopier;
using test_support::RecordingSideOwner;
using test_support::ScriptedSftpServer;
using test_support::SshServer;

constexpr int kKeyLogOn = 2;
constexpr int kPasswordLogOn = 4;
constexpr int kKeyboardLogOn = 16;

// Bytes that differ from block to block, so that a block in the wrong place shows.
std::string Numbered(std::size_t size) {
  std::string content;
  for (std::size_t i = 0; content.size() < size; ++i) content += std::to_string(i) + ',';
  content.resize(size);
  return content;
}

// The known-hosts file the setting names, holding `line`.
void KnowHosts(const test_support::TempTree& tree, const std::string& line) {
  const std::string path = tree.Host("known_hosts");
  std::ofstream(path, std::ios::trunc) << line;
  base::WriteSetting("SFTPKnownHostsFile", path, "Main");
}

// Logs on with the server's client key, named in the certificate list of the settings.
TTransportParameters KeyLogOnTo(const SshServer& server) {
  ClientCertificates.Load();
  ClientCertificates.Add("loopback", server.ClientKey().privateKey, server.ClientKey().publicKey);
  TTransportParameters parameters;
  parameters.Protocol = "sftp";
  parameters.Host = "127.0.0.1:" + std::to_string(server.Port());
  parameters.User = server.User();
  parameters.TimeoutMs = 10000;
  parameters.Settings.TransportMethod = 3;
  parameters.Settings.SftpAuthTypes = kKeyLogOn;
  parameters.Settings.Certificate = "loopback";
  return parameters;
}

TTransportParameters PasswordLogOnTo(const ScriptedSftpServer& server, const std::string& password,
                                     int methods) {
  TTransportParameters parameters;
  parameters.Host = "127.0.0.1:" + std::to_string(server.Port());
  parameters.User = "tester";
  parameters.Password = password;
  parameters.TimeoutMs = 10000;
  parameters.Settings.SftpAuthTypes = methods;
  return parameters;
}

// The remote traverser over an SFTP transport logged on to the server with its client key, in
// the server's folder.
class ConnectedTraverser {
 public:
  explicit ConnectedTraverser(const SshServer& server) : factory_(TransportFactory()) {
    RegisterBuiltInTransports();
    traverser = std::make_unique<tKZFTPFolderTraverse>(&run, 3);
    Transport().FTPSetParameters(KeyLogOnTo(server));
    Transport().FTPConnect(10000, true);
    Transport().FTPChangeDir(server.Folder());
  }
  ~ConnectedTraverser() {
    traverser.reset();
    SetTransportFactory(factory_);
  }
  ConnectedTraverser(const ConnectedTraverser&) = delete;
  ConnectedTraverser& operator=(const ConnectedTraverser&) = delete;

  TdmSyncFTP_Base& Transport() { return *traverser->Transport; }

  RecordingSideOwner run;
  std::unique_ptr<tKZFTPFolderTraverse> traverser;

 private:
  TTransportFactory factory_;
};

std::string ReadWhole(TdmSyncFTP_Base& transport, const AnsiString& name) {
  base::TMemoryStream received;
  transport.FTPGetToStream(name, received, false);
  return received.Bytes();
}

const TIdFTPListItem* Listed(TdmSyncFTP_Base& transport, const AnsiString& name) {
  for (const TIdFTPListItem& item : *transport.FTPDirectoryListing()) {
    if (item.FileName == name) return &item;
  }
  return nullptr;
}

class SftpTransportTest : public ::testing::Test {
 protected:
  void Connect(const TTransportParameters& parameters) {
    transport_.FTPSetParameters(parameters);
    transport_.FTPConnect(10000, true);
  }
  std::string Remote(const std::string& name) const {
    return test_support::ReadWholeFile(server_.Folder() + "/" + name);
  }

  test_support::ScratchSettings settings_;
  test_support::TempTree tree_;
  SshServer server_;
  TdmSyncFTP_SecureBlackBox transport_;
};

TEST_F(SftpTransportTest, MovesFilesBothWaysKeepsUtcTimesAndLeavesLinksOut) {
  KnowHosts(tree_, server_.KnownHostsLine());
  Connect(KeyLogOnTo(server_));
  ASSERT_TRUE(transport_.FTPConnected());

  transport_.FTPChangeDir(server_.Folder());
  transport_.FTPMakeDir("d");
  transport_.FTPChangeDir("d");
  const std::string content = Numbered(300000);
  base::TMemoryStream source(content);
  transport_.FTPPut(source, nullptr, "a.bin", Int64(content.size()), 0);
  EXPECT_EQ(Remote("d/a.bin"), content);
  EXPECT_EQ(ReadWhole(transport_, "a.bin"), content);

  // A time set is listed back as it was sent, whatever the machine's zone.
  const FILETIME sent = pw::FileTimeFromUnixTime({1600000000, 0});
  EXPECT_TRUE(transport_.FTPSetFileTime("a.bin", sent));
  std::filesystem::create_symlink(server_.Folder() + "/d/a.bin", server_.Folder() + "/d/link");
  transport_.FTPListDirectory("", true, false);
  const TIdFTPListItem* listed = Listed(transport_, "a.bin");
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->Size, Int64(content.size()));
  EXPECT_EQ(pw::UnixTimeFromFileTime(base::DateTimeToFileTimeRaw(listed->ModifiedDate)).tv_sec,
            1600000000);
  EXPECT_EQ(Listed(transport_, "link"), nullptr) << "a symbolic link is left out";
  // A listing of one name finds that entry alone, and so leaves a link out too.
  const struct {
    const char* specifier;
    bool found;
  } names[] = {{"a.bin", true}, {"link", false}, {"missing.bin", false}, {"a.*", true}};
  for (const auto& name : names) {
    transport_.FTPListDirectory(name.specifier, true, false);
    const TIdFTPListItems* items = transport_.FTPDirectoryListing();
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(items->size(), name.found ? 1u : 0u) << name.specifier;
    if (name.found) {
      EXPECT_EQ(Listed(transport_, "a.bin")->Size, Int64(content.size()));
    }
  }

  // A resumed download appends what the local copy lacks.
  base::TMemoryStream partial(content.substr(0, 123456));
  transport_.FTPGetToStream("a.bin", partial, true);
  EXPECT_EQ(partial.Bytes(), content);

  transport_.FTPRename("a.bin", "b.bin", nullptr);
  transport_.FTPDeleteFile("b.bin");
  transport_.FTPDeleteFile("link");
  transport_.FTPChangeDir(server_.Folder());
  transport_.FTPRemoveDir("d");
  EXPECT_FALSE(std::filesystem::exists(server_.Folder() + "/d"));
  transport_.FTPDisconnect();
  EXPECT_FALSE(transport_.FTPConnected());
}

TEST_F(SftpTransportTest, RefusesAServerWhoseHostKeyIsUnknownOrChanged) {
  const struct {
    const char* name;
    std::string knownHosts;
    const char* saying;
  } cases[] = {{"unknown", "", "is not known"},
               {"changed", server_.ChangedKnownHostsLine(), "differs from the key known for it"}};
  for (const auto& known : cases) {
    KnowHosts(tree_, known.knownHosts);
    try {
      Connect(KeyLogOnTo(server_));
      ADD_FAILURE() << known.name << ": connected";
    } catch (const EKZFTPError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(known.saying), std::string::npos) << message;
      // The message names the key and the line that would accept it.
      EXPECT_NE(message.find(server_.KnownHostsLine().substr(0, 60)), std::string::npos) << message;
    }
    EXPECT_FALSE(transport_.FTPConnected()) << known.name;
  }
  KnowHosts(tree_, server_.KnownHostsLine());
  Connect(KeyLogOnTo(server_));
  EXPECT_TRUE(transport_.FTPConnected());
}

// The upload resumes at an offset, but the remote file is gone: the one it makes is empty,
// and the upload starts again at 0 instead of leaving zeros before the offset.
TEST_F(SftpTransportTest, AResumedUploadWhoseDestinationWasMadeAnewSendsTheWholeFile) {
  KnowHosts(tree_, server_.KnownHostsLine());
  Connect(KeyLogOnTo(server_));
  transport_.FTPChangeDir(server_.Folder());
  const std::string content = Numbered(100000);
  base::TMemoryStream source(content);
  transport_.FTPPut(source, nullptr, "resumed.bin", Int64(content.size()), 40000);
  const std::string sent = Remote("resumed.bin");
  EXPECT_TRUE(sent == content) << sent.size() << " bytes, the first zero byte at "
                               << Int64(sent.find('\0'));
}

TEST_F(SftpTransportTest, ACancelledRunStopsTheDownloadBeforeTheNextBlock) {
  KnowHosts(tree_, server_.KnownHostsLine());
  const std::string content = Numbered(1000000);
  std::ofstream(server_.Folder() + "/big.bin") << content;
  ConnectedTraverser session(server_);

  session.run.cancel = true;
  RecordingCopier copier;
  session.traverser->BeginTransferProgress(0, Int64(content.size()), &copier);
  base::TMemoryStream received;
  EXPECT_THROW(session.Transport().FTPGetToStream("big.bin", received, false), EKZFTPCanceled);
  session.traverser->EndTransferProgress();
  // One block of the default size came before the cancel was seen.
  EXPECT_EQ(received.Bytes(), content.substr(0, 8192));
}

// The slice digests of the content, as the database keeps them for a destination.
std::string SliceDigests(const std::string& content) {
  std::string digests;
  for (std::size_t at = 0; at < content.size(); at += engine::kSliceSize) {
    std::uint8_t digest[16];
    base::MD5Buffer(content.data() + at,
                    std::min<std::size_t>(engine::kSliceSize, content.size() - at), digest);
    digests.append(reinterpret_cast<const char*>(digest), sizeof digest);
  }
  return digests;
}

// The copier knows the slices of the server's copy: only the changed one is written, and the
// copy is cut to the source's length. A slice changed on the server behind the copier's back
// shows which slices were left alone.
TEST_F(SftpTransportTest, APartialUpdateWritesOnlyTheChangedSliceAndCutsTheFile) {
  KnowHosts(tree_, server_.KnownHostsLine());
  const std::string before = Numbered(1200000);
  std::string after = before.substr(0, 1000000);
  after.replace(500000, 7, "CHANGED");
  std::string onServer = before;
  onServer.replace(100000, 6, "MARKED");
  std::ofstream(server_.Folder() + "/big.bin", std::ios::binary) << onServer;

  ConnectedTraverser session(server_);
  engine::testing::CopierBench bench;
  engine::TPartialUpdateLogic& partial = bench.copier.PartialUpdate;
  partial.Enabled = partial.UseDestinationData = true;
  partial.DestinationChecksums = SliceDigests(before);
  session.traverser->BeginTransferProgress(0, Int64(after.size()), &bench.copier);
  session.traverser->Slices = &partial;
  base::TMemoryStream source(after);
  session.Transport().FTPPut(source, nullptr, "big.bin", Int64(after.size()), 0);
  session.traverser->EndTransferProgress();

  std::string expected = after;
  expected.replace(100000, 6, "MARKED");
  const std::string updated = Remote("big.bin");
  EXPECT_EQ(updated.size(), after.size());
  EXPECT_TRUE(updated == expected) << "slices other than the changed one were written";
}

// Each attempt is a connection of its own; the server records them and the methods tried.
TEST(SftpLogOn, FallsBackToKeyboardInteractiveThenPasswordAndGivesUpAfterThreeAttempts) {
  const struct {
    const char* offered;
    const char* password;
    int methods;
    std::vector<std::string> record;
    bool connects;
  } cases[] = {
      {"password,kbdint",
       "wrong",
       kPasswordLogOn,
       {"connect", "password", "connect", "kbdint", "connect", "password"},
       false},
      {"password,kbdint",
       "wrong",
       kKeyboardLogOn,
       {"connect", "kbdint", "connect", "password", "connect", "kbdint"},
       false},
      {"password,kbdint",
       "wrong",
       kPasswordLogOn | kKeyboardLogOn,
       {"connect", "kbdint", "password"},
       false},
      {"kbdint", "Loopback-Pass-7", kPasswordLogOn, {"connect", "connect", "kbdint"}, true},
  };
  for (const auto& sequence : cases) {
    SCOPED_TRACE(std::string(sequence.offered) + " with methods " +
                 std::to_string(sequence.methods));
    test_support::ScratchSettings settings;
    test_support::TempTree tree;
    ScriptedSftpServer server(sequence.offered, "tester", "Loopback-Pass-7");
    KnowHosts(tree, server.KnownHostsLine());
    TdmSyncFTP_SecureBlackBox transport;
    transport.FTPSetParameters(PasswordLogOnTo(server, sequence.password, sequence.methods));
    test_support::RunLogCapture log;
    if (sequence.connects) {
      transport.FTPConnect(10000, true);
      EXPECT_TRUE(transport.FTPConnected());
    } else {
      try {
        transport.FTPConnect(10000, true);
        ADD_FAILURE() << "logged on";
      } catch (const EKZFTPError& error) {
        EXPECT_STREQ(error.what(), "Authentication failed, log on refused.");
      }
      // The SSH library's number of each refusal, for a search of its documentation.
      EXPECT_NE(
          log.Text().find("SSH error " + std::to_string(LIBSSH2_ERROR_AUTHENTICATION_FAILED) + "."),
          std::string::npos)
          << log.Text();
    }
    EXPECT_EQ(server.Record(), sequence.record);
  }
}

// A client key protected by a pass phrase: the stored phrase opens it; without one a person
// watching is asked, and with nobody to ask the connect fails and says what to store.
TEST_F(SftpTransportTest, AProtectedKeyOpensWithThePassPhraseStoredOrTyped) {
  KnowHosts(tree_, server_.KnownHostsLine());
  const std::string key = tree_.Host("protected_key");
  std::filesystem::copy_file(server_.ClientKey().privateKey, key);
  std::filesystem::copy_file(server_.ClientKey().publicKey, key + ".pub");
  ASSERT_TRUE(test_support::RunCommand(
      {"/usr/bin/ssh-keygen", "-q", "-p", "-P", "", "-N", "Key-Phrase-9", "-f", key},
      tree_.Host("keygen.log"), std::chrono::seconds(30)));
  TTransportParameters parameters = KeyLogOnTo(server_);
  ClientCertificates.Add("protected", key, key + ".pub");
  parameters.Settings.Certificate = "protected";

  TdmSyncFTP_SecureBlackBox unasked;
  unasked.FTPSetParameters(parameters);
  try {
    unasked.FTPConnect(10000, true);
    ADD_FAILURE() << "logged on without the pass phrase";
  } catch (const EKZFTPNotConnected& error) {
    EXPECT_NE(std::string(error.what()).find("RightFtp.CertificatePassPhrase"), std::string::npos)
        << error.what();
  }

  platform::forms::ScriptedPresenter person;
  person.TypeNext(u"Key-Phrase-9");
  {
    const platform::forms::PresenterScope watching(person);
    TdmSyncFTP_SecureBlackBox asked;
    asked.FTPSetParameters(parameters);
    asked.FTPConnect(10000, true);
    EXPECT_TRUE(asked.FTPConnected());
  }
  ASSERT_EQ(person.Events().size(), 1u);
  EXPECT_EQ(person.Events()[0].Text, u"Please enter the certificate password");

  parameters.Settings.CertificatePassPhrase = "Key-Phrase-9";
  Connect(parameters);
  EXPECT_TRUE(transport_.FTPConnected());
}

TEST(SftpTunnel, ConnectsThroughAnHttpProxyThatWantsALogOn) {
  test_support::ScratchSettings settings;
  test_support::TempTree tree;
  SshServer server;
  test_support::HttpProxyServer proxy("proxyuser", "proxy-pass");
  KnowHosts(tree, server.KnownHostsLine());
  const struct {
    const char* password;
    bool connects;
  } cases[] = {{"wrong", false}, {"proxy-pass", true}};
  for (const auto& logOn : cases) {
    TTransportParameters parameters = KeyLogOnTo(server);
    parameters.Settings.ProxyType = 1;
    parameters.Settings.ProxyHost = "127.0.0.1";
    parameters.Settings.ProxyPort = proxy.Port();
    parameters.Settings.ProxyUser = "proxyuser";
    parameters.Settings.ProxyPassword = logOn.password;
    TdmSyncFTP_SecureBlackBox transport;
    transport.FTPSetParameters(parameters);
    if (logOn.connects) {
      transport.FTPConnect(10000, true);
      EXPECT_EQ(transport.FTPRetrieveCurrentDir().empty(), false);
    } else {
      EXPECT_THROW(transport.FTPConnect(10000, true), EKZFTPError);
    }
  }
}

TEST(SftpServerPaths, ResolveAgainstTheCurrentFolder) {
  const struct {
    const char* current;
    const char* name;
    const char* path;
  } cases[] = {{"/home/u", "a.txt", "/home/u/a.txt"},
               {"/", "a.txt", "/a.txt"},
               {"/home/u", "/x/y.txt", "/x/y.txt"},
               {"/home/u", "../v/b.txt", "/home/v/b.txt"}};
  for (const auto& resolved : cases) {
    TdmSyncFTP_SecureBlackBox transport;
    transport.CurrentFolder = resolved.current;
    EXPECT_EQ(transport.ServerPath(resolved.name), resolved.path) << resolved.name;
  }
}

TEST(SshAlgorithmBits, NeverOfferNoEncryptionNoIntegrityDesOrArcfour) {
  // Every bit set: the profile asks for everything, the weak ones included.
  const platform::ssh::Algorithms all = sftp::AlgorithmsOfBits(0x7FFFFFFF, 0x7E, 0x3FFF, 0xFF);
  for (const auto* list : {&all.ciphers, &all.macs}) {
    for (const std::string& name : *list) {
      EXPECT_NE(name, "none");
      EXPECT_FALSE(name.starts_with("des")) << name;
      EXPECT_FALSE(name.starts_with("arcfour")) << name;
    }
  }
  EXPECT_EQ(all.ciphers.front(), "aes256-ctr");
  // Only the refused ones asked for: nothing is offered, and the client takes its safe
  // defaults.
  const platform::ssh::Algorithms refused =
      sftp::AlgorithmsOfBits(1u << 11 | 1u << 14 | 1u << 15 | 1u << 29 | 1u << 30, 0, 1u << 4, 0);
  EXPECT_TRUE(refused.ciphers.empty());
  EXPECT_TRUE(refused.macs.empty());
}

}  // namespace
}  // namespace transports
