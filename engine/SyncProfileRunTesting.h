// A run whose host shows nothing and whose list building and action execution are test
// doubles, for the run level's tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/SyncProfileRun.h"
#include "scan/SyncProfilePrepTesting.h"

namespace engine::testing {

class TestRun : public tSyncProfileRun {
 public:
  using tSyncProfileRun::ConfirmUnattendedRisk;
  using tSyncProfileRun::tSyncProfileRun;

  std::vector<std::string> Steps;
  // The list building's answer; the function, when set, runs first.
  bool ListsBuilt = true;
  std::function<void(TestRun&)> OnBuildLists;
  std::vector<WideString> MessageLines;
  std::vector<WideString> Failed;
  bool Watched = false;
  std::int32_t PreviewResult = 1;

  bool BuildLists(const TBuildListRequest&) override {
    Steps.push_back("BuildLists");
    if (OnBuildLists) OnBuildLists(*this);
    return ListsBuilt;
  }
  void RunPostPass(TPostPass pass) override {
    Steps.push_back("PostPass " + std::to_string(int(pass)));
  }

  void ShowCopying(const WideString&, const WideString&) override {}
  void ShowStatus(const WideString&, bool, bool, bool, bool) override {}
  void ShowMoving(const WideString&) override {}
  void ShowDeleting(bool, const WideString&, const WideString&) override {}
  void SetAskingUser(bool) override {}
  void SetBusy(bool) override {}
  void ShowByteTotals(tSyncResults*, Int64) override {}
  void ShowFileBytes(Int64, Int64) override {}
  void ShowEta(const AnsiString&) override {}
  void RequestCancel() override { CancelRequest = -1; }
  void StartFileProgress(bool, bool, Int64, Int64) override {}
  void ShowCurrentEntry(int) override {}
  void ShowSourceAndDestination(const WideString&, const WideString&) override {}
  std::vector<WideString>* StartMessageList() override { return &Failed; }
  void SetFileCounter(std::int32_t) override {}
  void ShowFileNumber(std::int32_t) override {}
  void ShowErrorCount(const AnsiString&) override {}
  void ShowLastMessage(const WideString&) override {}
  void AddMessageLine(const WideString& text, bool, Int64) override {
    MessageLines.push_back(text);
  }
  void ShowMessageList() override { Steps.push_back("ShowMessageList"); }
  void ShowLockedFilesOption(bool) override {}
  void TakeMessageList(std::vector<WideString>*& list) override { list = nullptr; }
  bool WaitForAccess(TDateTime&, tSyncResults*) override { return false; }
  void CloseStatusWindow() override {}
  void ShowResults(tSyncResults*) override {}
  void OpenStatusWindow() override {}
  void ResetPreviewActions() override {}
  void OpenPreviewWindow() override {}
  std::int32_t ShowPreview(bool, bool) override { return 0; }
  void ClosePreviewAndPruneLogs() override {}
  void CreateCopierGrid(int, int) override {}
  void SetCopierGridCell(int, int, const WideString&) override {}
  bool ObeySpeedLimitNow() override { return false; }
  bool IsWatched() override { return Watched; }
  std::int32_t GetPreviewResult() override { return PreviewResult; }
  bool AlwaysSaveDatabaseStep() override { return false; }
  bool MaySaveRunState() override { return false; }
  void ShowPreviewTree(bool, bool) override {}
};

}  // namespace engine::testing
