// Ownership of forms by the application objects.
#include "platform/forms/Application.h"

#include <algorithm>

#include "platform/forms/MainLoop.h"
#include "platform/forms/Screen.h"

namespace platform::forms {

TApplication::~TApplication() {
  DestroyComponents();
}

TComponent& TApplication::Adopt(std::unique_ptr<TComponent> component) {
  components_.push_back(std::move(component));
  return *components_.back();
}

bool TApplication::Owns(const TComponent& component) const {
  return std::any_of(components_.begin(), components_.end(),
                     [&](const auto& owned) { return owned.get() == &component; });
}

bool TApplication::Free(const TComponent& component) {
  const auto found = std::find_if(components_.begin(), components_.end(),
                                  [&](const auto& owned) { return owned.get() == &component; });
  if (found == components_.end()) return false;
  // Out of the list first: a destructor may look at the application.
  std::unique_ptr<TComponent> freed = std::move(*found);
  components_.erase(found);
  return true;
}

void TApplication::DestroyComponents() {
  while (!components_.empty()) {
    std::unique_ptr<TComponent> last = std::move(components_.back());
    components_.pop_back();
  }
}

void TApplication::ProcessMessages() {
  TheMainLoop().ProcessMessages();
}

void TApplication::Terminate() {
  TheMainLoop().Terminate();
}

bool TApplication::Terminated() const {
  return TheMainLoop().Terminated();
}

void TWindowApplication::Created(TComponent& component) {
  if (!mainForm_) {
    if (auto* form = dynamic_cast<TForm*>(&component)) mainForm_ = form;
  }
}

namespace {

// The screen and the process's main loop are made before the application, so that they
// outlive the forms it frees at the end.
template <class T>
T& ProcessApplication() {
  Screen();
  TheMainLoop();
  static T application;
  return application;
}

}  // namespace

TWindowApplication& Application() {
  return ProcessApplication<TWindowApplication>();
}

TServiceApplication& ServiceApplication() {
  return ProcessApplication<TServiceApplication>();
}

TForm* ApplicationMainForm() {
  return Application().MainForm();
}

}  // namespace platform::forms
