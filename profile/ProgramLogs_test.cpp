#include "profile/ProgramLogs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "base/KZCheckpoints.h"
#include "base/ProgramSwitches.h"
#include "base/RetryPause.h"
#include "base/SettingsStore.h"
#include "base/SyncFileHelpers.h"
#include "base/SystemUtils.h"
#include "base/ThreadRunLog.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/CommandLine.h"
#include "platform/win/DateTime.h"
#include "platform/win/ProcessInfo.h"
#include "platform/win/Text.h"
#include "platform/win/TextFile.h"
#include "profile/ProfileUnit.h"
#include "profile/SyncProfileBase.h"
#include "testing/Processes.h"
#include "testing/TempTree.h"

namespace profile {
namespace {

namespace win = platform::win;
using platform::forms::MainLoop;
using platform::forms::MainLoopScope;
using platform::forms::VirtualClock;
using test_support::TempTree;
using win::EncodeDate;
using win::EncodeTime;

constexpr win::DWORD kMainThreadId = 4242;

class ProgramLogsTest : public ::testing::Test {
 protected:
  ProgramLogsTest() {
    win::SetCommandLine(std::vector<WideString>{u"/opt/pendrelsync", u"/PASS=secret",
                                                u"ftp://ann:pw@host/x", u"USERDOMAIN=HOME"});
    SetUnitStart(kMainThreadId, EncodeDate(2024, 5, 10) + EncodeTime(8, 0, 0, 0));
    base::SetStartUserNames({"", "", "ann"});
  }
  ~ProgramLogsTest() override {
    CloseProgramLogs();
    SetProcessRoleLabel("");
    base::RunningAsService = false;
    base::KZUseIni.store(nullptr);
    base::KZUseIniRead.store(nullptr);
    win::SetCommandLine(std::vector<WideString>{});
  }

  // Names the logs in the settings and opens them.
  void OpenLogs(const std::string& timerLog, const std::string& deletionsLog) {
    std::string content = "[Main]\n";
    if (!timerLog.empty()) content += "TimerLogFile=" + Windows(timerLog) + "\n";
    if (!deletionsLog.empty()) content += "DeletionsLogFile=" + Windows(deletionsLog) + "\n";
    folder_.WriteFile("Vorelda.ini", content);
    auto ini = std::make_shared<base::TKZMemIniFile>(Windows("Vorelda.ini"));
    base::KZUseIni = ini;
    base::KZUseIniRead = ini;
    OpenProgramLogs();
  }
  std::string Windows(const std::string& relative) const {
    return win::WideToAnsi(folder_.Path(relative));
  }
  // "<thread>/  4242/<time> " of the calling thread; the time of the virtual clock's start.
  static std::string Stamp(const std::string& time = "2024-05-10 09:30:00") {
    std::ostringstream text;
    text.width(6);
    text << win::GetCurrentThreadId();
    return text.str() + "/  4242/" + time + " ";
  }
  // Holds the file as another writer would.
  std::unique_ptr<win::TextFile> HoldFile(const std::string& relative) {
    auto holder = std::make_unique<win::TextFile>();
    holder->Assign(folder_.Path(relative));
    holder->AppendExclusive(true);
    EXPECT_EQ(win::IOResult(), 0);
    return holder;
  }

