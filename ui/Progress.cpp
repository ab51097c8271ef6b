// The per-thread progress windows and the list-building window.
#include "ui/Progress.h"

#include <algorithm>
#include <utility>

#include "base/KZCheckpoints.h"
#include "base/LocalisableTexts.h"
#include "base/MainThread.h"
#include "base/UserHooks.h"
#include "platform/forms/Screen.h"
#include "platform/win/ProcessInfo.h"
#include "platform/win/Text.h"
#include "ui/UserIO.h"

namespace ui {

using platform::forms::TCloseAction;
using platform::forms::TFormBorderStyle;
using platform::forms::TWindowState;

namespace {

void ApplicationPump() {
  platform::forms::Application().ProcessMessages();
}

// True on the main thread; elsewhere the operation is skipped, or refused under a debugger.
bool OnMainThread() {
  if (base::IsMainThread()) return true;
  if (platform::win::IsDebuggerPresent()) throw platform::win::Exception("Not main thread");
  return false;
}

void Pump(int times = 1) {
  for (int i = 0; i < times; ++i) {
    // The routine is loaded once per turn, so replacing it from another thread between the test
    // and the call cannot lead to a null call. A null routine means no pumping. Pumping can run
    // click handlers, so callers must expect the flags to change across it.
    if (const TPumpRoutine pump = PumpRoutine.load()) pump();
  }
}

// Rethrowing is how the type of the stored exception is found again. The handlers below catch
// whatever was stored, so the caller's cleanup goes on.
void TraceIgnored(std::string_view where, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    base::TraceCheckpoint(std::string(where) + ": exception ignored: " + e.what());
  } catch (...) {  // not a std::exception: traced without a text
    base::TraceCheckpoint(std::string(where) + ": exception ignored");
  }
}

std::unique_ptr<TLabel> MakeLabel(TFProgress& form, int left, int top, int width) {
  auto label = std::make_unique<TLabel>(&form);
  label->SetBounds(left, top, width, 13);
  // With accelerators off, an ampersand in a path or status text is shown as it is instead of
  // underlining the next letter.
  label->ShowAccelChar = false;
  return label;
}

std::unique_ptr<TKZButton> MakeButton(TFProgress& form, int left, const WideString& caption) {
  auto button = std::make_unique<TKZButton>(&form);
  button->SetLeft(left);
  button->SetTop(50);
  button->SetWidth(75);
  button->SetHeight(25);
  button->SetCaption(caption);
  return button;
}

}  // namespace

std::atomic<bool> ProgressWindowsOff{false};
std::atomic<bool> ProgressHidden{false};
std::atomic<bool> ProgramClosing{false};
std::atomic<TPumpRoutine> PumpRoutine{ApplicationPump};
std::atomic<platform::forms::TTrayIcon*> TrayIcon{nullptr};
std::atomic<TFProgress*> LastProgressWindow{nullptr};

// Other threads cannot see these three; what they share goes through the atomics above.
thread_local TFProgress* ThreadProgress = nullptr;
thread_local bool ProgressDestroyed = false;
thread_local bool ProgressFromWorkerAllowed = false;

namespace {

// The units' initialisation: the base library's copy progress shows in the
// calling thread's window.
struct InstallProgressHooks {
  // Runs during static initialisation. The hooks capture nothing and look up ThreadProgress at
  // each call, so they follow the calling thread's window as it is created and destroyed.
  InstallProgressHooks() {
    auto& hooks = base::InstalledUserHooks();
    hooks.ProgressWindowUp = [] {
      const TFProgress* window = ThreadProgress;
      return window && window->Visible();
    };
    hooks.SetProgressFileLine = [](const WideString& text) {
      TFProgress* window = ThreadProgress;
      // The label is gone after FreeControls, while the window itself may still exist.
      if (!window || !window->lbSubtitle) return;
      window->lbSubtitle->SetCaption(text);
      window->lbSubtitle->SetVisible(!text.empty());
    };
    hooks.ProgressCancelPressed = [] {
      const TFProgress* window = ThreadProgress;
      return window && window->Cancelled.load();
    };
    hooks.PumpProgressMessages = [] {
      if (const TPumpRoutine pump = PumpRoutine.load()) pump();
    };
  }
} gInstallProgressHooks;

}  // namespace

