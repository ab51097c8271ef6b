// A host that records what the engine asks of it, and the smallest profile
// that can be made over it, for the preparation level's tests.
#pragma once

#include <string>
#include <vector>

#include "scan/SyncProfilePrep.h"

namespace scan::testing {

// Lets the preparation code run without a real host: answers come from public fields a test sets
// beforehand or from fixed values, and selected requests are noted in Calls in the order they
// arrive. The fixed answers allow copies in both directions, moves and the showing of deletions,
// and switch off the restricting and hiding modes. TestProfile is built over such a host and
// supplies the remaining overrides, counting cancellations.
class RecordingHost : public TSyncHost {
 public:
  // Holds method names; ShowStatus adds a blank and its text. Most queries leave no entry.
  std::vector<std::string> Calls;
  bool StopRequested = false;
  bool Logging = true;
  AnsiString LogFolder;
  int Options = 0;
  int EnsureAnswers = 0;  // how many times EnsureLogFolder answers true
  AnsiString FolderAfterEnsure;
  TRunOrigin Origin = TRunOrigin::BackgroundScheduler;

  void AddPreviewEntry(int, int) override { Calls.push_back("AddPreviewEntry"); }
  bool AcceptRunMessages() override { return true; }
  void WriteLogHeader(tSyncProfilePrep&) override { Calls.push_back("WriteLogHeader"); }
  bool EnsureLogFolder() override {
    Calls.push_back("EnsureLogFolder");
    // The attempt is recorded even when it fails. With EnsureAnswers at 2, two calls succeed and
    // the third returns false, leaving LogFolder as it was.
    if (EnsureAnswers <= 0) return false;
    --EnsureAnswers;
    // From here on GetLogFolder answers with the new folder.
    LogFolder = FolderAfterEnsure;
    return true;
  }
  bool LogEnabled() override { return Logging; }
  AnsiString GetLogFolder() override { return LogFolder; }
  int LogOptions() override { return Options; }
  TRunOrigin RunOrigin() override { return Origin; }
  bool PreviewMovesOnly() override { return false; }
  bool PreviewCheckRule() override { return false; }
  bool CopyToRightAllowed() override { return true; }
  bool CopyToLeftAllowed() override { return true; }
  bool MovesAllowed() override { return true; }
  bool MovesOnlyMode() override { return false; }
  bool ShowUnchanged() override { return false; }
  bool HideOneSided() override { return false; }
  bool HideTwoSided() override { return false; }
  bool ShowDeletions() override { return true; }
  bool DeletionsOnlyMode() override { return false; }
  bool UnchangedOnlyMode() override { return false; }
  // Asked by copier threads too: not recorded.
  bool HostStopRequested() override { return StopRequested; }
  void ShowStatus(const AnsiString& text) override { Calls.push_back("ShowStatus " + text); }
};

class TestProfile : public tSyncProfilePrep {
 public:
  using tSyncProfilePrep::tSyncProfilePrep;
  int CancelCalls = 0;
  void MarkFolderChildren(int, bool) override {}
  void OnCancel() override { ++CancelCalls; }
  void FinishRun() override {}
};

}  // namespace scan::testing
