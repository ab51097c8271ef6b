/*
 * These tests check how stored profiles are enumerated and how the main thread's message pump
 * behaves. The globals KZUseIni and KZUseIniRead choose the source: with a store set, the settings
 * file is read, and with none, the registry key. A test therefore sets up its source first, then
 * calls EnumerateProfiles on a window that records each profile and each reported problem, and
 * compares the record. The fixture's destructor clears those globals again; the pump test at the
 * end needs no fixture and builds its own clock and loop.
 */
#include "ui/SyncMainFormBase.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/AnsiRegistry.h"
#include "base/ProgramSwitches.h"
#include "base/SettingsStore.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/Errors.h"
#include "platform/win/Text.h"
#include "testing/Environment.h"
#include "testing/TempTree.h"
#include "ui/Progress.h"
#include "ui/UserIO.h"

namespace ui {
namespace {

using test_support::TempTree;

// The defaulted comparison covers the parameter's address too, so comparing whole lists checks the
// order, the values and that the caller's object was handed through.
struct Seen {
  WideString name;
  AnsiString value;
  TObject* parameter;
  friend bool operator==(const Seen&, const Seen&) = default;
};

// Stands in for the scheduler window by filling in the pure virtual methods. Problems of all three
// kinds go into one list, which keeps their order.
class MainWindow : public tSyncMainFormBase {
 public:
  MainWindow() : tSyncMainFormBase(u"FSyncMain") {}

  void Enumerate(const WideString& name, const AnsiString& value, TObject* parameter) override {
    seen.push_back({name, value, parameter});
  }
  std::vector<Seen> seen;
  std::vector<std::string> problems;

 protected:
  void SetLastStartupProblem(const AnsiString& text) override {
    problems.push_back("start:" + text);
  }
  void LogServiceEvent(const AnsiString& text, int category) override {
    // The category is part of the text, so an expected "event0:" also checks that it was zero.
    problems.push_back("event" + std::to_string(category) + ":" + text);
  }
  void SendServiceProblemMail(bool first, bool second, const AnsiString& text) override {
    // An exclamation mark appears if either flag is set, so a plain "mail:" shows that both were
    // false.
    problems.push_back(std::string("mail") + (first || second ? "!" : "") + ":" + text);
  }
};

class EnumerateTest : public ::testing::Test {
 protected:
  ~EnumerateTest() override {
    // These are program-wide and would carry over into the next test, where a null store is what
    // selects the registry.
    base::KZUseIni.store(nullptr);
    base::KZUseIniRead.store(nullptr);
    base::RunningAsService = false;
  }

  // The store works on a copy of the file held in memory, as a loaded settings file does.
  void UseSettingsFile(const std::string& content) {
    folder_.WriteFile("Vorelda.ini", content);
    auto ini = std::make_shared<base::TKZMemIniFile>(
        platform::win::WideToAnsi(folder_.Path("Vorelda.ini")));
    base::KZUseIni = ini;
    // The enumeration falls back on this object when the file cannot be read again from disk.
    base::KZUseIniRead = ini;
  }

