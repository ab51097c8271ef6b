// What sets the FTP transport of method 1 and the default FTP transport apart from method 2,
// against the scripted server: their greeting and log-on, their time commands, their error
// conversion, and where method 1 builds its clients.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/forms/MainLoop.h"
#include "platform/win/FileTime.h"
#include "testing/ScratchSettings.h"
#include "testing/ScriptedFtpServer.h"
#include "transports/Certificates.h"
#include "transports/ftp/SyncFTPCIS.h"
#include "transports/ftp/SyncFTPICS.h"

namespace transports {
namespace {

using test_support::ScriptedFtpServer;
namespace pw = platform::win;

// Gives each test its own copy to alter (options, certificate, port) before it is handed to a
// transport. The port comes from the running server, so the server must be built first.
TTransportParameters ParametersFor(const ScriptedFtpServer& server) {
  TTransportParameters parameters;
  parameters.Host = "127.0.0.1";
  parameters.User = "u";
  parameters.Password = "p";
  parameters.Settings.Port = server.Port();
  return parameters;
}

std::ptrdiff_t PositionOf(const std::vector<std::string>& commands, std::string_view prefix) {
  const auto found = std::find_if(commands.begin(), commands.end(), [&](const std::string& line) {
    return line.starts_with(prefix);
  });
  return found == commands.end() ? -1 : found - commands.begin();
}

TEST(DefaultFtpTransport, AsksAServerForItsFeaturesUnlessItGreetsAsMicrosoftFtp) {
  struct Case {
    const char* greeting;
    bool asked;
    // With the Microsoft greeting FeatReply stays empty and the answer falls through to 1. The
    // other server's reply holds "MDTM" without the format text that would give 4, so it yields 2.
    int timeSupport;
  } cases[] = {{"220 Microsoft FTP Service", false, 1}, {"220 ProFTPD Server ready.", true, 2}};
  for (const Case& c : cases) {
    // FEAT is scripted for both greetings, so a missing FEAT among the commands is the transport's
    // own choice and not the server's doing.
    ScriptedFtpServer server({{"FEAT", "211-Features:\n MDTM\n SIZE\n211 End", ""}}, c.greeting);
    TdmSyncFTP_CIS transport;
    transport.FTPSetParameters(ParametersFor(server));
    transport.FTPConnect(2000, true);
    EXPECT_EQ(PositionOf(server.Commands(), "FEAT") >= 0, c.asked) << c.greeting;
    EXPECT_EQ(transport.FeatReply.empty(), !c.asked) << c.greeting;
    EXPECT_EQ(transport.TimeSettingSupport(), c.timeSupport) << c.greeting;
  }
}

// Option 0x40 names the server with HOST before the log-on; a server without the command
// serves its one site, but one that refuses the name would log on to another.
TEST(DefaultFtpTransport, NamesTheHostBeforeTheLogOnWhereTheSideAsksForIt) {
  struct Case {
    int options;
    // 502 says that the command is unknown, and the log-on goes on; 504 says that the name is
    // refused, and the connection fails.
    const char* reply;
    bool connects;
  } cases[] = {{0x40, "220 Host accepted", true},
               {0x40, "502 Command not implemented.", true},
               {0x40, "504 Unknown host", false},
               {0, "220 Host accepted", true}};
  for (const Case& c : cases) {
    ScriptedFtpServer server({{"HOST", c.reply, ""}});
    TTransportParameters parameters = ParametersFor(server);
    parameters.Settings.OptionBits = c.options;
    TdmSyncFTP_CIS transport;
    transport.FTPSetParameters(parameters);
    if (c.connects) {
      transport.FTPConnect(2000, true);
    } else {
      EXPECT_THROW(transport.FTPConnect(2000, true), EKZFTPProtocolReplyError) << c.reply;
    }
    const auto commands = server.Commands();
    const std::ptrdiff_t host = PositionOf(commands, "HOST");
    const std::ptrdiff_t user = PositionOf(commands, "USER");
    if (c.options == 0) {
      EXPECT_EQ(host, -1);
      continue;
    }
    // An ASSERT, because the next line reads commands[0], which must exist.
    ASSERT_EQ(host, 0) << c.reply;
    EXPECT_EQ(commands[0], "HOST 127.0.0.1");
    // USER comes straight after HOST at position 1. After a refused name it must be missing
    // altogether: no user name may go to a server that would serve another site.
    EXPECT_EQ(user, c.connects ? 1 : -1) << c.reply;
  }
}

TEST(DefaultFtpTransport, SetsFileTimesWithMdtmAndTakesBoth213And253) {
  ScriptedFtpServer server({{"FEAT", "211-Features:\n MDTM\n211 End", ""},
                            {"MDTM 20100625140307 a.txt", "213 ok", ""},
                            {"MDTM 20100625140307 b.txt", "253 Date/time changed okay", ""},
                            {"MDTM 20100625140307 c.txt", "550 Not allowed", ""}});
  // 14:03:07 on 25 June 2010 has to come out as 20100625140307, the digits in the script, with
  // single-digit fields padded and no shift of the hour.
  pw::SYSTEMTIME parts{};
  parts.wYear = 2010;
  parts.wMonth = 6;
  parts.wDay = 25;
  parts.wHour = 14;
  parts.wMinute = 3;
  parts.wSecond = 7;
  FILETIME time;
  ASSERT_TRUE(pw::SystemTimeToFileTime(parts, time));
  TdmSyncFTP_CIS transport;
  transport.FTPSetParameters(ParametersFor(server));
  transport.FTPConnect(2000, true);
  EXPECT_TRUE(transport.FTPSetFileTime("a.txt", time));
  EXPECT_TRUE(transport.FTPSetFileTime("b.txt", time));
  EXPECT_EQ(transport.TimeSettingSupport(), 2);
  EXPECT_FALSE(transport.FTPSetFileTime("c.txt", time));
  EXPECT_EQ(transport.TimeSettingSupport(), 0);
  EXPECT_FALSE(transport.FTPSetFileTime("a.txt", time)) << "not tried again";
  const auto commands = server.Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "MDTM 20100625140307 a.txt"), 1);
}

