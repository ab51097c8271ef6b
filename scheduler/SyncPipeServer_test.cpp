// The pipe modules' handling of what arrives, called as the pipes' events call it: who may
// name a settings file, a user's run request, profiles sent for import, and what the client
// reader makes of records, schedules and data blocks.
#include "scheduler/SyncPipeServer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "base/IniSafeText.h"
#include "base/PasswordScrambler.h"
#include "base/SettingsStore.h"
#include "platform/forms/Clock.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "profile/GlobalOptions.h"
#include "scheduler/PipeCommunication.h"
#include "scheduler/SyncMainCommon.h"
#include "scheduler/SyncPipeClient.h"
#include "testing/Environment.h"

namespace scheduler {
namespace {

namespace win = platform::win;
using platform::ipc::PeerCredentials;

// Drives the pipe modules mostly without a real connection: records and data blocks are built in
// memory and passed to the handlers that the pipe events would call. The effects are then read
// from the scheduler, the shared record and the settings. The fixture opens a server in a scratch
// folder and runs on a virtual clock, so the time limits on statuses can be tested by advancing
// it. The tests that need a real client or server pump the main loop until the message has
// arrived.
constexpr TDateTime kStart = 45444.5;  // 2024-06-01 12:00
constexpr TDateTime kMinute = 1.0 / 1440;

class PipeModulesTest : public ::testing::Test {
 protected:
  // The pipes are opened after the form is shown, in a "run" folder inside the scratch folder, so
  // a scheduler running on the same machine is not touched. The members initialise in declaration
  // order, each from those before it.
  PipeModulesTest()
      : temp_("TEMP", scratch_.Folder() / "temp"),
        clock_(kStart),
        loop_(clock_),
        scope_(loop_),
        form_(loop_) {
    form_.CommonFormCreate({u"/INI=" + Settings("settings.ini")}, u"C:\\", {});
    EXPECT_TRUE(form_.CommonFormShow());
    scratch_.Folder().MakeFolder("run");
    EXPECT_TRUE(form_.OpenSchedulerPipes(scratch_.Folder() / "run"));
  }
  // The timer state and the settings store pointers belong to the whole process and would
  // otherwise carry over into the next test.
  ~PipeModulesTest() override {
    profile::SetSchedulerTimerState(false, false);
    base::KZUseIni.store(nullptr);
    base::KZUseIniRead.store(nullptr);
  }

  WideString Settings(const std::string& name) const {
    return win::WindowsPathOf(scratch_.Folder() / name);
  }

  // The next run is an hour after the start, far enough away that a test can see when a request
  // brings it forward.
  void StoreHourly(const std::string& name) const {
    profile::tSyncProfileBase p(win::Utf8ToWide(name));
    p.LeftPath = u"C:\\left";
    p.RightPath = u"C:\\right";
    p.TimerOn = true;
    p.IntervalHours = 1;
    p.NextRun = kStart + 60 * kMinute;
    p.SaveToReg();
  }

  // Enters at the main-thread handler, so the command has taken effect when this returns. The
  // sender is the scheduler's own user unless a test names another.
  void Receive(const std::string& stream, const PeerCredentials& peer = Own()) {
    form_.Pipes()->Server()->PipePipeMessage(peer, stream);
  }

  static PeerCredentials Own() { return {platform::ipc::OwnUserId(), 0, 1}; }

  // Stores the password INI-encoded and then scrambled. The new values count only after
  // ReadGlobalSettings, so it can be called again within a test to change the password.
  void AllowRemoteEditing(const std::string& password) {
    base::WriteSetting("GlobalSettings", "8", "Main", false);
    base::WriteSetting(
        "RemoteEditingPassword",
        base::ScrambleWithLength(base::WideToIniString(win::Utf8ToWide(password), 0), false),
        "Main", false);
    form_.ReadGlobalSettings();
  }

  TVRLDScheduler& Scheduler() { return form_.Scheduler(); }