TFProgress::TFProgress() : tKZForm(u"FProgress") {
  BorderStyle = TFormBorderStyle::bsDialog;
  BorderIcons = platform::forms::biSystemMenu;
  Position = platform::forms::TPosition::poMainFormCenter;
  SetClientWidth(380);
  SetClientHeight(81);
  Label1 = MakeLabel(*this, 10, 12, 360);
  ProgressBar1 = std::make_unique<TProgressBar>(this);
  // The bar lies on the same spot as Label1; StartBar and StartText each show one and hide the
  // other.
  ProgressBar1->SetBounds(10, 12, 360, 17);
  ProgressBar1->Smooth = true;
  lbSubtitle = MakeLabel(*this, 10, 33, 360);
  lbSubtitle->Anchors = platform::forms::akLeft | platform::forms::akBottom;
  btSkip = MakeButton(*this, 105, base::txtSkip());
  btSkip->OnClick = [this] { btSkipClick(); };
  CancelButton = MakeButton(*this, 196, base::txtCancel());
  CancelButton->Cancel = true;
  CancelButton->OnClick = [this] { CancelButtonClick(); };
}

// Setting the flag keeps later starts on this thread from silently making a new window; clearing
// the pointer lets FProgress make one.
TFProgress::~TFProgress() {
  ProgressDestroyed = true;
  ThreadProgress = nullptr;
  TFProgress* self = this;
  // Cleared only if it still names this window, so a window created later stays registered. The
  // local copy is needed because a failed exchange overwrites its expected value.
  LastProgressWindow.compare_exchange_strong(self, nullptr);
}

void TFProgress::FormCreate() {
  LastProgressWindow = this;
  FitHeight = true;
  RestoreSize = false;
  SetCaption(base::txtProgress());
}

void TFProgress::FormShow() {
  // Minimising is offered only with a tray icon, as SizeMessage then sends the application to the
  // tray.
  if (TrayIcon.load()) {
    BorderIcons |= platform::forms::biMinimize;
    BorderStyle = TFormBorderStyle::bsSingle;
  }
  if (HasControls()) Label1->SetWidth(ClientWidth() - Label1->Left());
}

void TFProgress::FormClose(TCloseAction&) {
  if (ProgressWindowsOff || !Visible()) return;
  ReleaseOwnerForm(false);
}

// While visible, the window refuses to close, so the user's way out is Cancel and the code's way
// is Finish, which hides it.
void TFProgress::FormCloseQuery(bool& canClose) {
  canClose = !Visible() || ProgressWindowsOff;
}

void TFProgress::SizeMessage(TWindowState state) {
  if (ProgressWindowsOff) return;
  if (state == TWindowState::wsMinimized && TrayIcon.load()) {
    platform::forms::Application().HideToTray();
  }
  tKZForm::SizeMessage(state);
}

// Only raises a flag. The work stops when it next reads the flag or gets false from SetPosition.
void TFProgress::CancelButtonClick() {
  Cancelled = true;
}

void TFProgress::btSkipClick() {
  Skipped = true;
}

// Next to Skip, Cancel starts at 105 + 75 + 16 = 196, its place from the constructor. Alone it is
// centred, at (380 - 75) / 2 = 152 in the initial width, unless it is anchored to the right, where
// its place is kept.
void TFProgress::PlaceCancel(bool showSkip) {
  if (showSkip) {
    CancelButton->SetLeft(btSkip->Left() + btSkip->Width() + 16);
  } else if (!(CancelButton->Anchors & platform::forms::akRight)) {
    CancelButton->SetLeft((ClientWidth() - CancelButton->Width()) / 2);
  }
}

void TFProgress::ReleaseOwnerForm(bool pump) noexcept {
  try {
    platform::forms::TForm* owner = OwnerForm.get();
    // A form that was already disabled before the window came up stays disabled.
    if (owner && owner->Visible() && OwnerWasEnabled) {
      owner->SetEnabled(true);
      if (pump) platform::forms::Application().ProcessMessages();
    }
  } catch (...) {  // noexcept: the window goes away all the same
    TraceIgnored("Enabling the form under the progress window", std::current_exception());
  }
  // Forgotten on failure too, so a second release finds no owner and does nothing.
  OwnerForm = nullptr;
}

