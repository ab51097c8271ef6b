/*
 * Checks what a sync profile keeps and drops between runs: which state a reset clears, how a stop
 * request is found and remembered, when a run counts as unattended and which settings call for the
 * database. The tests build a RecordingHost first and a TestProfile on it, so the host outlives
 * the profile. A stop comes either from the profile's CancelRequest or from the host, and
 * CheckCancel is the call that reports it.
 */
#include "scan/SyncProfilePrep.h"

#include <gtest/gtest.h>

#include <thread>

#include "testing/SyncProfilePrepTesting.h"
#include "ui/Progress.h"

namespace scan {

namespace {

using testing::RecordingHost;
using testing::TestProfile;

// Its vector owns heap memory, so destroying it only as its base type would show up as a leak.
struct ListOfNames : base::TEntryAttachment {
  std::vector<WideString> Names{u"one", u"two"};
};

// Builds one entry with counters and one with an attachment, so both kinds of owned data have to
// be freed.
void AddEntries(tSyncProfilePrep& profile) {
  auto folder = std::make_unique<TFileListEntry>();
  folder->CreateCounters();
  profile.FileList.push_back(std::move(folder));
  auto file = std::make_unique<TFileListEntry>();
  file->Attachment = std::make_unique<ListOfNames>();
  profile.FileList.push_back(std::move(file));
}

// The sanitizer's leak check sees anything these leave behind.
TEST(SyncProfilePrepTest, ResetAndDestroyFreeEntriesWithTheirAttachments) {
  RecordingHost host;
  TestProfile profile(host, u"Docs");
  AddEntries(profile);
  profile.Database.reset();
  profile.RunMessages->push_back(u"message");
  profile.Cancelled = -1;
  profile.VerifyOnly = true;
  profile.Reset();
  EXPECT_TRUE(profile.FileList.empty());
  EXPECT_TRUE(profile.RunMessages && profile.RunMessages->empty());
  EXPECT_EQ(profile.Cancelled, 0);
  EXPECT_FALSE(profile.VerifyOnly);
  EXPECT_TRUE(profile.FirstPartFlag);
  EXPECT_EQ(profile.ProfileName, u"Docs");
  // Filled again after the reset, so that the destructor too has entries to free.
  AddEntries(profile);
}

TEST(SyncProfilePrepTest, AStopFoundStaysFoundUntilStatisticsAreCleared) {
  RecordingHost host;
  TestProfile profile(host);
  EXPECT_FALSE(profile.CheckCancel(false));
  EXPECT_EQ(profile.CancelCalls, 0);

  profile.CancelRequest = -1;
  EXPECT_TRUE(profile.CheckCancel(false));
  profile.CancelRequest = 0;
  // The request is withdrawn by now, so the answer can only come from the stop remembered in
  // Cancelled.
  EXPECT_TRUE(profile.CheckCancel(true));
  EXPECT_EQ(profile.Cancelled, -1);
  EXPECT_EQ(profile.CancelCalls, 2);  // once per check that finds the stop

  profile.ClearStatistics();
  EXPECT_FALSE(profile.CheckCancel(false));

  host.StopRequested = true;
  EXPECT_TRUE(profile.CheckCancel(false));
}

// Pool copiers check on their own threads: a stop that another thread stores while a check
// is under way and finds none stays stored.
TEST(SyncProfilePrepTest, AStopStoredDuringAnotherThreadsCheckIsKept) {
  // The store happens inside the host call that CheckCancel makes, which gives the overlap of two
  // threads every time without starting one.
  struct StopDuringCheck : RecordingHost {
    tSyncProfilePrep* Profile = nullptr;
    bool HostStopRequested() override {
      Profile->Cancelled = -1;  // another thread's check found a stop meanwhile
      return false;
    }
  } host;
  TestProfile profile(host);
  host.Profile = &profile;
  // This check found no stop itself and says so, yet it must not write its own "none" over the
  // stored -1.
  EXPECT_FALSE(profile.CheckCancel(false));
  EXPECT_EQ(profile.Cancelled, -1);
  EXPECT_TRUE(profile.CheckCancel(false));
}

TEST(SyncProfilePrepTest, SuspendedChecksAnswerFalseAndChangeNothing) {
  RecordingHost host;
  TestProfile profile(host);
  profile.CancelCheckSuspended = true;
  profile.CancelRequest = -1;
  // Drops the calls recorded so far, so the later test for emptiness speaks for the suspended
  // check alone.
  host.Calls.clear();
  EXPECT_FALSE(profile.CheckCancel(true));
  EXPECT_EQ(profile.Cancelled, 0);
  EXPECT_TRUE(host.Calls.empty());
  // The suspension holds only for checks that pass true; one that passes false still finds the
  // stop and stores it.
  EXPECT_TRUE(profile.CheckCancel(false));
  EXPECT_FALSE(profile.CheckCancel(true));
  EXPECT_EQ(profile.Cancelled, -1);
}

TEST(SyncProfilePrepTest, ResetOnAWorkerStopsPumpingThere) {
  // The routine is shared by the whole process, so it is put back at the end for the tests that
  // follow.
  const ui::TPumpRoutine before = ui::PumpRoutine;
  RecordingHost host;
  { TestProfile onMain(host); }
  EXPECT_EQ(ui::PumpRoutine.load(), before);
  std::thread worker([&] { TestProfile onWorker(host); });
  worker.join();
  EXPECT_NE(ui::PumpRoutine.load(), before);
  EXPECT_NE(ui::PumpRoutine.load(), nullptr);
  ui::PumpRoutine = before;
}

TEST(SyncProfilePrepTest, UnattendedOnlyWhereNobodyIsAsked) {
  struct Case {
    bool unattended, interactive, service, expected;
  };
  // Unattended counts when the mode is not interactive, or when it is a service: true, true, false
  // gives false, and true, true, true gives true.
  for (const Case c : {Case{false, false, false, false}, Case{true, false, false, true},
                       Case{true, true, false, false}, Case{true, true, true, true}}) {
    struct ModeHost : RecordingHost {
      bool interactive = false, service = false;
      bool InteractiveMode() override { return interactive; }
      bool ServiceMode() override { return service; }
    } host;
    host.interactive = c.interactive;
    host.service = c.service;
    TestProfile profile(host);
    profile.Unattended = c.unattended;
    EXPECT_EQ(profile.IsUnattended(), c.expected);
  }
}

TEST(SyncProfilePrepTest, TheDatabaseIsNeededOnlyForTheSettingsThatUseIt) {
  struct Case {
    const char* name;
    // The lambdas capture nothing, so they convert to plain function pointers.
    void (*set)(tSyncProfilePrep&);
    bool expected;
  };
  const Case cases[] = {
      {"nothing", [](tSyncProfilePrep&) {}, false},
      {"change tracking", [](tSyncProfilePrep& p) { p.UseQuellin = true; }, true},
      {"cached destination", [](tSyncProfilePrep& p) { p.CacheDestinationListing = true; }, true},
      {"cached source", [](tSyncProfilePrep& p) { p.CacheSourceListing = true; }, true},
      {"mirror alone", [](tSyncProfilePrep& p) { p.ExactMirror = true; }, false},
      {"database alone", [](tSyncProfilePrep& p) { p.MirrorUsesDatabase = true; }, false},
      {"mirror with database",
       [](tSyncProfilePrep& p) {
         p.ExactMirror = true;
         p.MirrorUsesDatabase = true;
       },
       true},
      {"partial updating", [](tSyncProfilePrep& p) { p.PartialFileUpdating = true; }, true},
      {"partial updating, remote checksums",
       [](tSyncProfilePrep& p) {
         p.PartialFileUpdating = true;
         p.RemoteChecksums = true;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingHost host;
    TestProfile profile(host);
    c.set(profile);
    EXPECT_EQ(profile.NeedsDatabase(), c.expected);
  }
}

}  // namespace
}  // namespace scan
