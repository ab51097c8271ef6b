// The preview window's life in a run: made before the lists, filled, shown, freed.
#include "windows/SyncPreviewHost.h"

#include "platform/forms/Presenter.h"

namespace windows {

void TPreviewHost::OpenPreview(engine::tSyncProfileRun& run) {
  // Runs before the early return, so a run without a window cannot find the window or answer of an
  // earlier one.
  ClosePreview();
  if (run.Unattended || !base::IsMainThread()) return;
  window_ = std::make_unique<TFSyncStatus>();
  Preview = window_.get();
  // The profile has to be set before StartPreview, as the window works on the run through it.
  Preview->Profile = &run;
  Preview->ProfileOptions.DeletionOption = run.AllowDeletions;
  Preview->StartPreview();
}

void TPreviewHost::FillPreview(bool recompute) {
  if (Window()) Preview->FillPreviewTree(recompute);
}

void TPreviewHost::ShowPreviewWindow(bool show) {
  if (!Window()) return;
  if (show)
    modalResult_ = Preview->ShowModal();
  else
    Preview->Hide();
}

int TPreviewHost::PreviewResult() const {
  if (!Preview) return 1;
  return modalResult_ == platform::forms::mrOk ? 1 : 2;
}

void TPreviewHost::ClosePreview() {
  // Cleared first, so Preview never points to a destroyed window.
  Preview = nullptr;
  window_.reset();
  modalResult_ = 0;
}

}  // namespace windows