void TFProgress::StartBar(int maximum, bool showCancel, bool pumpMessages, bool showSkip) {
  if (!OnMainThread() || ProgressDestroyed || Off()) return;
  // A start while the program is closing begins cancelled, so the first SetPosition already tells
  // the caller to stop.
  Cancelled = ProgramClosing.load();
  Skipped = false;
  SetCaption(base::txtProgress());
  Max = maximum;
  ProgressBar1->SetRange(0, Max);
  ProgressBar1->SetPosition(0);
  ProgressBar1->SetVisible(true);
  Label1->SetVisible(false);
  btSkip->SetVisible(showSkip);
  PlaceCancel(showSkip);
  CancelButton->SetVisible(showCancel);
  if (FitHeight) {
    // With a button the height is 50 + 25 + 6 = 81; without one it ends above the buttons, at 50 -
    // 3 = 47.
    SetClientHeight(showCancel || showSkip ? CancelButton->Top() + CancelButton->Height() + 6
                                           : CancelButton->Top() - 3);
  }
  if (pumpMessages) Pump();
  ++Count;
  // A nested start finds the window up and only adds a level. With ProgressHidden set, the level
  // and the bar are still kept, so Finish stays balanced.
  if (!ProgressHidden && !Up()) {
    // The window must not become its own owner, or it would disable itself.
    if (platform::forms::Screen().ActiveForm() == this) {
      SetVisible(true);
    } else {
      OwnerForm = platform::forms::Screen().ActiveForm();
      ShowWithOwnerDisabled();
    }
  }
  if (pumpMessages) Pump(5);
}

void TFProgress::StartText(const WideString& text, bool showCancel, const WideString& caption,
                           bool showSkip) {
  if (!OnMainThread() || ProgressDestroyed) return;
  // Both flags are set before the check for switched-off windows, so they start fresh even when
  // nothing can be shown.
  Cancelled = ProgramClosing.load();
  Skipped = false;
  if (Off()) return;
  if (!caption.empty()) SetCaption(caption);
  Max = 1;
  ProgressBar1->SetVisible(false);
  Label1->SetVisible(true);
  Label1->SetCaption(text);
  lbSubtitle->SetCaption(u"");
  lbSubtitle->SetVisible(false);
  btSkip->SetVisible(showSkip);
  PlaceCancel(showSkip);
  CancelButton->SetVisible(showCancel);
  SetClientHeight(showCancel ? CancelButton->Top() + CancelButton->Height() + 6
                             : CancelButton->Top() - 3);
  if (!ProgressHidden) GrowAroundStatusText();
  ++Count;
  if (!Up()) ShowAsOwnerOfActiveForm();
  Pump(5);
}

// Only ever enlarges the client area. A label 400 wide at left 10 asks for 415, which replaces
// 380; a short text leaves the size alone.
void TFProgress::GrowAroundStatusText() {
  SetClientWidth(std::max(ClientWidth(), Label1->Left() + Label1->Width() + 5));
  SetClientHeight(std::max(ClientHeight(), Label1->Top() + Label1->Height() + 5));
}

void TFProgress::ShowAsOwnerOfActiveForm() {
  // Pumping comes before the active form is read, since handled messages can change which form is
  // active.
  Pump();
  OwnerForm = nullptr;
  if (ProgressHidden) return;
  platform::forms::TForm* active = platform::forms::Screen().ActiveForm();
  if (active && active != this) {
    OwnerForm = active;
    // The state must be saved before disabling; read afterwards it would be false, and
    // ReleaseOwnerForm would leave the form disabled.
    OwnerWasEnabled = active->Enabled();
    active->SetEnabled(false);
  }
  Show();
}

void TFProgress::UpdateText(const WideString& text, bool showCancel, const WideString& caption) {
  if (!OnMainThread() || Off()) return;
  // With ProgressHidden set the window is never visible. Without that test each update would go to
  // StartText and add a level that no Finish matches.
  if (Visible() || ProgressHidden) {
    Label1->SetCaption(text);
  } else {
    StartText(text, showCancel, caption, false);
  }
  Pump(10);
}

bool TFProgress::SetPosition(int position) {
  // Workers get the answer from the atomics alone, without touching a control.
  if (!OnMainThread()) return !(Cancelled || ProgramClosing);
  if (Off()) return true;
  if (!ProgressHidden && !Up() && platform::forms::Screen().ActiveForm() != this) Show();
  ProgressBar1->SetMin(0);
  // A position beyond Max leaves the bar's maximum as it was, and a negative one leaves the bar's
  // position, so a call with -1 just pumps and asks whether to go on.
  if (Max >= position) ProgressBar1->SetMax(Max);
  if (position >= 0) ProgressBar1->SetPosition(position);
  Pump();
  // Read after pumping, so a Cancel click handled just now already counts.
  return !(Cancelled || ProgramClosing);
}

