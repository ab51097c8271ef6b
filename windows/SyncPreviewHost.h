// The engine's preview questions, answered from the preview window's filters while a
// window is attached and the main thread asks; otherwise every entry is shown.
#pragma once

#include "base/MainThread.h"
#include "scan/SyncHost.h"
#include "windows/SyncPreview.h"

namespace windows {

class TPreviewHost : public scan::TSyncHost {
 public:
  // The window whose filters answer and whose tree takes the listed entries; not owned.
  TFSyncStatus* Preview = nullptr;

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
};

}  // namespace windows
