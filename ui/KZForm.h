// The base window of the system: the modal nesting count, stored window positions, and
// CreateAppForm, through which every window and data module is created.
#pragma once

#include <atomic>

#include "platform/forms/Application.h"
#include "platform/win/Types.h"

namespace ui {

using platform::win::AnsiString;
using platform::win::WideString;

// Nesting count of modal dialogs and profile runs; the runs of a thread-runner count on
// their own threads.
extern std::atomic<int> ModalLevel;
// Adds one; a negative count restarts at 1.
void IncModalLevel();
// Subtracts one, never below 0.
void DecModalLevel();

// With these set (the scheduler sets both before any window exists) no stored position is
// read, applied or written.
extern bool DontLoadPositions;
extern bool DontSavePositions;

class tKZForm : public platform::forms::TForm {
 public:
  explicit tKZForm(WideString name);

  // Read and apply the stored position.
  bool RestorePosition = true;
  // Store the position when the window hides or closes.
  bool SavePosition = true;
  // Apply the stored width and height as well.
  bool RestoreSize = true;
  // Apply the stored size even to a window with the dialog border.
  bool SizeDialogs = false;
  // Name the position is stored under; empty: the window's name.
  AnsiString PositionKey;
  AnsiString StoredPosition;
  bool PositionLoaded = false;

  // Counts the modal level around the modal show and enables the window first.
  int ShowModal() override;
  bool IsMinimized() const;
  // Reads the stored position; with placement, decides where the window opens.
  void LoadPosition(bool applyPlacement);

 protected:
  void DoCreate() override;
  void DoShow() override;
  void DoHide() override;
  void DoClose(platform::forms::TCloseAction& action) override;

 private:
  AnsiString PositionValueName() const;
  void ApplyStoredPosition();
  void StorePosition();
};

// Gives a window the input focus.
void FocusForm(platform::forms::TForm& form);

// The application object that owns the system's windows: the service application in
// service mode, else the window application.
platform::forms::TApplication& AppFormOwner();

// Creates a window or data module of class T, owned by AppFormOwner(), into the reference.
template <class T, class Base>
T& CreateAppForm(Base*& reference) {
  return AppFormOwner().CreateForm<T>(reference);
}

// Frees a window made by CreateAppForm (whichever application owns it) and clears the
// reference.
template <class Base>
void FreeAppForm(Base*& reference) {
  if (!reference) return;
  Base* form = reference;
  reference = nullptr;
  if (!platform::forms::ServiceApplication().Free(*form))
    platform::forms::Application().Free(*form);
}

// A window made by CreateAppForm for one scope, freed when the scope ends, also by an
// exception.
template <class T>
class TAppFormScope {
 public:
  TAppFormScope() { CreateAppForm<T>(form_); }
  ~TAppFormScope() { FreeAppForm(form_); }
  TAppFormScope(const TAppFormScope&) = delete;
  TAppFormScope& operator=(const TAppFormScope&) = delete;

  T& operator*() const { return *form_; }
  T* operator->() const { return form_; }

 private:
  T* form_ = nullptr;
};

}  // namespace ui
