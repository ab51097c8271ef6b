// The engine's host side of the preview: the window a run with a person watching shows
// before it acts, the preview questions its filters answer (on the main thread; otherwise
// every entry is shown), and the rows it takes from the run's preview step.
#pragma once

#include <memory>

#include "base/MainThread.h"
#include "scan/SyncHost.h"
#include "windows/SyncPreview.h"

namespace windows {

class TPreviewHost : public scan::TSyncHost {
 public:
  // The window whose filters answer and whose tree takes the listed entries.
  TFSyncStatus* Preview = nullptr;

  // The run hooks of the preview. An unattended run, and a run off the main thread, get
  // no window: the hooks do nothing then and the run goes on as started.
  void OpenPreview(engine::tSyncProfileRun& run);
  void FillPreview(bool recompute);
  // Shows the window modally; its answer is kept for PreviewResult.
  void ShowPreviewWindow(bool show);
  // 1 start the run, 2 cancelled; 1 without a window.
  int PreviewResult() const;
  void ClosePreview();

  void AddPreviewEntry(int displayPosition, int listIndex) override {
    if (Window()) Preview->AddPreviewItem(displayPosition, listIndex);
  }
  bool PreviewMovesOnly() override { return Window() && Preview->PreviewShowsMovedOnly(); }
  bool PreviewCheckRule() override { return Window() && Preview->AdjustMovedFilesOnLeft(); }
  bool CopyToRightAllowed() override { return !Window() || Preview->LeftToRightShown(); }
  bool CopyToLeftAllowed() override { return !Window() || Preview->RightToLeftShown(); }
  bool MovesAllowed() override { return !Window() || Preview->MovedFilesShown(); }
  bool MovesOnlyMode() override { return Window() && Preview->PreviewShowsMovedOnlyFiltered(); }
  bool ShowUnchanged() override { return !Window() || Preview->UnaffectedShown(); }
  bool HideOneSided() override { return Window() && Preview->OnlyBothSidesShown(); }
  bool HideTwoSided() override { return Window() && Preview->OnlyOneSideShown(); }
  bool ShowDeletions() override { return !Window() || Preview->FilesToDeleteShown(); }
  bool DeletionsOnlyMode() override { return Window() && Preview->OnlyFilesToDeleteShown(); }
  bool UnchangedOnlyMode() override { return Window() && Preview->OnlyUnaffectedShown(); }

 private:
  bool Window() const { return Preview && base::IsMainThread(); }

  std::unique_ptr<TFSyncStatus> window_;
  int modalResult_ = 0;
};

}  // namespace windows
