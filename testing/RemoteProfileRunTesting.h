// For the tests of whole runs against a real server: a two-way profile between a local folder
// and the server's folder "data", through the engine, the remote traverser and the built-in
// transports, with the database bound from run to run.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "base/RemoteUrls.h"
#include "base/SettingsStore.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/Text.h"
#include "scan/RemoteTraverser.h"
#include "testing/Environment.h"
#include "testing/SyncProfileRunTesting.h"
#include "testing/TempTree.h"
#include "transports/FTPFolderTraverse.h"
#include "transports/RemoteSides.h"
#include "transports/ftp/BuiltInTransports.h"

namespace transports::testing {

class RemoteProfileRunTest : public ::testing::Test {
 protected:
  RemoteProfileRunTest() {
    RegisterRemoteSides();
    RegisterBuiltInTransports();
    tree_.MakeFolder("db");
    tree_.MakeFolder("local");
    base::WriteSetting("DatabasePath", platform::win::WideToAnsi(tree_.Path("db")), "Main");
    host_.LogFolder = platform::win::WideToUtf8(tree_.Path("logs"));
    host_.Options = 2;
  }
  ~RemoteProfileRunTest() override {
    scan::SetRemoteTraverserFactory(nullptr);
    SetTransportFactory(nullptr);
  }

  // The folder on this machine that the server shows as the remote side's folder; made by
  // the derived fixture.
  virtual std::string RemoteFolder() const = 0;
  // The remote side's URL with its log-on.
  virtual WideString RemoteUrl() const = 0;
  // What the side needs beyond its URL (its transport, its log-on scheme).
  virtual void ShapeRemoteSide(profile::TFTPSettings&) const {}

  // URL "scheme://user:password" + marker + rest.
  static WideString WithLogOn(const std::string& url, const std::string& user,
                              const std::string& password) {
    return base::InsertCredentialsIntoUrl(platform::win::Utf8ToWide(url),
                                          platform::win::Utf8ToWide(user + ":" + password));
  }

  WideString Run() {
    engine::testing::ListedRun profile{host_, u"Docs"};
    profile.SetAdvancedDefaults();
    profile.LeftPath = tree_.Path("local");
    profile.RightPath = RemoteUrl();
    ShapeRemoteSide(profile.RightFtp);
    profile.CopyLeftToRight = profile.CopyRightToLeft = true;
    profile.UseQuellin = true;
    profile.QuellinMode = 4;
    profile.AllowDeletions = true;
    // As a new two-way profile with a server side is stored.
    profile.DetectUnchangedRight = true;
    profile.EngineValue1259 = 100;
    profile.CopierCount = copiers_;
    if (shape_) shape_(profile);
    // The database stays bound to the two sides from run to run.
    profile.DatabaseLeftBasePath = boundLeft_;
    profile.DatabaseRightBasePath = boundRight_;
    profile.Run(/*unattended=*/true, /*autoStart=*/true, /*previewAllowed=*/false, /*force=*/false);
    boundLeft_ = profile.DatabaseLeftBasePath;
    boundRight_ = profile.DatabaseRightBasePath;
    return profile.LastResult;
  }

  std::string Log() { return tree_.ReadFile("logs/Docs.log").value_or("<no log>"); }
  int copiers_ = 1;
  // Further settings of the profile, made before each run.
  std::function<void(profile::tSyncProfileBase&)> shape_;
  std::optional<std::string> Remote(const std::string& name) const {
    const std::string path = RemoteFolder() + "/" + name;
    if (!std::filesystem::exists(path)) return std::nullopt;
    return test_support::ReadWholeFile(path);
  }
  void WriteRemote(const std::string& name, const std::string& content) const {
    std::ofstream(RemoteFolder() + "/" + name, std::ios::binary) << content;
  }

  WideString boundLeft_;
  WideString boundRight_;
  test_support::ScratchRegistry registry_;
  test_support::TempTree tree_;
  // Servers date their files by the real clock, and a listing without a year reads
  // against it.
  platform::forms::RealClock clock_;
  platform::forms::MainLoop loop_{clock_};
  platform::forms::MainLoopScope loopScope_{loop_};
  scan::testing::RecordingHost host_;
};

}  // namespace transports::testing
