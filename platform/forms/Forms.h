// Forms as plain state: caption, visibility, bounds, border, modal result and the handlers
// of creation, showing, hiding and closing. A modal show runs a nested main loop.
#pragma once

#include <cstdint>

#include "platform/forms/Controls.h"
#include "platform/forms/Presenter.h"
#include "platform/win/Exception.h"

namespace platform::forms {

class EInvalidOperation : public platform::win::Exception {
 public:
  using Exception::Exception;
};

enum class TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog };
enum TBorderIcon : std::uint8_t { biSystemMenu = 1, biMinimize = 2, biMaximize = 4 };
enum class TPosition { poDesigned, poScreenCenter, poMainFormCenter };
enum class TWindowState { wsNormal, wsMinimized, wsMaximized };
enum class TCloseAction { caNone, caHide, caMinimize };

// Main thread only. A form's controls are its members, built by its constructor as the
// design places them; the application object that creates it runs AfterConstruction.
class TForm : public TWinControl, public PresentedWindow {
 public:
  explicit TForm(WideString name);
  ~TForm() override;

  WideString WindowName() const override { return Name; }
  WideString WindowCaption() const override { return Caption(); }
  bool ClosesByItself() const override { return false; }
  // Clicks the default button, else the Cancel button, else answers Cancel.
  void CloseWithDefault() override;

  TFormBorderStyle BorderStyle = TFormBorderStyle::bsSizeable;
  std::uint8_t BorderIcons = biSystemMenu | biMinimize | biMaximize;
  TPosition Position = TPosition::poDesigned;

  int ClientWidth() const override;
  int ClientHeight() const override;
  void SetClientWidth(int width) override;
  void SetClientHeight(int height) override;
  void SetBounds(int left, int top, int width, int height) override;

  // True while the form's show handler runs.
  bool Showing() const { return showing_; }
  bool Modal() const { return modal_; }
  TWindowState WindowState() const { return windowState_; }
  // Changes the state through the window system's size message.
  void SetWindowState(TWindowState state) { SizeMessage(state); }
  int ModalResult() const { return modalResult_; }
  void SetModalResult(int result) { modalResult_ = result; }
  TWinControl* ActiveControl() const { return activeControl_.get(); }
  void FocusControl(TWinControl* control);

  void Show();
  void Hide();
  // A modal form answers Cancel; any other asks its close query and runs its close handler.
  void Close();
  // Shows the form and runs the main loop until a modal result closes it (or the
  // application terminates: Cancel). The presenter may act on it first.
  virtual int ShowModal();
  // Activates the form (it becomes the screen's active form).
  void BringToFront();
  // Centres the form on another one, or on the screen's work area.
  void CentreOn(const TForm* other);

 protected:
  // The form's events.
  virtual void FormCreate() {}
  virtual void FormShow() {}
  virtual void FormHide() {}
  virtual void FormClose(TCloseAction&) {}
  virtual void FormCloseQuery(bool&) {}
  virtual void FormResize() {}

  // The steps that raise them; base windows extend these.
  virtual void DoCreate() { FormCreate(); }
  virtual void DoShow() { FormShow(); }
  virtual void DoHide() { FormHide(); }
  virtual void DoClose(TCloseAction& action) { FormClose(action); }
  virtual bool CloseQuery();
  // The window system's size message: applies the state.
  virtual void SizeMessage(TWindowState state) { windowState_ = state; }

  void AfterConstruction() override { DoCreate(); }
  void PropertyChanged(TControlChange change) override;

 private:
  TSize NonClientSize() const;
  void ApplyPosition();
  void CloseModal();
  void RunModalLoop();

  bool showing_ = false;
  bool modal_ = false;
  TWindowState windowState_ = TWindowState::wsNormal;
  int modalResult_ = 0;
  TComponentRef<TWinControl> activeControl_;
};

// A module without a window, created and owned as forms are.
class TDataModule : public TComponent {
 public:
  explicit TDataModule(WideString name) { Name = std::move(name); }

 protected:
  virtual void DataModuleCreate() {}
  void AfterConstruction() override { DataModuleCreate(); }
};

}  // namespace platform::forms
