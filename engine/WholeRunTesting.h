// A whole run of a profile in this process, for the engine's tests: listing, decisions, the
// actions and the database over two folders of a temporary tree, and the runs after it over
// the same sides, each in milliseconds.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "base/RetryPause.h"
#include "base/SettingsStore.h"
#include "platform/forms/MainLoop.h"
#include "platform/forms/Presenter.h"
#include "platform/win/Text.h"
#include "testing/Environment.h"
#include "testing/SyncProfileRunTesting.h"
#include "testing/TempTree.h"

namespace engine::testing {

// Pool copiers ask from their own threads whether the host wants the run stopped, which the
// recording host would record in a list that is not theirs to change. As in the program's
// runs, paired renames and moves are carried out (listed with the unchanged pairs they leave).
class LoopHost : public scan::testing::RecordingHost {
 public:
  bool HostStopRequested() override { return StopRequested; }
  bool ShowUnchanged() override { return true; }
};

// What a side holds: relative path -> contents ("/" for a folder).
inline std::map<std::string, std::string> Holdings(const test_support::TempTree& tree,
                                                   const std::string& side) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> held;
  for (const auto& item : fs::recursive_directory_iterator(tree.Host(side))) {
    const std::string relative = fs::relative(item.path(), tree.Host(side)).generic_string();
    held[relative] = item.is_directory() ? "/" : tree.ReadFile(side + "/" + relative).value();
  }
  return held;
}

// A whole run of a stored-like profile "Docs" between "left" and "right", its database in
// "db", and then the runs after it over the same sides.
class WholeRunTest : public ::testing::Test {
 protected:
  WholeRunTest() {
    tree_.MakeFolder("db");
    base::WriteSetting("DatabasePath", platform::win::WideToAnsi(tree_.Path("db")), "Main");
    tree_.MakeFolder("left");
    tree_.MakeFolder("right");
  }

  // `shape` sets further options before the run; the run's short results.
  WideString Run(const std::function<void(ListedRun&)>& shape = {}) {
    ListedRun profile{host_, u"Docs"};
    profile.LeftPath = tree_.Path("left");
    profile.RightPath = tree_.Path("right");
    profile.CopyLeftToRight = profile.CopyRightToLeft = true;
    profile.UseQuellin = true;
    // The folders the database was bound to, which the stored profile keeps between runs.
    profile.DatabaseLeftBasePath = boundLeft_;
    profile.DatabaseRightBasePath = boundRight_;
    if (shape) shape(profile);
    profile.Run(true, true, false, false);
    boundLeft_ = profile.DatabaseLeftBasePath;
    boundRight_ = profile.DatabaseRightBasePath;
    return profile.LastResult;
  }

  // The base of the profile's database files.
  WideString DatabaseBase() const { return tree_.Path("db/Docs.syncdb"); }

  WideString boundLeft_;
  WideString boundRight_;
  test_support::ScratchRegistry registry_;
  test_support::ScopedTimeZone zone_{"UTC"};
  test_support::TempTree tree_;
  platform::forms::VirtualClock clock_{46000.5};
  platform::forms::MainLoop loop_{clock_};
  platform::forms::MainLoopScope loopScope_{loop_};
  base::ScopedRetryPause pause_{
      [this](int ms) { clock_.Advance(platform::forms::Milliseconds(ms)); }};
  LoopHost host_;
};

}  // namespace engine::testing
