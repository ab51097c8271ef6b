// User interaction from any thread, marshalled to the main thread for TKZThread workers.
#include "ui/UserIO.h"

#include <mutex>

#include "base/KZThreads.h"
#include "base/LocalisableTexts.h"
#include "base/MainThread.h"
#include "base/RemoteUrls.h"
#include "base/ThreadRunLog.h"
#include "base/UserHooks.h"
#include "platform/forms/Presenter.h"
#include "platform/forms/Screen.h"
#include "platform/win/Text.h"
#include "platform/win/Threads.h"
#include "ui/Decision.h"

namespace ui {

std::atomic<bool> NoUserInterface{true};
thread_local bool AutoAnswer = false;
thread_local bool UserCancelled = false;
// The address of a function is a constant, so this is set before the dynamic initialisers run, and
// gInstallUserHooks below can't have its choice of routine overwritten. Until a dialog is
// installed, questions get their default.
std::atomic<TDecisionRoutine> DecisionRoutine{UserDecisionDirect};

namespace {

using platform::forms::MessageIcon;

// Serialises the workers that hand a warning to the main thread.
std::mutex gUserIOLock;

void ShowMessageBox(const WideString& text, MessageIcon icon) {
  platform::forms::CurrentPresenter().MessageBox({text, base::sHinweis(), icon});
}

// A question is asked with the normal cursor; an hourglass comes back afterwards.
class NormalCursorScope {
 public:
  // Notes whether the hourglass was on and acts only then; another cursor is neither changed nor
  // put back. The destructor also restores it when the question ends by an exception.
  NormalCursorScope()
      : hourglass_(platform::forms::Screen().Cursor == platform::forms::crHourGlass) {
    if (hourglass_) platform::forms::Screen().Cursor = platform::forms::crDefault;
  }
  ~NormalCursorScope() {
    if (hourglass_) platform::forms::Screen().Cursor = platform::forms::crHourGlass;
  }
  NormalCursorScope(const NormalCursorScope&) = delete;
  NormalCursorScope& operator=(const NormalCursorScope&) = delete;

 private:
  bool hourglass_;
};

// Two separate reasons for showing nothing: the program's own switch, or a presenter with nobody
// attending.
bool Silent() {
  return NoUserInterface || !platform::forms::PresenterAttended();
}

// The units' initialisation: base-level warnings and questions come here, and questions on
// the main thread go to the decision dialog.
struct InstallUserHooks {
  // Runs during static initialisation, through the gInstallUserHooks object below, so the hooks
  // need no call from elsewhere.
  InstallUserHooks() {
    InstallDecisionBox();
    auto& volumeQuestion = base::InstalledVolumeQuestionHooks();
    volumeQuestion.DecisionBox = DecisionBox;
    // AutoAnswer is thread-local, so its address is taken inside the lambda, at the time of the
    // call: the asking thread gets its own flag. An address stored here would be that of the
    // initialising thread.
    volumeQuestion.AutoAnswer = [] { return &AutoAnswer; };
    base::InstalledUserHooks().Warning = [](const WideString& text) { ESCWarningW(text); };
    base::InstalledUserHooks().Confirm = [](const WideString& question, bool defaultAnswer) {
      // Questions from the base level offer no Cancel, and this form passes a time-out of 0.
      return UserDecision(platform::win::WideToAnsi(question), defaultAnswer, false, true, 0);
    };
    base::InstalledUserHooks().ConfirmWithin = [](const WideString& question, bool defaultAnswer,
                                                  int timeoutSeconds) {
      return UserDecision(platform::win::WideToAnsi(question), defaultAnswer, false, true,
                          timeoutSeconds);
    };
  }
} gInstallUserHooks;

}  // namespace

// Takes one of four ways: silent, shown directly on the main thread, handed over by a TKZThread
// worker, or, on any other thread, an exception under a debugger and a run log line otherwise.
bool ESCWarningW(const WideString& text) {
  if (Silent()) return true;
  if (base::IsMainThread()) {
    ShowMessageBox(text, MessageIcon::Warning);
  } else if (base::TKZThread* worker = base::CurrentKZThread()) {
    // Held until the main thread has shown the box, so workers' warnings queue up one at a time.
    // The main thread takes the branch above without this lock, so it can't block on a waiting
    // worker. An exception from Synchronize releases the lock too.
    std::lock_guard guard(gUserIOLock);
    // The reference to text stays valid because the worker waits here. The inner call runs on the
    // main thread, tests Silent again and then shows the box.
    base::TKZThread::Synchronize(worker, [&text] { ESCWarningW(text); });
  } else if (platform::win::IsDebuggerPresent()) {
    throw platform::win::Exception("ESCWarningW from thread");
  } else {
    // Nobody can show it from this thread; the run log keeps it.
    base::RunLogLineW(u"Warning: " + text);
  }
  return true;
}

bool ESCWarning(const AnsiString& text, bool information) {
  if (Silent()) return true;
  // ESCWarningW has no information flag, so a note from another thread appears with the warning
  // icon.
  if (!base::IsMainThread()) return ESCWarningW(platform::win::AnsiToWide(text));
  ShowMessageBox(platform::win::AnsiToWide(text),
                 information ? MessageIcon::Information : MessageIcon::Warning);
  return true;
}

bool UserDecision(const AnsiString& question, bool defaultAnswer, bool allowCancel, bool unused,
                  int timeoutSeconds) {
  // The decision routine is for the main thread only. Other threads get the default at once, and
  // it is their own UserCancelled that is cleared.
  if (!base::IsMainThread()) {
    return UserDecisionDirectW(platform::win::AnsiToWide(question), defaultAnswer, allowCancel,
                               unused, timeoutSeconds);
  }
  NormalCursorScope normalCursor;
  return DecisionRoutine.load()(question, defaultAnswer, allowCancel, timeoutSeconds);
}

bool UserDecisionW(const WideString& question, bool defaultAnswer, bool allowCancel, bool unused,
                   int timeoutSeconds) {
  return UserDecisionDirectW(question, defaultAnswer, allowCancel, unused, timeoutSeconds);
}

bool UserDecisionDirect(const AnsiString& /*question*/, bool defaultAnswer, bool /*allowCancel*/,
                        int /*timeoutSeconds*/) {
  // Without this, a Cancel from an earlier question on this thread would seem to belong to this
  // one.
  UserCancelled = false;
  return defaultAnswer;
}

bool UserDecisionDirectW(const WideString& /*question*/, bool defaultAnswer, bool /*allowCancel*/,
                         bool /*unused*/, int /*timeoutSeconds*/) {
  UserCancelled = false;
  return defaultAnswer;
}

void UserInputText(const AnsiString& prompt, int maxLength, bool passwordInput,
                   AnsiString& answer) {
  // Cleared before the thread check, so text the caller left in answer can't pass for something
  // the user typed.
  answer.clear();
  if (!base::IsMainThread()) return;
  const platform::forms::TextInputRequest request{platform::win::AnsiToWide(prompt), maxLength,
                                                  passwordInput};
  WideString typed = platform::forms::CurrentPresenter().InputText(request);
  // Holds the limit even if the presenter returns more: with maxLength 3, "YESSIR" becomes "YES".
  // Zero or less means no cut. The limit counts wide characters, before the conversion to ANSI.
  if (maxLength > 0 && typed.size() > std::size_t(maxLength)) typed.resize(std::size_t(maxLength));
  answer = platform::win::WideToAnsi(typed);
}

}  // namespace ui
