// The run's special safety checks: runs that would delete all files of a side, more of a
// side than the profile allows, or most of single folders run without their deletions,
// ask the user, or stop. A member of the run class, kept here with the few things it asks
// of that class behind TSafetyRunHooks.
#pragma once

#include "platform/win/Exception.h"
#include "scan/SyncProfilePrep.h"
#include "ui/SyncSafetyConfirmations.h"

namespace engine {

// A safety check stopped the run.
class ESpecialSafety : public platform::win::Exception {
 public:
  using Exception::Exception;
};

// What the safety check asks of the run that owns it.
class TSafetyRunHooks {
 public:
  virtual ~TSafetyRunHooks() = default;
  // An unattended run may delete every file of a side.
  virtual bool UnattendedDeleteAllAllowed() = 0;
  // The dialog can be shown: a main window, the main thread, no service runner and no
  // program-wide ban on the dialog.
  virtual bool SafetyDialogPossible() = 0;
  // The run's report line, after its result was set.
  virtual void WriteReportLine() = 0;
};

class TSafetyChecks {
 public:
  TSafetyChecks(scan::tSyncProfilePrep& profile, TSafetyRunHooks& run)
      : profile_(profile), run_(run) {}

  // Once per run part before any action. Raises ESpecialSafety when the run must stop;
  // showPreviewAgain tells a caller from the preview to show it again.
  void CheckSafety(bool fromPreview, bool& showPreviewAgain, bool& firstQuestion);
  // Every deletion becomes nothing; the part then runs without deletions.
  void CancelDeletions();
  void FillSafetyDialog(ui::TFSafetyConfirmations& dialog, bool fromPreview,
                        bool& showPreviewAgain);
  [[noreturn]] void RaiseSafetyStop(bool fromPreview, bool& showPreviewAgain);

  // Set once the deletions were cancelled.
  bool DeletionsDisabled = false;

 private:
  // Every file of a side goes and nothing comes to it: true when the part now runs without
  // deletions; raises when it must stop.
  bool DeleteAllHandled(bool fromPreview, bool& showPreviewAgain);
  void LogWarning(std::string_view warning);
  double Percentage(std::int32_t deletions, std::int32_t files) const;

  scan::tSyncProfilePrep& profile_;
  TSafetyRunHooks& run_;
};

}  // namespace engine