void TFProgress::SetCancelCaption(const AnsiString& caption) {
  if (!OnMainThread() || Off()) return;
  CancelButton->SetCaption(platform::win::AnsiToWide(caption));
}

// After two starts the first unforced call lowers Count from 2 to 1 and the window stays; the
// second reaches 0 and hides it. Surplus calls stop at 0. Forcing hides at any depth but still
// takes off one level only.
void TFProgress::Finish(bool force) {
  if (!OnMainThread() || Off()) return;
  if (Count > 0) --Count;
  if (ProgressDestroyed || (!force && Count > 0)) return;
  if (!Visible() || Showing()) return;
  // The owner is enabled before hiding. If it were still disabled when the active window
  // disappears, Windows could activate another application's window instead.
  ReleaseOwnerForm(true);
  Hide();
}

void TFProgress::CloseAndWait(bool freeWindow) {
  if (!OnMainThread() || Off()) return;
  try {
    Pump();
    // Finish takes off one level, so setting 1 drops all nested levels and leaves 0.
    Count = 1;
    Finish(true);
    // The wait is bounded: after 1001 rounds it goes on even if the window is still visible.
    for (int i = 0; i < 1001 && Visible(); ++i) Pump();
  } catch (...) {  // the window is freed all the same
    TraceIgnored("Closing the progress window", std::current_exception());
  }
  // This may free the window itself: nothing of it is touched afterwards.
  if (freeWindow) FreeAppForm(ThreadProgress);
}

bool TFProgress::IsActive() const {
  return OnMainThread() && Count >= 1 && !ProgressWindowsOff;
}

void TFProgress::ShowWithOwnerDisabled() {
  if (!OnMainThread() || Up() || ProgressWindowsOff) return;
  if (platform::forms::TForm* owner = OwnerForm.get()) {
    OwnerWasEnabled = owner->Enabled();
    owner->SetEnabled(false);
  }
  Show();
}

// Without Label1, Off() is true, so the operations that would touch a control return first. Code
// that uses the controls elsewhere has to test HasControls itself.
void TFProgress::FreeControls() {
  if (!OnMainThread()) return;
  Label1.reset();
  lbSubtitle.reset();
  btSkip.reset();
  ProgressBar1.reset();
  CancelButton.reset();
}

void StartBar(TFProgress* window, int maximum, bool showCancel, bool pumpMessages, bool showSkip) {
  // Checked before FProgress is called, because that would clear the flag and create a new window
  // after the old one was destroyed.
  if (ProgressDestroyed) return;
  if (!window) window = FProgress();
  if (window) window->StartBar(maximum, showCancel, pumpMessages, showSkip);
}

void StartText(TFProgress* window, const WideString& text, bool showCancel,
               const WideString& caption, bool showSkip) {
  if (ProgressDestroyed) return;
  if (window) {
    window->StartText(text, showCancel, caption, showSkip);
  } else if (TFProgress* created = FProgress()) {
    created->StartText(text, false, u"", false);
  }
}

void Finish(TFProgress* window, bool force) {
  if (window) window->Finish(force);
}

void CloseAndWait(TFProgress* window, bool freeWindow) {
  if (window) window->CloseAndWait(freeWindow);
}

bool IsActive(const TFProgress* window) {
  return window && window->IsActive();
}

TFProgress* FProgress() {
  if (!base::IsMainThread()) {
    if (!ProgressFromWorkerAllowed && platform::win::IsDebuggerPresent()) {
      throw platform::win::Exception("FProgress called in thread");
    }
    // Null for a worker that has not been given a window; workers never create one.
    return ThreadProgress;
  }
  if (!ThreadProgress) {
    // Creating a window lifts the block that the destructor of the previous one put on starts.
    ProgressDestroyed = false;
    CreateAppForm<TFProgress>(ThreadProgress);
  }
  return ThreadProgress;
}

