// A run for copier tests: a small profile, a virtual clock that the retry
// pauses move on, scripted answers to the copier's questions, and a copy
// request built from two paths.
#pragma once

#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/RetryPause.h"
#include "engine/FileCopyClass.h"
#include "platform/forms/Clock.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/FileHandles.h"
#include "testing/SyncProfilePrepTesting.h"
#include "testing/TempTree.h"

namespace engine::testing {

class TestCopierRun : public TCopierRun {
 public:
  explicit TestCopierRun(scan::tSyncProfilePrep& profile) : TCopierRun(profile) {}

  std::deque<std::int32_t> Choices;
  std::vector<Int64> ByteTotals;
  std::vector<WideString> Statuses;
  double Limit = 0;  // MB per second; 0 for none
  int ChoicesAsked = 0;
  // Called with the bytes done at every progress report of the block loop.
  std::function<void(Int64)> OnFileBytes;
  // The run's removal, when the test keeps versions or numbered names.
  std::unique_ptr<TFileRemoval> RunRemoval;

  std::int32_t AskChoice(const WideString&, std::int32_t defaultChoice) override {
    ++ChoicesAsked;
    if (Choices.empty()) return defaultChoice;
    const std::int32_t choice = Choices.front();
    Choices.pop_front();
    return choice;
  }
  bool ObeySpeedLimit() override { return Limit > 0; }
  double SpeedLimit() override { return Limit; }
  void ShowByteTotals(Int64 runBytesDone) override { ByteTotals.push_back(runBytesDone); }
  void ShowStatus(const WideString& text) override { Statuses.push_back(text); }
  void ShowFileBytes(Int64 done, Int64) override {
    if (OnFileBytes) OnFileBytes(done);
  }
  TFileRemoval* Removal() override { return RunRemoval.get(); }
};

// Everything a copier test needs, with the copier's files in a temporary tree.
class CopierBench {
 public:
  CopierBench() : pause_([this](int ms) { Pause(ms); }) {
    profile.Unattended = true;
    run.Copier = &copier;
  }
  ~CopierBench() {
    platform::win::ClearWriteFailure();
    platform::win::ClearReadFailure();
  }

  // Called at every retry pause, after the clock moved on.
  std::function<void()> OnPause;
  int Pauses = 0;

  test_support::TempTree tree;
  platform::forms::VirtualClock clock;
  platform::forms::MainLoop loop{clock};
  platform::forms::MainLoopScope loopScope{loop};
  scan::testing::RecordingHost host;
  scan::testing::TestProfile profile{host};
  TestCopierRun run{profile};
  TFileCopyClass copier{run};
  FILETIME sourceTime{};
  FILETIME destTime{};

  TCopyRequest Request(const std::string& source, const std::string& dest) {
    TCopyRequest request;
    request.Direction = "L->R";
    request.FileName = tree.Path(dest).substr(tree.Path(dest).rfind(u'\\') + 1);
    request.SourcePath = tree.Path(source);
    request.DestPath = tree.Path(dest);
    request.DestFolder = request.DestPath.substr(0, request.DestPath.rfind(u'\\'));
    request.SourceBase = tree.Path();
    request.DestBase = tree.Path();
    request.SourceSize = Size(source);
    request.DestSize = Size(dest);
    request.DestExists = request.DestSize >= 0;
    request.SourceTime = sourceTime;
    request.DestTime = destTime;
    return request;
  }
  Int64 Copy(const std::string& source, const std::string& dest) {
    return copier.FileCopy(Request(source, dest));
  }

  Int64 Size(const std::string& relative) const {
    std::error_code error;
    const auto size = std::filesystem::file_size(tree.Host(relative), error);
    return error ? -1 : Int64(size);
  }
  std::string Read(const std::string& relative) const {
    return tree.ReadFile(relative).value_or("<missing>");
  }
  // Names in the tree's top folder.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(tree.Root())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  void Pause(int ms) {
    ++Pauses;
    clock.Advance(platform::forms::Milliseconds(ms));
    if (OnPause) OnPause();
  }
  base::ScopedRetryPause pause_;
};

// Bytes that differ from block to block, so that a misplaced block shows.
inline std::string Pattern(size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761u + 12345u;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = char(state >> 24);
  }
  return bytes;
}

}  // namespace engine::testing
