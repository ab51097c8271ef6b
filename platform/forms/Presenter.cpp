// The unattended and the scripted presenter, and the process's current one.
#include "platform/forms/Presenter.h"

#include <atomic>

namespace platform::forms {
namespace {

UnattendedPresenter gUnattended;
Presenter* gPresenter = &gUnattended;
// Atomic because other threads may read it through PresenterAttended(), while gPresenter is a
// plain pointer left to the main thread. It caches the presenter's answer, so such a reader makes
// no virtual call into it.
std::atomic<bool> gAttended{false};

}  // namespace

TModalResult UnattendedPresenter::MessageBox(const MessageBoxRequest& request) {
  return request.DefaultAnswer;
}

void UnattendedPresenter::ModalStarted(PresentedWindow& window) {
  if (!window.ClosesByItself()) window.CloseWithDefault();
}

void ScriptedPresenter::AnswerNext(TModalResult answer) {
  std::lock_guard guard(lock_);
  answers_.push_back(answer);
}

void ScriptedPresenter::TypeNext(WideString text) {
  std::lock_guard guard(lock_);
  typed_.push_back(std::move(text));
}

WideString ScriptedPresenter::InputText(const TextInputRequest& request) {
  // Recorded before the lock is taken: Record() locks the same non-recursive mutex, so calling it
  // under the guard would deadlock. MessageBox() keeps the same order.
  Record({EventKind::TextAsked, WideString(), request.Prompt});
  std::lock_guard guard(lock_);
  if (typed_.empty()) return unattended_.InputText(request);
  WideString text = std::move(typed_.front());
  typed_.pop_front();
  return text;
}

void ScriptedPresenter::ActOnNextModal(WindowAction action) {
  std::lock_guard guard(lock_);
  actions_.push_back(std::move(action));
}

std::vector<ScriptedPresenter::Event> ScriptedPresenter::Events() const {
  std::lock_guard guard(lock_);
  return events_;
}

void ScriptedPresenter::Record(Event event) {
  std::lock_guard guard(lock_);
  events_.push_back(std::move(event));
}

TModalResult ScriptedPresenter::MessageBox(const MessageBoxRequest& request) {
  Record({EventKind::MessageBox, request.Caption, request.Text, request.Icon});
  std::lock_guard guard(lock_);
  if (answers_.empty()) return unattended_.MessageBox(request);
  const TModalResult answer = answers_.front();
  answers_.pop_front();
  return answer;
}

void ScriptedPresenter::WindowShown(PresentedWindow& window) {
  Record({EventKind::WindowShown, window.WindowCaption(), window.WindowName()});
}

void ScriptedPresenter::WindowHidden(PresentedWindow& window) {
  Record({EventKind::WindowHidden, window.WindowCaption(), window.WindowName()});
}

void ScriptedPresenter::ModalStarted(PresentedWindow& window) {
  Record({EventKind::ModalStarted, window.WindowCaption(), window.WindowName()});
  // The action is taken out under the lock but run after its release, so it may itself queue
  // answers, read Events() or raise a message box on this presenter without deadlock.
  WindowAction action;
  {
    std::lock_guard guard(lock_);
    if (!actions_.empty()) {
      action = std::move(actions_.front());
      actions_.pop_front();
    }
  }
  // An empty function in the queue is used up like any other entry, and the window then gets the
  // unattended treatment.
  if (action) {
    action(window);
  } else {
    unattended_.ModalStarted(window);
  }
}

void ScriptedPresenter::OpenLink(const WideString& link) {
  Record({EventKind::LinkOpened, u"", link});
}

Presenter& CurrentPresenter() {
  return *gPresenter;
}

bool PresenterAttended() {
  return gAttended;
}

void RefreshPresenterAttended() {
  gAttended = gPresenter->Attended();
}

// The presenter is borrowed and must outlive the scope. Scopes have to end in reverse order of
// their start, since each puts back the pointer it found.
PresenterScope::PresenterScope(Presenter& presenter)
    : previous_(gPresenter), previousAttended_(gAttended) {
  gPresenter = &presenter;
  gAttended = presenter.Attended();
}

PresenterScope::~PresenterScope() {
  gPresenter = previous_;
  // The flag comes back as it was saved; the previous presenter is not asked again until
  // RefreshPresenterAttended() runs.
  gAttended = previousAttended_;
}

}  // namespace platform::forms
