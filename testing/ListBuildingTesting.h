// A scratch world for the list building's tests: settings, a database folder and two side
// folders in a temporary tree, a virtual clock, retry pauses that move it on, and a profile
// that counts its traversals.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/FolderTraverse.h"
#include "base/RetryPause.h"
#include "base/SettingsStore.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/Text.h"
#include "scan/DatabaseOpening.h"
#include "scan/SyncSimpleMemDatabase.h"
#include "testing/Environment.h"
#include "testing/SyncProfilePrepTesting.h"
#include "testing/TempTree.h"

namespace scan::testing {

// Counts the traversals and the finished run parts.
class ListingProfile : public TestProfile {
 public:
  using TestProfile::TestProfile;
  int Traversals = 0;
  int Finishes = 0;

  bool TraverseWholeSides(bool recursive, bool forRun, bool retryAllowed) override {
    ++Traversals;
    return TestProfile::TraverseWholeSides(recursive, forRun, retryAllowed);
  }
  void FinishRun() override { ++Finishes; }
};

class ListBuildingTest : public ::testing::Test {
 protected:
  ListBuildingTest() {
    ForgetDefaultDatabaseFolder();
    tree_.MakeFolder("left");
    tree_.MakeFolder("right");
    tree_.MakeFolder("db");
    base::WriteSetting("DatabasePath", platform::win::WideToAnsi(tree_.Path("db")), "Main");
    profile_.LeftPath = tree_.Path("left");
    profile_.RightPath = tree_.Path("right");
    profile_.CopyLeftToRight = profile_.CopyRightToLeft = true;
    profile_.Unattended = true;
    profile_.RunStartTime = clock_.Now();
  }
  ~ListBuildingTest() override { ForgetDefaultDatabaseFolder(); }

  WideString DatabaseBase(const std::string& folder, const std::string& name = "Docs") const {
    return tree_.Path(folder + "/" + name + ".syncdb");
  }
  // A database with one record, written where the name says.
  void MakeDatabase(const WideString& baseName) {
    tSyncSimpleMemDatabase database;
    database.Open(baseName, false);
    database.LeftVolIdx = 1;
    database.RightVolIdx = 2;
    TDatabaseEntry entry;
    entry.Name = u"a.txt";
    entry.Left.Found = entry.Right.Found = true;
    database.WriteEntry(entry, false, 4, true);
    database.Close(false, clock_.Now());
  }

  test_support::ScratchRegistry registry_;
  test_support::TempTree tree_;
  test_support::ScopedTimeZone zone_{"UTC"};
  platform::forms::VirtualClock clock_{45292.5};
  platform::forms::MainLoop loop_{clock_};
  platform::forms::MainLoopScope scope_{loop_};
  std::vector<int> pauses_;
  base::ScopedRetryPause pause_{[this](int ms) {
    pauses_.push_back(ms);
    clock_.Advance(platform::forms::Milliseconds(ms));
  }};
  RecordingHost host_;
  ListingProfile profile_{host_, u"Docs"};
};

}  // namespace scan::testing
