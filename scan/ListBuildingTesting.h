// A scratch world for the list building's tests: settings, a database folder and two side
// folders in a temporary tree, a virtual clock, retry pauses that move it on, and a profile
// whose side traversal lists the two folders plainly.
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
#include "scan/SyncProfilePrepTesting.h"
#include "scan/SyncSimpleMemDatabase.h"
#include "testing/Environment.h"
#include "testing/TempTree.h"

namespace scan::testing {

// Lists the base folders' files into the list, one entry per name; no decisions.
class ListingProfile : public TestProfile {
 public:
  using TestProfile::TestProfile;
  int Traversals = 0;
  int Finishes = 0;

  bool TraverseWholeSides(bool, bool, bool) override {
    ++Traversals;
    ListSide(*LeftTraverser, LeftPathExpanded);
    ListSide(*RightTraverser, RightPathExpanded);
    return true;
  }
  void FinishRun() override { ++Finishes; }

 private:
  void ListSide(base::tKZFolderTraverse& traverser, const WideString& base) {
    base::TSearchRecW record;
    for (int code = traverser.FindFirst(base + u"\\*", base::faAnyFile, record, {}); code == 0;
         code = traverser.FindNext(record)) {
      if (record.Name == u"." || record.Name == u"..") continue;
      auto entry = std::make_unique<TFileListEntry>();
      entry->SetName(record.Name);
      FileList.push_back(std::move(entry));
    }
    traverser.FindClose(record);
  }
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
