// The presenter: what a person would see of warnings, questions and windows. One presenter
// serves the process; the default one is unattended, tests install a scripted one.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/win/Types.h"

namespace platform::forms {

using platform::win::WideString;

// The answers of message boxes and modal windows, numbered as the system numbers them.
enum TModalResult : int {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
};

enum class MessageIcon { None, Warning, Information, Question, Error };
enum class MessageButtons { OK, OKCancel, YesNo, YesNoCancel };

struct MessageBoxRequest {
  WideString Text;
  WideString Caption;
  MessageIcon Icon = MessageIcon::None;
  MessageButtons Buttons = MessageButtons::OK;
  // The answer the caller takes when nobody is there to give one.
  TModalResult DefaultAnswer = mrOk;
};

// A line of text to type in; masked for a password or pass phrase.
struct TextInputRequest {
  WideString Prompt;
  int MaxLength = 0;
  bool Masked = false;
};

// What a presenter sees of a window; the form model implements it.
class PresentedWindow {
 public:
  // The window's class or object name, e.g. "TFDecision".
  virtual WideString WindowName() const = 0;
  virtual WideString WindowCaption() const = 0;
  // True when the window closes by itself, e.g. through its own count-down timer.
  virtual bool ClosesByItself() const = 0;
  // Closes the window with the answer it gives when nobody chooses.
  virtual void CloseWithDefault() = 0;

 protected:
  ~PresentedWindow() = default;
};

// Called on the main thread only.
class Presenter {
 public:
  virtual ~Presenter() = default;

  // True when someone (a person, or a test's script) sees what is shown.
  virtual bool Attended() const = 0;
  // Shows a message box and returns the button chosen.
  virtual TModalResult MessageBox(const MessageBoxRequest& request) = 0;
  // A window became visible or hidden.
  virtual void WindowShown(PresentedWindow& window) = 0;
  virtual void WindowHidden(PresentedWindow& window) = 0;
  // A modal window is about to run its loop; the presenter may act on it at once (click,
  // close). The loop then runs until the window is closed.
  virtual void ModalStarted(PresentedWindow& window) = 0;
  // Opens a link as the desktop's "open" verb does (a person clicked it).
  virtual void OpenLink(const WideString& link) = 0;
  // Asks for a line of text; empty when nobody types one. A presenter that cannot ask
  // answers nothing.
  virtual WideString InputText(const TextInputRequest&) { return {}; }
};

// Nobody is watching: nothing is shown, every message box takes its default answer at
// once, a modal window closes with its default, and one with its own count-down is left
// to run it.
class UnattendedPresenter : public Presenter {
 public:
  bool Attended() const override { return false; }
  TModalResult MessageBox(const MessageBoxRequest& request) override;
  void WindowShown(PresentedWindow&) override {}
  void WindowHidden(PresentedWindow&) override {}
  void ModalStarted(PresentedWindow& window) override;
  void OpenLink(const WideString&) override {}
};

// For tests: records everything shown, answers message boxes from a queue of answers and
// acts on modal windows from a queue of actions; when a queue is empty it behaves as the
// unattended presenter.
class ScriptedPresenter : public Presenter {
 public:
  enum class EventKind {
    MessageBox,
    WindowShown,
    WindowHidden,
    ModalStarted,
    LinkOpened,
    TextAsked
  };
  struct Event {
    EventKind Kind;
    WideString Caption;
    // The message text, the window's name, or the link.
    WideString Text;
    MessageIcon Icon = MessageIcon::None;
  };
  using WindowAction = std::function<void(PresentedWindow&)>;

  void AnswerNext(TModalResult answer);
  void TypeNext(WideString text);
  void ActOnNextModal(WindowAction action);
  std::vector<Event> Events() const;

  bool Attended() const override { return true; }
  TModalResult MessageBox(const MessageBoxRequest& request) override;
  void WindowShown(PresentedWindow& window) override;
  void WindowHidden(PresentedWindow& window) override;
  void ModalStarted(PresentedWindow& window) override;
  void OpenLink(const WideString& link) override;
  WideString InputText(const TextInputRequest& request) override;

 private:
  void Record(Event event);

  mutable std::mutex lock_;
  std::vector<Event> events_;
  std::deque<TModalResult> answers_;
  std::deque<WideString> typed_;
  std::deque<WindowAction> actions_;
  UnattendedPresenter unattended_;
};

// The process's presenter (main thread).
Presenter& CurrentPresenter();
// Whether the process's presenter is attended; any thread.
bool PresenterAttended();
// Asks the process's presenter again whether it is attended, for one whose watchers come and
// go (a web page opened or closed). Main thread.
void RefreshPresenterAttended();

// Installs a presenter for a scope (start-up, tests) and restores the previous one.
class PresenterScope {
 public:
  explicit PresenterScope(Presenter& presenter);
  ~PresenterScope();
  PresenterScope(const PresenterScope&) = delete;
  PresenterScope& operator=(const PresenterScope&) = delete;

 private:
  Presenter* previous_;
  bool previousAttended_;
};

}  // namespace platform::forms
