// The copying status window: the progress of a run's copy phase (file number, bytes of the
// run and of the file, elapsed and remaining time, folders), its Cancel (or Skip), Pause and
// "Turn Off Database-Safe Mode" buttons. A model: a presenter reads the controls' state and
// hears of every change through OnChange; nothing is drawn here. Main thread only, apart
// from the two flags, which the run's thread may read.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/forms/Controls.h"
#include "ui/KZForm.h"

namespace windows {

using platform::win::AnsiString;
using platform::win::Int64;
using platform::win::WideString;

// What the window does to the profile whose run it shows.
class TCopyingStatusProfile {
 public:
  // The user cancelled: the run stops at its next cancel check, which is no longer
  // suspended.
  virtual void CancelFromWindow() = 0;
  virtual void TurnOffDatabaseSafeMode() = 0;

 protected:
  ~TCopyingStatusProfile() = default;
};

class TFCopyingStatus : public ui::tKZForm {
 public:
  TFCopyingStatus();
  ~TFCopyingStatus() override;

  // Set by the host after creation; not owned.
  TCopyingStatusProfile* Profile = nullptr;
  // Called after every change of what the window shows or of its flags.
  std::function<void()> OnChange;

  platform::forms::TWinControl Panel1{this};
  platform::forms::TLabel lbCopying{&Panel1};
  platform::forms::TLabel lbFileNumber{&Panel1};
  platform::forms::TProgressBar pbFileNumber{&Panel1};
  platform::forms::TLabel lbTotalBytes{&Panel1};
  platform::forms::TProgressBar pbTotalBytes{&Panel1};
  platform::forms::TLabel Label2{&Panel1};  // "from"
  platform::forms::TLabel lbFromDir{&Panel1};
  platform::forms::TLabel Label3{&Panel1};  // "to"
  platform::forms::TLabel lbToDir{&Panel1};
  platform::forms::TLabel lbBytes{&Panel1};
  platform::forms::TProgressBar pbBytes{&Panel1};
  platform::forms::TLabel lbTime{&Panel1};
  platform::forms::TLabel lbErrors{&Panel1};
  platform::forms::TCheckBox cbSpeedLimit{&Panel1};
  platform::forms::TLabel lbCopyingZIPPackage{&Panel1};
  platform::forms::TProgressBar pbCopyingZIPPackage{&Panel1};
  platform::forms::TButton btCancel{&Panel1};
  platform::forms::TButton btPause{&Panel1};
  platform::forms::TButton btDatabaseModeOff{&Panel1};
  platform::forms::TWinControl GroupBox1{this};  // " No (Exclusive) Access To: "
  platform::forms::TMemo Memo1{&GroupBox1};

  // -1 while Pause holds the run, else 0.
  std::int32_t Paused() const { return paused_; }
  // -1 once the user cancelled or closed the window, else 0; never cleared again.
  std::int32_t CancelRequested() const { return cancelRequested_; }
  // Where the engine's cancel check reads the flag.
  std::atomic<std::int32_t>* CancelFlag() { return &cancelRequested_; }

  // --- What the host fills in ------------------------------------------------------------
  // Before the copy phase: the speed-limit box, the file bar's range, the bytes planned
  // (none: the run's byte bar stays hidden).
  void Prepare(bool obeySpeedLimit, double speedLimit, std::int32_t filesToProcess,
               Int64 bytesPlanned);
  void ShowStatusText(const WideString& text, bool hideTimeAndNumber, bool hideBytes);
  void ShowFileNumber(std::int32_t number);
  void SetFileNumberBar(std::int32_t filesDone);
  void ShowTotalBytes(Int64 done);
  void ShowFileBytes(Int64 done, Int64 size);
  void ShowTime(const WideString& text);
  void ShowFolders(const WideString& from, const WideString& to);

  // --- The buttons -------------------------------------------------------------------------
  void btCancelClick();
  // Asks whether to cancel (30 s, then no); a second question while one is open is yes.
  static bool AskCancel();
  // Holds the run (the handler returns once Pause is pressed again or the run cancelled).
  void btPauseClick();
  void btDatabaseModeOffClick();

 protected:
  void FormShow() override;
  void FormClose(platform::forms::TCloseAction& action) override;

 private:
  void PlaceControls();
  void Changed();
  Int64 bytesPlanned_ = 0;
  // Bytes per step of the run's bar, which has 1000.
  Int64 totalBarScale_ = 1;
  std::int32_t filesToProcess_ = 0;
  std::atomic<std::int32_t> paused_{0};
  std::atomic<std::int32_t> cancelRequested_{0};
};

// The window while it exists (main thread).
TFCopyingStatus* FCopyingStatus();

}  // namespace windows