  TempTree folder_;
  VirtualClock clock_{EncodeDate(2024, 5, 10) + EncodeTime(9, 30, 0, 0)};
  MainLoop loop_{clock_};
  MainLoopScope scope_{loop_};
  int pauses_ = 0;
  base::ScopedRetryPause pause_{[this](int) { ++pauses_; }};
};

TEST_F(ProgramLogsTest, TimerLogLinesFollowTheHeaderWithSecretsMasked) {
  OpenLogs("logs/new/timer.log", "");
  ASSERT_TRUE(TimerLogging());
  TimerLog("first");
  SetProcessRoleLabel("THRDRUNNR");
  base::RunningAsService = true;
  TimerLogW(u"\r\nsecond \u00e9");
  EXPECT_EQ(folder_.ReadFile("logs/new/timer.log"),
            "\r\nB " + Stamp() +
                "2024-05-10 09:30:00 Command line logged from TimerLog, running since "
                "2024-05-10 08:00:00\r\n"
                "B " +
                Stamp() +
                "2024-05-10 09:30:00 /opt/pendrelsync /PASS=******** "
                "ftp://ann:********@host/x USERDOMAIN=HOME\r\n"
                "B " +
                Stamp() +
                "first\r\n"
                "\r\nS THRDRUNNR" +
                Stamp() + "second \xc3\xa9\r\n");
}

TEST_F(ProgramLogsTest, EachTimerLogLineCarriesTheTimeOfItsEvent) {
  OpenLogs("timer.log", "");
  TimerLog("first");
  clock_.Advance(std::chrono::minutes(90));
  TimerLog("second");
  const std::string text = *folder_.ReadFile("timer.log");
  EXPECT_NE(text.find(Stamp("2024-05-10 09:30:00") + "first\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(Stamp("2024-05-10 11:00:00") + "second\r\n"), std::string::npos) << text;
}

TEST_F(ProgramLogsTest, WithoutANameNothingIsWritten) {
  OpenLogs("", "");
  EXPECT_FALSE(TimerLogging());
  EXPECT_FALSE(DeletionsLogging());
  TimerLog("nothing");
  tSyncProfileBase().LogDeletion("C:\\x.txt");
  EXPECT_FALSE(folder_.Exists("timer.log"));
  EXPECT_EQ(pauses_, 0);
}

TEST_F(ProgramLogsTest, ALineTheFileRefusedIsWrittenBeforeTheThreadsNextLine) {
  OpenLogs("timer.log", "");
  TimerLogHeader("Start");
  {
    auto holder = HoldFile("timer.log");
    TimerLog("held");
    EXPECT_EQ(pauses_, 1);  // two attempts, one pause between them
  }
  TimerLog("free");
  const std::string text = *folder_.ReadFile("timer.log");
  EXPECT_NE(text.find("Command line logged from Start,"), std::string::npos);
  EXPECT_EQ(text.find("logged from TimerLog"), std::string::npos);  // one header only
  EXPECT_TRUE(text.ends_with("S*" + Stamp() + "held\r\nB " + Stamp() + "free\r\n")) << text;
}

TEST_F(ProgramLogsTest, ADeletionLineCarriesTimeIdentityAndRecord) {
  OpenLogs("", "del/deletions.log");
  tSyncProfileBase profile;
  profile.LogDeletion("C:\\Data\\old.txt,12");
  EXPECT_EQ(folder_.ReadFile("del/deletions.log"),
            "2024-05-10 09:30:00," + win::WideToAnsi(base::ComputerName()) +
                ",HOME\\ann,v4.0.0,C:\\Data\\old.txt,12\r\n");
}

TEST_F(ProgramLogsTest, ADeletionThatCannotBeLoggedIsReportedInTheRunLog) {
  OpenLogs("", "deletions.log");
  base::TThreadRunLog& runLog = base::ThreadRunLog();
  runLog.File.Assign(folder_.Path("run.log"));
  runLog.File.Rewrite();
  runLog.Open = true;
  {
    auto holder = HoldFile("deletions.log");
    tSyncProfileBase().LogDeletion("C:\\a.txt");
  }
  EXPECT_EQ(pauses_, 39);
  // A log whose folder cannot be made is reported at once.
  folder_.WriteFile("file", "");
  CloseProgramLogs();
  OpenLogs("", "file/sub/deletions.log");
  tSyncProfileBase().LogDeletion("C:\\b.txt");
  EXPECT_EQ(pauses_, 39);
  runLog.File.Close();
  runLog.Open = false;
  const std::string identity = win::WideToAnsi(base::ComputerName()) + ",HOME\\ann,v4.0.0,";
  const std::string report = *folder_.ReadFile("run.log");
  EXPECT_TRUE(
      report.starts_with("Error 32 logging the following deletion:\r\n"
                         "2024-05-10 09:30:00," +
                         identity + "C:\\a.txt\r\nError "))
      << report;
  EXPECT_TRUE(report.ends_with(" logging the following deletion:\r\n2024-05-10 09:30:00," +
                               identity + "C:\\b.txt\r\n"))
      << report;
  EXPECT_EQ(*folder_.ReadFile("deletions.log"), "");
}

// Lines from several threads and from another process never mix.
TEST_F(ProgramLogsTest, ConcurrentWritersKeepTheirLinesWhole) {
  OpenLogs("timer.log", "deletions.log");
  // The other process holds a file only for one write, but a loaded machine may deschedule it
  // there: a quarter of the program's pause keeps the test short and the writers patient.
  base::ScopedRetryPause shortPause(
      [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms / 4)); });
  constexpr int kLines = 100;
  const bool bothDone = test_support::RunInTwoProcesses([&](int process) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&, t] {
        tSyncProfileBase profile;
        for (int i = 0; i < kLines; ++i) {
          const std::string record = "p" + std::to_string(process) + "t" + std::to_string(t) + "-" +
                                     std::to_string(i) + std::string(200, 'x');
          profile.LogDeletion(record);
          TimerLog(record);
        }
      });
    }
    for (auto& thread : threads) thread.join();
    return true;
  });
  ASSERT_TRUE(bothDone);
  const std::regex deletion(R"(2024-05-10 09:30:00,.*,p[01]t[0-2]-\d+x{200})");
  std::istringstream deletions(*folder_.ReadFile("deletions.log"));
  int count = 0;
  for (std::string line; std::getline(deletions, line); ++count) {
    ASSERT_TRUE(line.ends_with('\r')) << line;
    line.pop_back();
    EXPECT_TRUE(std::regex_match(line, deletion)) << line;
  }
  EXPECT_EQ(count, 2 * 3 * kLines);
  const std::regex timerLine(
      R"([BS][ *] *\d+/  4242/2024-05-10 09:30:00 (.*Command line.*|.*/opt/.*|p[01]t[0-2]-\d+x{200}))");
  std::istringstream timer(*folder_.ReadFile("timer.log"));
  for (std::string line; std::getline(timer, line);) {
    line.pop_back();
    if (!line.empty()) {
      EXPECT_TRUE(std::regex_match(line, timerLine)) << line;
    }
  }
}

}  // namespace
}  // namespace profile