  test_support::ScratchRegistry scratch_;
  test_support::ScopedEnvironment temp_;
  platform::forms::VirtualClock clock_;
  platform::forms::MainLoop loop_;
  platform::forms::MainLoopScope scope_;
  TFSyncMainCommon form_;
};

TEST_F(PipeModulesTest, OnlyTheSchedulersOwnUserOrRootNameASettingsFile) {
  // Picks an id that differs from the user running the test, even if that user happens to be 4242.
  const std::uint32_t other = platform::ipc::OwnUserId() == 4242 ? 4343 : 4242;
  struct Case {
    std::uint32_t uid;
    bool taken;
  } cases[] = {{other, false}, {0, true}, {platform::ipc::OwnUserId(), true}};
  for (const auto& c : cases) {
    // Taken anew for each case, because an accepted command has changed the settings file for
    // those that follow.
    const WideString before = form_.SettingsFile();
    const WideString named = Settings("named-by-" + std::to_string(c.uid) + ".ini");
    // Each case names a file of its own, so an unchanged path proves the refusal.
    TPipeMessageRec record;
    record.SetByte(pipefield::Command, msgUpdateProfileList);
    record.SetText(pipefield::SettingsLocation, win::WideToUtf8(named));
    Receive(record.Bytes(), {c.uid, 0, 1});
    EXPECT_EQ(form_.SettingsFile(), c.taken ? named : before) << c.uid;
  }
}

TEST_F(PipeModulesTest, ARunRequestSchedulesTheProfileAndItsUserFolderIsNoChangedProfile) {
  StoreHourly("ann");
  form_.UpdateProfileList({}, true, kStart);
  TPipeMessageRec record;
  record.SetByte(pipefield::Command, msgRunUserProfile);
  record.SetText(pipefield::ManualRun, "ann");
  // One minute after the start, against the stored 60 minutes, so the check below shows that the
  // request's time was used.
  record.SetDate(pipefield::NextDue, kStart + kMinute);
  record.SetText(pipefield::ProgressText, "ann");
  record.SetText(pipefield::ChangedProfile, "ann");  // the user's profile folder
  Receive(record.Bytes());

  const auto& element = Scheduler().Schedule.at(0);
  EXPECT_EQ(element.NextRun, kStart + kMinute);
  EXPECT_TRUE(element.UserRequested);
  // The request changes when the profile runs next, but not its hourly interval.
  EXPECT_NEAR(element.RepeatInterval, 1.0 / 24, 1e-9);
  // Had the user's folder been taken for a changed profile, an update of the profile list would be
  // waiting here.
  EXPECT_FALSE(Scheduler().PendingCommands.contains(msgUpdateProfileList));
  EXPECT_EQ(Scheduler().UserRunTexts.UserProfile, "ann");
}

TEST_F(PipeModulesTest, AProfileSentForImportIsTakenOnlyWholeAndWithThePassword) {
  AllowRemoteEditing("s3cret");
  std::vector<std::string> imported;
  // Stands in for the import and looks at the file while it exists: readable and writable by its
  // owner alone, and placed in the temporary folder. The content is read now because the file is
  // removed afterwards.
  Scheduler().ImportProfileFile = [&](const WideString& file) {
    const auto host = win::ToHostPath(file);
    struct stat info {};
    EXPECT_EQ(::stat(host->path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(std::filesystem::path(host->path).parent_path(), scratch_.Folder() / "temp");
    imported.push_back(test_support::ReadWholeFile(host->path));
    return AnsiString();
  };
  // Scrambles the password and keeps one byte of each UTF-16 unit, the form in which the data
  // block carries it.
  const auto identifier = [](const std::string& password) {
    std::string bytes;
    for (const char16_t c : base::ScrambleWide(win::AnsiToWide(password), true))
      bytes.push_back(static_cast<char>(c));
    return bytes;
  };
  // The two lines take 12 and 9 characters, so the payload is 3921 characters long.
  const std::string payload = "[Profiles]\r\nopt_x=1\r\n" + std::string(3900, ';');
  const std::string whole = *BuildDataBlock(kProfileTag, identifier("s3cret"), payload);
  // Lacks just the last byte, which is enough for the block to count as incomplete.
  std::string cut = whole;
  cut.pop_back();
  const std::string wrongPassword = *BuildDataBlock(kProfileTag, identifier("guess"), payload);
  const std::string otherTag = *BuildDataBlock(kProfileListTag, identifier("s3cret"), payload);

  // Each block has one flaw: its length, its password or its tag. None of them may reach the
  // import.
  for (const std::string& block : {cut, wrongPassword, otherTag}) Receive(block);
  EXPECT_TRUE(imported.empty());
  Receive(whole);
  ASSERT_EQ(imported.size(), 1u);
  // The file holds what follows the block's first 100 bytes, that is the payload and the spaces
  // that pad the block.
  EXPECT_EQ(imported[0], payload + std::string(whole.size() - 100 - payload.size(), ' '));
  EXPECT_TRUE(std::filesystem::is_empty(scratch_.Folder() / "temp"));  // removed after

  AllowRemoteEditing("");  // no password stored: closed to everyone
  // With an empty password stored, neither the former password nor an empty one opens the import,
  // so the count stays at one.
  Receive(whole);
  Receive(*BuildDataBlock(kProfileTag, identifier(""), payload));
  EXPECT_EQ(imported.size(), 1u);
}

TEST_F(PipeModulesTest, AProfileSentForImportReplacesTheStoredOneAndTheSettingsStayTheOwn) {
  AllowRemoteEditing("s3cret");
  StoreHourly("Docs");
  // Remembered both to restore the stores below and to check afterwards that the import has put
  // the same object back.
  const auto own = base::KZUseIni.load();
  // The profile as the foreground program exports it, with another left side.
  profile::tSyncProfileBase sent(u"Docs");
  ASSERT_TRUE(sent.ReadFromReg());
  sent.LeftPath = u"C:\\elsewhere";
  // The export has to come before the stores are switched, since it reads the profile from the
  // scheduler's own settings.
  ASSERT_EQ(form_.ExportProfileToIni(Settings("export.ini"), "Docs"), 1);
  const auto exported = std::make_shared<base::TKZIniFile>(Settings("export.ini"));
  // SaveToReg writes to the current store, so pointing both pointers at the exported file puts the
  // changed left side there and not into the scheduler's settings.
  base::KZUseIni.store(exported);
  base::KZUseIniRead.store(exported);
  sent.SaveToReg();
  // Restored before the block is received, otherwise the import would work on the exported file
  // instead of the scheduler's settings.
  base::KZUseIni.store(own);
  base::KZUseIniRead.store(own);
  std::string identifier;
  for (const char16_t c : base::ScrambleWide(u"s3cret", true))
    identifier.push_back(static_cast<char>(c));

  Receive(*BuildDataBlock(kProfileTag, identifier,
                          test_support::ReadWholeFile(scratch_.Folder() / "export.ini")));

  // The import may switch stores while it reads the file, but it must leave the scheduler's own in
  // place.
  EXPECT_EQ(base::KZUseIni.load(), own);
  profile::tSyncProfileBase stored(u"Docs");
  ASSERT_TRUE(stored.ReadFromReg());
  EXPECT_EQ(stored.LeftPath, u"C:\\elsewhere");
}

TEST_F(PipeModulesTest, TheClientReaderTakesRecordsAndSchedulesAndSkipsDataBlocks) {
  // The client module is created here and its handler is called directly, so nothing needs to be
  // connected.
  form_.Pipes()->CreatePipeModules(false, false);
  auto& client = *form_.Pipes()->Client();
  tSchedProfileRec a, b;
  a.Name = "a";
  b.Name = "b";
  client.Pipe1PipeMessage(EncodeScheduleArray({a, b}));
  ASSERT_EQ(Scheduler().Schedule.size(), 2u);
  EXPECT_EQ(Scheduler().Schedule[1].Name, "b");
  EXPECT_EQ(Scheduler().LastStatusCode, tsaUpdateGrid);

  // 4000 bytes that form neither a record nor a schedule are skipped, and the two elements stay.
  client.Pipe1PipeMessage(std::string(4000, 'x'));
  EXPECT_EQ(Scheduler().Schedule.size(), 2u);

  TPipeMessageRec first, second;
  first.SetByte(pipefield::Status, tsaNoScheduledProfiles);
  second.SetByte(pipefield::Status, tsaStatusUpdate);
  second.SetText(pipefield::StatusMessage, "Profile completed.");
  // Two records in one message are handled in order: the first empties the schedule, and the
  // second sets the last status. The reader therefore goes on after the first.
  client.Pipe1PipeMessage(first.Bytes() + second.Bytes());
  EXPECT_TRUE(Scheduler().Schedule.empty());
  EXPECT_EQ(Scheduler().LastStatusCode, tsaStatusUpdate);
  EXPECT_EQ(Scheduler().LastStatusMessage, "Profile completed.");
  // The reader assigns each record to the shared one, so that holds the last record received.
  EXPECT_EQ(form_.Pipes()->Record().Text(pipefield::StatusMessage), "Profile completed.");
}

TEST_F(PipeModulesTest, TheSameStatusIsToldOnceWithinTenSecondsButStoppedAlways) {
  auto& scheduler = Scheduler();
  scheduler.SendStatus(true, tsaSchedulerRunning, "running", "");
  scheduler.SendStatus(true, tsaStopped, "", "");
  const TDateTime stoppedAt = scheduler.LastStatusTime;
  // One second lies well within the ten, so only the exception for a stopped scheduler explains
  // that it is told again.
  clock_.Advance(std::chrono::seconds(1));
  scheduler.SendStatus(true, tsaStopped, "", "");
  EXPECT_GT(scheduler.LastStatusTime, stoppedAt);  // told again

  scheduler.SendStatus(true, tsaSchedulerRunning, "running", "");
  const TDateTime runningAt = scheduler.LastStatusTime;
  clock_.Advance(std::chrono::seconds(5));
  // The same code and text after five seconds is not told, which shows in the unchanged time.
  scheduler.SendStatus(true, tsaSchedulerRunning, "running", "");
  EXPECT_EQ(scheduler.LastStatusTime, runningAt);  // suppressed
  // A different text counts as a new status, although no more time has passed.
  scheduler.SendStatus(true, tsaSchedulerRunning, "other text", "");
  EXPECT_GT(scheduler.LastStatusTime, runningAt);
  EXPECT_EQ(scheduler.LastRunningMessage, "other text");
  // Eleven seconds after the last telling, the limit has run out and even an identical status goes
  // out.
  clock_.Advance(std::chrono::seconds(11));
  const TDateTime before = scheduler.LastStatusTime;
  scheduler.SendStatus(true, tsaSchedulerRunning, "other text", "");
  EXPECT_GT(scheduler.LastStatusTime, before);
}

// Pumps the main loop until `done` or about five seconds have passed.
bool PumpUntil(platform::forms::MainLoop& loop, const std::function<bool()>& done) {
  // 500 steps of 10 ms make five seconds. The sleep is real because the pipe works in real time,
  // while the loop's clock stands still. The condition is checked once more at the end, so a
  // message handled in the last step counts.
  for (int step = 0; step < 500 && !done(); ++step) {
    loop.ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST_F(PipeModulesTest, ANewClientGetsTheLastStatusWithoutAOneShotCode) {
  // A one-shot code left in the shared record. The new client should get the text that goes with
  // it, but not the code.
  form_.Pipes()->Record().SetByte(pipefield::Status, tsaHideMainTrayIcon);
  form_.Pipes()->Record().SetText(pipefield::StatusMessage, "last");
  // The message callback may run on another thread than the test, so both lock before they touch
  // the vector.
  std::mutex lock;
  std::vector<std::string> received;
  platform::ipc::PipeClient client({[&](std::string message) {
                                      const std::lock_guard guard(lock);
                                      received.push_back(std::move(message));
                                    },
                                    {}});
  ASSERT_TRUE(client.Connect(scratch_.Folder() / "run", kMainPipeName, std::chrono::seconds(1)));
  // The server answers a connection on the main thread, so the loop has to be pumped before
  // anything is sent.
  ASSERT_TRUE(PumpUntil(loop_, [&] {
    const std::lock_guard guard(lock);
    return !received.empty();
  }));
  TPipeMessageRec first;
  ASSERT_TRUE(first.Assign(received[0]));
  // PipePipeConnect has replaced the one-shot code before it wrote the record.
  EXPECT_EQ(first.Byte(pipefield::Status), tsaNone);
  EXPECT_EQ(first.Text(pipefield::StatusMessage), "last");
}

TEST_F(PipeModulesTest, StatusesNameTheFirstForegroundProgramThatIsStillThere) {
  auto& pipes = *form_.Pipes();
  const auto from = [](TSchedulerMsg code, std::int32_t window) {
    TPipeMessageRec record;
    record.SetByte(pipefield::Command, code);
    record.SetInt32(pipefield::SenderWindow, window);
    return record.Bytes();
  };
  // Both records travel in one message. The command itself has no action in the server, but
  // HandleRecord still notes the two windows in this order.
  Receive(from(msgShowMainWindow, 11) + from(msgShowMainWindow, 22));
  pipes.SendPipeStatusCode(tsaStatusUpdate);
  EXPECT_EQ(pipes.Record().Int32(pipefield::FirstClientWindow), 11);
  Receive(from(msgGoodBye, 11));
  // The leaving window was the first client, so the field is cleared until the next status fills
  // it.
  EXPECT_EQ(pipes.Record().Int32(pipefield::FirstClientWindow), 0);
  pipes.SendPipeStatusCode(tsaStatusUpdate);
  // Window 22 is now the first one left in the list.
  EXPECT_EQ(pipes.Record().Int32(pipefield::FirstClientWindow), 22);
}

TEST_F(PipeModulesTest, ACommandForTheMainPipeGoesToTheSecondaryOneWhenAskedTo) {
  std::mutex lock;
  std::vector<std::string> atSecondary;
  platform::ipc::ServerEvents events;
  // A bare server takes the place of a second scheduler and keeps what it receives. Its callback
  // shares the vector with the polling below, hence the lock.
  events.message = [&](platform::ipc::ClientId, const PeerCredentials&, std::string message) {
    const std::lock_guard guard(lock);
    atSecondary.push_back(std::move(message));
  };
  platform::ipc::PipeServer secondary(events, {});
  std::string problem;
  ASSERT_TRUE(secondary.Activate(scratch_.Folder() / "run", kSecondaryPipeName, problem));
  auto& pipes = *form_.Pipes();
  pipes.CreatePipeModules(false, false);
  // Connects the secondary pipe alone, so the main one is unavailable and the fallback has to be
  // used.
  ASSERT_TRUE(pipes.Client()->Connect(false, std::chrono::seconds(1)));

  // Asked for the main pipe alone, the send fails. With the fallback allowed, the same command
  // succeeds through the secondary pipe.
  EXPECT_FALSE(pipes.SendPipeCommand(msgStartTimer, false, kMainPipe));  // not connected
  EXPECT_TRUE(pipes.SendPipeCommand(msgStartTimer, false, kMainElseSecondaryPipe));
  ASSERT_TRUE(PumpUntil(loop_, [&] {
    const std::lock_guard guard(lock);
    return !atSecondary.empty();
  }));
  TPipeMessageRec command;
  ASSERT_TRUE(command.Assign(atSecondary[0]));
  EXPECT_EQ(command.Byte(pipefield::Command), msgStartTimer);
  // The sender field carries the process id, which the receiving server uses to tell its clients
  // apart.
  EXPECT_EQ(command.Int32(pipefield::SenderWindow), ::getpid());
}

}  // namespace
}  // namespace scheduler