namespace {

constexpr int kRowHeight = 16;
constexpr int kValueLeft = 160;

// Rows are 16 apart from top 10, so row 12, the last, begins at 202 and ends at 215, within the
// unscaled client height of 223 that FormShow sets.
void PlaceRow(TLabel& caption, TLabel& value, int row, const WideString& text, bool visible) {
  const int top = 10 + row * kRowHeight;
  caption.SetBounds(10, top, 140, 13);
  caption.SetCaption(text);
  value.SetBounds(kValueLeft, top, 300, 13);
  value.ShowAccelChar = false;
  caption.SetVisible(visible);
  value.SetVisible(visible);
}

}  // namespace

TFListProgress::TFListProgress() {
  Name = u"FListProgress";
  PlaceRow(lbServerCaption, lbServer, 0, u"Server:", false);
  PlaceRow(lbPathCaption, lbPath, 1, u"Path:", true);
  PlaceRow(lbFileCaption, lbFile, 2, u"File:", false);
  PlaceRow(lbEntriesFoundCaption, lbEntriesFound, 3, u"Folders and files found:", true);
  PlaceRow(lbFilteredCaption, lbFiltered, 4, u"Filtered (ignored):", true);
  PlaceRow(lbEntriesAddedCaption, lbEntriesAdded, 5, u"Added to file list:", true);
  PlaceRow(lbParsedCaption, lbParsed, 6, u"Parsed files:", false);
  PlaceRow(lbParsingFoundFilesCaption, lbParsingFoundFiles, 7, u"Files found by parsing:", false);
  PlaceRow(lbParsingFoundFoldersCaption, lbParsingFoundFolders, 8, u"Folders found by parsing:",
           false);
  PlaceRow(lbFilesToParseCaption, lbFilesToParse, 9, u"Remaining files to parse:", false);
  PlaceRow(lbDownloadedCaption, lbDownloaded, 10, u"Downloaded files:", false);
  PlaceRow(lbLocalUsedCaption, lbLocalUsed, 11, u"Parsed from local copy:", false);
  PlaceRow(lbMissingCaption, lbMissing, 12, u"Missing files:", true);
  for (auto [box, caption] : {std::pair{&cbParseDefaultPages, u"Parse Default (Index) Pages"},
                              std::pair{&cbParseAllPages, u"Parse All Pages"}}) {
    box->SetCaption(caption);
    box->SetChecked(true);
    box->SetVisible(false);
  }
  Label1->SetCaption(u"Status");
}

void TFListProgress::FormCreate() {
  // The base goes first because it sets the caption and FitHeight, both replaced below.
  TFProgress::FormCreate();
  // The status text takes row 2, at top 42, where the File labels are hidden, since its usual
  // place would cover the first row.
  Label1->SetBounds(lbFileCaption.Left(), lbFileCaption.Top(), Label1->Width(), Label1->Height());
  Name = u"FListProgress";
  SetCaption(u"Progress Building File Lists");
  // Keeps StartBar from shrinking the window to the height of a plain progress window, which would
  // cut off the rows.
  FitHeight = false;
}

void TFListProgress::FormShow() {
  TFProgress::FormShow();
  // Emptied at each showing, so counts of an earlier list do not appear before the builder fills
  // in new ones.
  lbEntriesFound.SetCaption(u"");
  lbFiltered.SetCaption(u"");
  lbEntriesAdded.SetCaption(u"");
  const auto& screen = platform::forms::Screen();
  SetClientWidth(screen.Scaled(477));
  SetClientHeight(screen.Scaled(223));
}

// Keeps both buttons 30 scaled units above the bottom edge: at height 223 without scaling their
// top is 193. The controls may already have been freed when a resize arrives.
void TFListProgress::FormResize() {
  if (!HasControls()) return;
  const int top = ClientHeight() - platform::forms::Screen().Scaled(30);
  btSkip->SetTop(top);
  CancelButton->SetTop(top);
}

void TFListProgress::CancelButtonClick() {
  TFProgress::CancelButtonClick();
  // Lasts to the end of the method, so it covers the calls on the profile below.
  AutoAnswerScope userMayBeAsked(false);
  // The base method has just raised Cancelled. Profile is null until the list builder sets it, and
  // then a click only raises the flag.
  if (Cancelled && Profile) {
    Profile->SetCancelRequest();
    Profile->Abort();
    Profile->ClearTransferInProgress();
  }
}

TFListProgress* FListProgress() {
  // The cast gives null both for no window and for a plain progress window. Unlike FProgress, this
  // never creates one.
  return dynamic_cast<TFListProgress*>(ThreadProgress);
}

}  // namespace ui
