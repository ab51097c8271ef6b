// Progress windows: one per thread, shown and changed on the main thread only; a bar mode
// and a text mode, nested levels, Cancel and Skip. TFListProgress is the window of list
// building, with its counters and the current path as labels.
#pragma once

#include <atomic>
#include <memory>

#include "platform/forms/Application.h"
#include "ui/KZButton.h"
#include "ui/KZForm.h"

namespace ui {

using platform::forms::TCheckBox;
using platform::forms::TLabel;
using platform::forms::TProgressBar;

class TFProgress;

// Process-wide switches.
// No progress window is ever shown or changed (thread-runner mode).
extern std::atomic<bool> ProgressWindowsOff;
// Windows keep their state but are never shown.
extern std::atomic<bool> ProgressHidden;
// The process is ending: a progress start begins cancelled.
extern std::atomic<bool> ProgramClosing;
// Called wherever a progress window pumps messages; the main-window base installs
// ProcessMessagesIfMainThread, and list preparation off the main thread an empty routine.
using TPumpRoutine = void (*)();
extern std::atomic<TPumpRoutine> PumpRoutine;
// The main window's tray icon, or nullptr.
extern std::atomic<platform::forms::TTrayIcon*> TrayIcon;
// The most recently created progress window (nullptr once it is destroyed).
extern std::atomic<TFProgress*> LastProgressWindow;

// Per-thread state.
// This thread's progress window, or nullptr. A traverse thread may copy
// LastProgressWindow here to read the main thread's Cancelled and Skipped.
extern thread_local TFProgress* ThreadProgress;
// Set when this thread's window was destroyed; starts and finishes then do nothing until
// FProgress makes a new one.
extern thread_local bool ProgressDestroyed;
// Lets FProgress be called on this worker without the debugger check.
extern thread_local bool ProgressFromWorkerAllowed;

// Every operation belongs to the main thread; on another thread it does nothing (raises
// "Not main thread" while a debugger is attached), except that SetPosition still answers
// whether the work is to stop.
class TFProgress : public tKZForm {
 public:
  TFProgress();
  ~TFProgress() override;

  std::unique_ptr<TLabel> Label1;
  std::unique_ptr<TLabel> lbSubtitle;
  std::unique_ptr<TKZButton> btSkip;
  std::unique_ptr<TProgressBar> ProgressBar1;
  std::unique_ptr<TKZButton> CancelButton;

  // Maximum of the bar (1 in text mode).
  int Max = 0;
  // The form that was active when the window was shown; disabled while it is up.
  platform::forms::TComponentRef<platform::forms::TForm> OwnerForm;
  // StartBar recomputes the window height.
  bool FitHeight = true;
  bool OwnerWasEnabled = false;
  // Workers read these two without a lock.
  std::atomic<bool> Cancelled{false};
  std::atomic<bool> Skipped{false};
  // Nesting count of open progress levels.
  int Count = 0;

  // Bar mode: one more level.
  void StartBar(int maximum, bool showCancel, bool pumpMessages, bool showSkip);
  // Text mode: one more level. An empty caption keeps the window's caption.
  void StartText(const WideString& text, bool showCancel, const WideString& caption, bool showSkip);
  // Shows a status text; starts text mode when the window is not up.
  void UpdateText(const WideString& text, bool showCancel, const WideString& caption);
  // False when the user cancelled or the program is closing.
  bool SetPosition(int position);
  void SetCancelCaption(const AnsiString& caption);
  // Ends one level; hides the window at level 0 or when forced.
  void Finish(bool force);
  // Hides at once and waits until hidden; optionally frees this thread's window.
  void CloseAndWait(bool freeWindow);
  bool IsActive() const;
  // Shows the window (not modal) and disables OwnerForm.
  void ShowWithOwnerDisabled();
  // Frees the five controls (at start-up when progress windows are off).
  void FreeControls();

 protected:
  // The Cancel and Skip buttons.
  virtual void CancelButtonClick();
  void btSkipClick();

  void FormCreate() override;
  void FormShow() override;
  void FormClose(platform::forms::TCloseAction& action) override;
  void FormCloseQuery(bool& canClose) override;
  void SizeMessage(platform::forms::TWindowState state) override;

  bool HasControls() const { return Label1 != nullptr; }
  // Nothing is shown or changed: progress windows are off, or the controls are freed.
  bool Off() const { return ProgressWindowsOff || !HasControls(); }
  // Visible, or being shown.
  bool Up() const { return Visible() || Showing(); }
  void PlaceCancel(bool showSkip);
  // The client area reaches 5 px beyond the status text.
  void GrowAroundStatusText();
  // Shows the window, disabling the active form meanwhile.
  void ShowAsOwnerOfActiveForm();
  // Enables the owner form again when it was enabled before (and pumps once when asked);
  // a failing owner form must not keep the progress window up.
  void ReleaseOwnerForm(bool pump) noexcept;
};

// The operations on a window that may be missing (a thread's ThreadProgress): starting on
// no window starts this thread's window (text mode then without Cancel, Skip or caption);
// the others do nothing without a window.
void StartBar(TFProgress* window, int maximum, bool showCancel, bool pumpMessages, bool showSkip);
void StartText(TFProgress* window, const WideString& text, bool showCancel,
               const WideString& caption, bool showSkip);
void Finish(TFProgress* window, bool force);
void CloseAndWait(TFProgress* window, bool freeWindow);
bool IsActive(const TFProgress* window);

// This thread's window; created on the main thread when missing. Other threads get their
// ThreadProgress (raises "FProgress called in thread" under a debugger unless allowed).
TFProgress* FProgress();

// What the list-building window needs of the profile whose lists it builds.
class ListBuildingProfile {
 public:
  virtual void SetCancelRequest() = 0;
  // Aborts the traversers of both sides and of every copier.
  virtual void Abort() = 0;
  virtual void ClearTransferInProgress() = 0;

 protected:
  ~ListBuildingProfile() = default;
};

class TFListProgress : public TFProgress {
 public:
  TFListProgress();

  // The captions and values of the rows, as the list builder fills them.
  TLabel lbServerCaption{this}, lbServer{this};
  TLabel lbPathCaption{this}, lbPath{this};
  TLabel lbFileCaption{this}, lbFile{this};
  TLabel lbEntriesFoundCaption{this}, lbEntriesFound{this};
  TLabel lbFilteredCaption{this}, lbFiltered{this};
  TLabel lbEntriesAddedCaption{this}, lbEntriesAdded{this};
  TLabel lbParsedCaption{this}, lbParsed{this};
  TLabel lbParsingFoundFilesCaption{this}, lbParsingFoundFiles{this};
  TLabel lbParsingFoundFoldersCaption{this}, lbParsingFoundFolders{this};
  TLabel lbFilesToParseCaption{this}, lbFilesToParse{this};
  TLabel lbDownloadedCaption{this}, lbDownloaded{this};
  TLabel lbLocalUsedCaption{this}, lbLocalUsed{this};
  TLabel lbMissingCaption{this}, lbMissing{this};
  TCheckBox cbParseDefaultPages{this};
  TCheckBox cbParseAllPages{this};

  // The profile whose lists are built; set by the list builder.
  ListBuildingProfile* Profile = nullptr;

 protected:
  void CancelButtonClick() override;
  void FormCreate() override;
  void FormShow() override;
  void FormResize() override;
};

// This thread's window when it is a list-building window, else nullptr.
TFListProgress* FListProgress();

}  // namespace ui
