// Whole runs of a two-way profile between a local folder and a remote side, for the tests of
// the remote transports: the engine, the remote traverser and the transport of the side's
// method, with a database that stays bound to the two sides from run to run.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/SettingsStore.h"
#include "engine/SyncProfileRunTesting.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/Text.h"
#include "scan/RemoteTraverser.h"
#include "testing/Environment.h"
#include "testing/TempTree.h"
#include "transports/FTPFolderTraverse.h"
#include "transports/RemoteSides.h"
#include "transports/ftp/BuiltInTransports.h"

namespace transports::testing {

class RemoteProfileRun {
 public:
  RemoteProfileRun() {
    RegisterRemoteSides();
    RegisterBuiltInTransports();
    tree.MakeFolder("db");
    tree.MakeFolder("local");
    base::WriteSetting("DatabasePath", platform::win::WideToAnsi(tree.Path("db")), "Main");
    host_.LogFolder = platform::win::WideToUtf8(tree.Path("logs"));
    host_.Options = 2;
  }
  ~RemoteProfileRun() {
    scan::SetRemoteTraverserFactory(nullptr);
    SetTransportFactory(nullptr);
  }
  RemoteProfileRun(const RemoteProfileRun&) = delete;
  RemoteProfileRun& operator=(const RemoteProfileRun&) = delete;

  // Runs the profile "Docs" between tree's "local" and the URL once; `shapeSide` sets the
  // remote side's protocol settings. The run's short result.
  WideString Run(const WideString& url,
                 const std::function<void(profile::TFTPSettings&)>& shapeSide = {}) {
    engine::testing::ListedRun profile{host_, u"Docs"};
    profile.SetAdvancedDefaults();
    profile.LeftPath = tree.Path("local");
    profile.RightPath = url;
    if (shapeSide) shapeSide(profile.RightFtp);
    profile.CopyLeftToRight = profile.CopyRightToLeft = true;
    profile.UseQuellin = true;
    profile.QuellinMode = 4;
    profile.AllowDeletions() = true;
    // As a new two-way profile with a server side is stored.
    profile.DetectUnchangedRight = true;
    profile.EngineValue1259 = 100;
    profile.CopierCount = copiers;
    profile.DatabaseLeftBasePath = boundLeft_;
    profile.DatabaseRightBasePath = boundRight_;
    profile.Run(true, true, false, false);
    boundLeft_ = profile.DatabaseLeftBasePath;
    boundRight_ = profile.DatabaseRightBasePath;
    return profile.LastResult;
  }

  std::string Log() { return tree.ReadFile("logs/Docs.log").value_or("<no log>"); }

  int copiers = 1;

 private:
  test_support::ScratchRegistry registry_;

 public:
  test_support::TempTree tree;

 private:
  WideString boundLeft_;
  WideString boundRight_;
  // Servers date their files by the real clock.
  platform::forms::RealClock clock_;
  platform::forms::MainLoop loop_{clock_};
  platform::forms::MainLoopScope loopScope_{loop_};
  scan::testing::RecordingHost host_;
};

}  // namespace transports::testing