// The refusal depends on the certificate being in the list, not on the setting being filled in.
// The same transport is used again after the exception, so a refused call must leave it able to
// take other parameters and connect.
TEST(DefaultFtpTransport, RefusesAClientCertificateItKnows) {
  test_support::ScratchSettings settings;
  ClientCertificates.Add("tester", "/nowhere/cert.pem", "/nowhere/key.pem");
  ScriptedFtpServer server({});
  TTransportParameters parameters = ParametersFor(server);
  parameters.Settings.Certificate = "tester";
  TdmSyncFTP_CIS transport;
  try {
    transport.FTPSetParameters(parameters);
    ADD_FAILURE() << "a client certificate taken";
  } catch (const pw::Exception& error) {
    EXPECT_STREQ(error.what(), "Client Certificates Not Supported By FTP Method 1");
  }
  // The list is shared beyond this test, so the entry goes as soon as the refusal is seen.
  ClientCertificates.Delete(ClientCertificates.Find("tester"));
  parameters.Settings.Certificate = "unknown";
  transport.FTPSetParameters(parameters);
  transport.FTPConnect(2000, true);
  EXPECT_TRUE(transport.FTPConnected());
}

// A worker that makes the transport waits while the main loop builds its clients; the
// builder itself refuses to run anywhere else.
TEST(FtpMethod1Transport, BuildsItsClientsOnTheMainThread) {
  platform::forms::RealClock clock;
  platform::forms::MainLoop loop{clock};
  platform::forms::MainLoopScope scope{loop};
  std::unique_ptr<TdmSyncFTP_ICS> built;
  std::string refusal;
  // The worker alone writes `built` and `refusal`, and the test reads them only after the join, so
  // they need no lock. The direct call of CreateComponents runs on the worker itself and is the
  // one that must be refused.
  std::thread worker([&] {
    try {
      built = std::make_unique<TdmSyncFTP_ICS>();
      built->CreateComponents();
    } catch (const EKZFTPError& error) {
      refusal = error.what();
    }
    // Posted outside the try block so that the loop also ends after the refusal; without it Run
    // would not return.
    loop.Post([&] { loop.Terminate(); });
  });
  // Run has to come before join: the worker's constructor waits for this loop, and joining first
  // would leave both threads waiting for each other.
  loop.Run();
  worker.join();
  EXPECT_TRUE(built);
  EXPECT_EQ(refusal, "TdmSyncFTP_ICS.CreateComponents needs main thread");
}

// Each failing operation runs on the same connection, in the order of the table, so the client
// must stay usable after a 550 and after a listing cut off by 426. Only the 426 becomes
// EKZFTPReadTimeout; the 550 replies stay plain EKZFTPError with the server's text in the message.
TEST(FtpMethod1Transport, RaisesTheClientsTextAndA426AsAReadTimeout) {
  ScriptedFtpServer server({{"CWD gone", "550 gone: No such file or directory", ""},
                            {"LIST cut", "150 here\n426 Connection closed; transfer aborted", ""},
                            {"CWD /here", "250 ok", ""},
                            {"DELE", "550 Permission denied", ""}});
  TdmSyncFTP_ICS transport;
  transport.FTPSetParameters(ParametersFor(server));
  transport.FTPConnect(2000, true);
  // Gives CurrentFolder a known value, which the check after the loop compares once the CWD to
  // "gone" has failed.
  transport.FTPChangeDir("/here");
  struct Case {
    const char* name;
    std::function<void()> operation;
    bool readTimeout;
    const char* text;
  } cases[] = {
      {"folder", [&] { transport.FTPChangeDir("gone"); }, false,
       "550 gone: No such file or directory"},
      {"listing", [&] { transport.FTPListDirectory("cut", true, false); }, true,
       "426 Connection closed"},
      {"delete", [&] { transport.FTPDeleteFile("x"); }, false, "550 Permission denied"},
  };
  for (const Case& c : cases) {
    try {
      c.operation();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const EKZFTPError& error) {
      // The read timeout derives from EKZFTPError, so the catch takes both kinds and the cast
      // tells them apart.
      EXPECT_EQ(dynamic_cast<const EKZFTPReadTimeout*>(&error) != nullptr, c.readTimeout)
          << c.name << ": " << error.what();
      EXPECT_NE(std::string(error.what()).find(c.text), std::string::npos)
          << c.name << ": " << error.what();
    }
  }
  EXPECT_EQ(transport.CurrentFolder, "/here") << "a failed CWD keeps the folder";

  TTransportParameters closed = ParametersFor(server);
  // Relies on nothing listening on port 1 of the local machine, so that the connection itself
  // fails before any greeting.
  closed.Settings.Port = 1;
  transport.FTPSetParameters(closed);
  EXPECT_THROW(transport.FTPConnect(2000, true), EKZFTPNotConnected);
}

}  // namespace
}  // namespace transports
