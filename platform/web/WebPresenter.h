// The presenter that draws for a person: the process's open windows, its message boxes and
// the panels the program adds (the scheduler window) as a local web page.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/forms/MainLoop.h"
#include "platform/forms/Presenter.h"
#include "platform/web/PageServer.h"

namespace platform::forms {
class TForm;
}

namespace platform::web {

// A part of the page that is no form, such as the scheduler window. Main thread.
struct PagePanel {
  std::string Name;
  // Its state as a JSON value.
  std::function<std::string()> State;
  // Takes an action the page sent for the panel ("panel" = Name); false: not one of its own.
  std::function<bool(const PageAction&)> Act;
};

// What the program adds to the drawing of one of its own kinds of window (a tree the controls
// cannot show, a window that tells of its changes). Main thread; each part may be empty.
struct WindowView {
  // The window's added state as a JSON value; empty: not its kind of window.
  std::function<std::string(forms::TForm&)> State;
  // Takes an action the page sent for the added part ("view" set); false: not one of its own.
  std::function<bool(forms::TForm&, const PageAction&)> Act;
  // The window is shown: calls `redraw` whenever it changes, for as long as it lives.
  std::function<void(forms::TForm&, std::function<void()> redraw)> Watch;
};

struct WebPresenterOptions {
  int Port = 0;  // 0: a free one
};

// Someone watches while a page is open. A shown form is drawn from its controls (labels, buttons,
// check boxes, edits, lists, progress bars, at their places); a click or an entry on the page
// reaches the control as a person's would, on the main thread. A message box waits for its answer
// from the page. While no page is open, and when the last one has been closed for a few seconds,
// every question takes its default at once, as unattended; a window with its own count-down runs
// it.
class WebPresenter : public forms::Presenter {
 public:
  // Serves the page at once; throws platform::win::Exception when it cannot listen.
  WebPresenter(forms::MainLoop& loop, WebPresenterOptions options);
  ~WebPresenter() override;

  void AddPanel(PagePanel panel);
  void AddWindowView(WindowView view);
  std::string Address() const;
  // Builds the page's state now and sends it when it changed (it is also built every
  // quarter second).
  void Refresh();

  // While a page is open.
  bool Attended() const override;
  forms::TModalResult MessageBox(const forms::MessageBoxRequest& request) override;
  void WindowShown(forms::PresentedWindow& window) override;
  void WindowHidden(forms::PresentedWindow& window) override;
  void ModalStarted(forms::PresentedWindow& window) override;
  void OpenLink(const forms::WideString&) override {}
  // Waits for the page's answer as a message box does; what is typed is never sent back.
  forms::WideString InputText(const forms::TextInputRequest& request) override;

 private:
  struct Question;
  struct State;
  void Ask(Question& question);
  std::shared_ptr<State> state_;
  std::unique_ptr<PageServer> server_;
};

}  // namespace platform::web
