// The two application objects that create, own and free the forms and data modules: one for
// the window (timer) mode and one for the service mode.
#pragma once

#include <exception>
#include <memory>
#include <type_traits>
#include <vector>

#include "platform/forms/Forms.h"

namespace platform::forms {

// The icon of the program in the notification area.
class TTrayIcon : public TComponent {
 public:
  bool Visible = false;
};

// Main thread only.
class TApplication {
 public:
  TApplication() = default;
  virtual ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Creates a T owned by the application. The reference holds it before its creation
  // handlers run; when they raise, the object is freed and the reference cleared.
  template <class T, class Base>
  T& CreateForm(Base*& reference);

  bool Owns(const TComponent& component) const;
  // Frees a component the application owns; false when it owns no such component.
  bool Free(const TComponent& component);
  size_t ComponentCount() const { return components_.size(); }
  // Frees every component, the last created first.
  void DestroyComponents();

  // One pass of the main loop.
  void ProcessMessages();
  void Terminate();
  bool Terminated() const;

 protected:
  virtual void Created(TComponent&) {}

 private:
  TComponent& Adopt(std::unique_ptr<TComponent> component);

  std::vector<std::unique_ptr<TComponent>> components_;
};

class TWindowApplication : public TApplication {
 public:
  // The first form this application created.
  TForm* MainForm() const { return mainForm_.get(); }
  // Hides the program's taskbar window to the notification area. The forms keep their
  // state, so that a form disabled under a progress window is enabled again meanwhile.
  void HideToTray() { hiddenToTray_ = true; }
  bool HiddenToTray() const { return hiddenToTray_; }
  void RestoreFromTray() { hiddenToTray_ = false; }

 protected:
  void Created(TComponent& component) override;

 private:
  TComponentRef<TForm> mainForm_;
  bool hiddenToTray_ = false;
};

class TServiceApplication : public TApplication {};

TWindowApplication& Application();
TServiceApplication& ServiceApplication();
// The window application's main form, or nullptr.
TForm* ApplicationMainForm();

template <class T, class Base>
T& TApplication::CreateForm(Base*& reference) {
  static_assert(std::is_base_of_v<TComponent, T> && std::is_base_of_v<Base, T>);
  auto owned = std::make_unique<T>();
  T& created = *owned;
  Adopt(std::move(owned));
  reference = &created;
  try {
    static_cast<TComponent&>(created).AfterConstruction();
  } catch (...) {  // the half-made form freed, the failure goes on
    reference = nullptr;
    Free(created);
    throw;
  }
  Created(created);
  return created;
}

}  // namespace platform::forms