  TempTree folder_;
  MainWindow window_;
};

TEST_F(EnumerateTest, ProfilesComeInTheOrderOfTheirNamesIgnoringCase) {
  // Only two entries qualify: "xyz" lacks the prefix, "Opt_c" fails because the prefix is matched
  // with its case, and "opt_m" is in another section. By byte value "opt_B" would come before
  // "opt_a", so the expected order shows that case is ignored.
  UseSettingsFile("[Profiles]\nopt_B=second\nxyz=1\nopt_a=first\nOpt_c=skipped\n[Main]\nopt_m=x\n");
  TObject parameter;
  window_.EnumerateProfiles(&parameter, false);
  EXPECT_EQ(window_.seen,
            (std::vector<Seen>{{u"a", "first", &parameter}, {u"B", "second", &parameter}}));

  std::vector<WideString> names;
  window_.EnumerateProfiles(nullptr, false,
                            [&](const WideString& name, const AnsiString&, TObject* given) {
                              EXPECT_EQ(given, nullptr);
                              names.push_back(name);
                            });
  EXPECT_EQ(names, (std::vector<WideString>{u"a", u"B"}));
  // A callback given by the caller replaces Enumerate, so the window still holds just the two
  // entries of the first run.
  EXPECT_EQ(window_.seen.size(), 2u);
}

TEST_F(EnumerateTest, NamesAreDecodedAndPassedWhole) {
  const std::string longName(250, 'n');
  // The literal is broken before "b" because a hex escape would take that letter as another digit.
  // The pair FF FE is expected to decode to an equals sign and FF FF to a single character U+00FF.
  UseSettingsFile("[Profiles]\nopt_" + longName +
                  "=v\nopt_a\xFF\xFE"
                  "b\xFF\xFF=w\n");
  window_.EnumerateProfiles(nullptr, false);
  ASSERT_EQ(window_.seen.size(), 2u);
  EXPECT_EQ(window_.seen[0].name, u"a=b\u00ff");
  EXPECT_EQ(window_.seen[1].name, WideString(250, u'n'));
}

TEST_F(EnumerateTest, ChangesOfAnotherProcessAreSeen) {
  UseSettingsFile("[Profiles]\nopt_Daily=1\n");
  // Another process rewrites the file while the store holds its old copy.
  const std::string path = folder_.Host("Vorelda.ini");
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  // The child leaves through _exit, so it runs neither the fixture's destructors nor the rest of
  // the tests. Its exit code tells the parent whether the write succeeded.
  if (writer == 0) {
    const auto result = test_support::StoreFile(path, "[Profiles]\nopt_Daily=1\nopt_Hourly=2\n");
    ::_exit(result == platform::win::ERROR_SUCCESS ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  window_.EnumerateProfiles(nullptr, false);
  // The store's copy in memory knows only "Daily", so "Hourly" can come only from reading the file
  // again.
  EXPECT_EQ(window_.seen, (std::vector<Seen>{{u"Daily", "1", nullptr}, {u"Hourly", "2", nullptr}}));
}

TEST_F(EnumerateTest, ASettingsFileInAFolderOutsideTheCodePageIsFound) {
  folder_.MakeFolder("\xD0\x9F\xD1\x80\xD0\xBE\xD1\x84\xD0\xB8\xD0\xBB\xD1\x8C");
  const std::string file = "\xD0\x9F\xD1\x80\xD0\xBE\xD1\x84\xD0\xB8\xD0\xBB\xD1\x8C/Vorelda.ini";
  folder_.WriteFile(file, "[Profiles]\nopt_Daily=1\n");
  // The path is passed on wide, not through WideToAnsi as in UseSettingsFile, because the folder's
  // letters have no place in the code page. The enumeration reopens the file by the name kept
  // here.
  auto ini = std::make_shared<base::TKZMemIniFile>(folder_.Path(file));
  base::KZUseIni = ini;
  base::KZUseIniRead = ini;
  window_.EnumerateProfiles(nullptr, false);
  EXPECT_EQ(window_.seen, (std::vector<Seen>{{u"Daily", "1", nullptr}}));
}

TEST_F(EnumerateTest, AnUnreadableSettingsFileStopsTheServiceWhenAskedToReport) {
  folder_.MakeFolder("Vorelda.ini");  // a folder where the file should be
  // KZUseIniRead stays null, so there is no older copy to fall back on once reading fails.
  base::KZUseIni = std::make_shared<base::TKZIniFile>(folder_.Path("Vorelda.ini"));
  // Without the request to report, the failure passes silently and the program is not told to
  // close.
  window_.EnumerateProfiles(nullptr, false);
  EXPECT_TRUE(window_.problems.empty());
  EXPECT_FALSE(window_.CloseAppNow);

  // Needed for the event entry; otherwise only the start-up problem and the mail would be
  // recorded.
  base::RunningAsService = true;
  window_.EnumerateProfiles(nullptr, true);
  const std::string text = "Service or background scheduler cannot start, no access to INI file " +
                           platform::win::WideToAnsi(folder_.Path("Vorelda.ini"));
  EXPECT_EQ(window_.problems,
            (std::vector<std::string>{"start:" + text, "event0:" + text, "mail:" + text}));
  EXPECT_TRUE(window_.CloseAppNow);
  EXPECT_TRUE(window_.seen.empty());
}

TEST_F(EnumerateTest, WithoutAnIniFileTheRegistryKeyIsEnumerated) {
  test_support::ScratchRegistry registry;
  {
    // The inner block ends the writer before the enumeration opens the same key with an object of
    // its own.
    base::TAnsiRegistry writer;
    writer.SetRootKey(base::SettingsRootKey);
    ASSERT_TRUE(writer.OpenKey(base::SettingsKey(), true));
    writer.WriteString("opt_Weekly", "w");
    // Lacks the option prefix and so must not turn up as a profile.
    writer.WriteString("rep_Weekly", "r");
    writer.WriteString("opt_backup", "b");
  }
  window_.EnumerateProfiles(nullptr, false);
  EXPECT_EQ(window_.seen,
            (std::vector<Seen>{{u"backup", "b", nullptr}, {u"Weekly", "w", nullptr}}));
}

TEST_F(EnumerateTest, AnErrorOfTheCallbackEndsTheEnumeration) {
  UseSettingsFile("[Profiles]\nopt_a=1\nopt_b=2\n");
  int calls = 0;
  // The exception reaches the caller unchanged, and the entry after "opt_a" is not visited.
  EXPECT_THROW(window_.EnumerateProfiles(nullptr, false,
                                         [&](const WideString&, const AnsiString&, TObject*) {
                                           ++calls;
                                           throw platform::win::Exception("cannot read");
                                         }),
               platform::win::Exception);
  EXPECT_EQ(calls, 1);
}

TEST(ProcessMessagesIfMainThread, PumpsOnlyOnTheMainThreadAndKeepsTheLastError) {
  platform::forms::VirtualClock clock;
  clock.SetSkipIdleTime(true);
  platform::forms::MainLoop loop(clock);
  platform::forms::MainLoopScope scope(loop);
  platform::forms::TTimer timer(loop);
  int ticks = 0;
  timer.SetInterval(10);
  timer.SetOnTimer([&] {
    ++ticks;
    // The handler spoils both error values on purpose, so the checks below can show that the pump
    // restores them.
    platform::win::SetLastError(5);
    errno = EACCES;
  });
  bool posted = false;
  loop.Post([&] { posted = true; });
  clock.RealDelayUntil(platform::forms::Milliseconds(10));  // time passes, nothing runs

  // By now a posted call and a timer tick are both waiting, and a call from another thread must
  // leave both untouched.
  std::thread([] { ProcessMessagesIfMainThread(); }).join();
  EXPECT_FALSE(posted);
  EXPECT_EQ(ticks, 0);

  // Values different from the handler's 5 and EACCES, so a pump that failed to restore them would
  // show.
  platform::win::SetLastError(183);
  errno = 0;
  ProcessMessagesIfMainThread();
  EXPECT_TRUE(posted);
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(platform::win::GetLastError(), 183u);
  EXPECT_EQ(errno, 0);
  // The test never sets the routine: it was installed by a static initialiser before the tests
  // began.
  EXPECT_EQ(PumpRoutine.load(), &ProcessMessagesIfMainThread);
}

}  // namespace
}  // namespace ui
