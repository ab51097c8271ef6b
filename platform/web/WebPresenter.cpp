// The web presenter: the page's state built from the forms on the main thread, the page's
// actions applied there.
#include "platform/web/WebPresenter.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "platform/forms/Forms.h"
#include "platform/web/Json.h"
#include "platform/win/Text.h"

namespace platform::web {

namespace forms = platform::forms;

namespace {

using forms::Milliseconds;

constexpr win::Cardinal kRefreshEvery = 250;
// A window that changes often (a run's progress) redraws at most this often.
constexpr Milliseconds kRedrawEvery{100};
// A page that reloads is gone for a moment; questions wait that long for it to come back.
constexpr Milliseconds kNoWatcherGrace{5000};
// A typed answer to a question that sets no limit is at most this long.
constexpr size_t kMostTypedCharacters = 1024;

std::string Utf8(const forms::WideString& text) {
  return win::WideToUtf8(text);
}

// `json` goes in as it is, so the caller gives finished JSON: Field("w", "40") gives "w":40, while
// a text has to pass through JsonText first.
std::string Field(const char* name, const std::string& json) {
  return JsonText(name) + ":" + json;
}

std::string Number(long long value) {
  return std::to_string(value);
}

std::string Flag(bool value) {
  return value ? "true" : "false";
}

std::string Items(const std::vector<forms::WideString>& items) {
  std::string json = "[";
  // A size above 1 means that an item already follows the bracket, so a comma is due.
  for (const auto& item : items) json += (json.size() > 1 ? "," : "") + JsonText(Utf8(item));
  return json + "]";
}

// A caption as the page shows it, without its accelerator marks.
std::string Shown(const forms::WideString& caption) {
  return JsonText(Utf8(forms::WithoutAccelerators(caption)));
}

// A radio group's items are captions; a list box's are data (names), shown as they are.
std::string ItemsOf(const forms::TItemsControl& list) {
  if (!dynamic_cast<const forms::TRadioGroup*>(&list)) return Items(list.Items);
  std::vector<forms::WideString> shown;
  for (const auto& item : list.Items) shown.push_back(forms::WithoutAccelerators(item));
  return Items(shown);
}

// What kind of control the page draws, and the fields of that kind; every text as it is to
// be shown.
std::string ControlFields(const forms::TControl& control) {
  // The first cast that fits decides the kind, so a class must be tested before any class it
  // derives from. A control that fits none gives an empty text, which AddControls takes as nothing
  // to draw.
  if (dynamic_cast<const forms::TButton*>(&control))
    return Field("kind", "\"button\"") + "," + Field("text", Shown(control.Caption()));
  if (const auto* box = dynamic_cast<const forms::TCheckBox*>(&control))
    return Field("kind", "\"check\"") + "," + Field("text", Shown(box->Caption())) + "," +
           Field("checked", Flag(box->Checked()));
  if (const auto* radio = dynamic_cast<const forms::TRadioButton*>(&control))
    return Field("kind", "\"radio\"") + "," + Field("text", Shown(radio->Caption())) + "," +
           Field("checked", Flag(radio->Checked()));
  if (const auto* edit = dynamic_cast<const forms::TEdit*>(&control)) {
    // A password never goes back to the page.
    const bool secret = edit->PasswordChar != 0;
    return Field("kind", secret ? "\"password\"" : "\"edit\"") + "," +
           Field("text", JsonText(secret ? "" : Utf8(edit->Text())));
  }
  if (const auto* combo = dynamic_cast<const forms::TComboBox*>(&control))
    return Field("kind", "\"combo\"") + "," + Field("text", JsonText(Utf8(combo->Text()))) + "," +
           Field("items", Items(combo->Items));
  if (const auto* list = dynamic_cast<const forms::TItemsControl*>(&control))
    return Field("kind", "\"list\"") + "," + Field("text", Shown(list->Caption())) + "," +
           Field("items", ItemsOf(*list)) + "," + Field("index", Number(list->ItemIndex()));
  if (const auto* memo = dynamic_cast<const forms::TMemo*>(&control)) {
    forms::WideString lines;
    for (const auto& line : memo->Lines) lines += line + u"\n";
    return Field("kind", "\"memo\"") + "," + Field("text", JsonText(Utf8(lines)));
  }
  if (const auto* bar = dynamic_cast<const forms::TProgressBar*>(&control))
    return Field("kind", "\"progress\"") + "," + Field("min", Number(bar->Min())) + "," +
           Field("max", Number(bar->Max())) + "," + Field("position", Number(bar->Position()));
  if (const auto* label = dynamic_cast<const forms::TLabel*>(&control))
    return Field("kind", "\"label\"") + "," +
           Field("text", label->ShowAccelChar ? Shown(label->LabelText())
                                              : JsonText(Utf8(label->LabelText()))) +
           "," + Field("wrap", Flag(label->WordWrap()));
  return {};
}

// The visible controls inside `parent`, at their places in the form; a control's id is the
// path of its indexes.
void AddControls(const forms::TWinControl& parent, const std::string& path, int left, int top,
                 std::string& json) {
  const auto& controls = parent.Controls();
  for (size_t index = 0; index < controls.size(); ++index) {
    const forms::TControl& control = *controls[index];
    // Hidden controls are passed over with all they hold, but still count in the index, so hiding
    // one does not change its neighbours' ids and ControlAt can use the same numbers.
    if (!control.Visible()) continue;
    const std::string id = path + (path.empty() ? "" : ".") + std::to_string(index);
    const std::string fields = ControlFields(control);
    if (!fields.empty()) {
      // `json` ends either with the open bracket or with a finished object, which tells whether a
      // comma is due. Left and Top are relative to the parent: a control at 5 in a group at 10
      // gets x 15.
      json += (json.back() == '[' ? "{" : ",{") + Field("id", JsonText(id)) + "," + fields + "," +
              Field("enabled", Flag(control.Enabled())) + "," +
              Field("x", Number(left + control.Left())) + "," +
              Field("y", Number(top + control.Top())) + "," + Field("w", Number(control.Width())) +
              "," + Field("h", Number(control.Height())) + "}";
    }
    // Done even when the container itself got no entry, so that the controls in it are still
    // drawn, at places that include its own offset.
    if (const auto* inner = dynamic_cast<const forms::TWinControl*>(&control))
      AddControls(*inner, id, left + control.Left(), top + control.Top(), json);
  }
}

// Walks a path made by AddControls: "2.0" takes the form's control 2, then control 0 inside it. An
// empty part, a character that is no digit, an index past the end or a step into a control that
// holds no others gives nullptr.
forms::TControl* ControlAt(forms::TWinControl& form, const std::string& path) {
  forms::TWinControl* parent = &form;
  forms::TControl* control = nullptr;
  size_t start = 0;
  while (parent && start <= path.size()) {
    const size_t end = std::min(path.find('.', start), path.size());
    const std::string part = path.substr(start, end - start);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) return nullptr;
    const size_t index = std::stoul(part);
    if (index >= parent->Controls().size()) return nullptr;
    control = parent->Controls()[index];
    parent = dynamic_cast<forms::TWinControl*>(control);
    start = end + 1;
    if (end == path.size()) return control;
  }
  return nullptr;
}

// At most nine characters keep the value within int: 999999999 fits. A field that is absent, empty
// or has other characters gives nothing; a lone "-" passes the character test, but stoi throws on
// it.
std::optional<int> WholeNumber(const PageAction& action, const char* name) {
  const auto found = action.find(name);
  if (found == action.end() || found->second.empty() || found->second.size() > 9 ||
      found->second.find_first_not_of("-0123456789") != std::string::npos)
    return std::nullopt;
  try {
    return std::stoi(found->second);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string Value(const PageAction& action, const char* name) {
  const auto found = action.find(name);
  return found == action.end() ? std::string() : found->second;
}

// A person's act on a control: a click, a check, an entry or a choice.
bool ApplyToControl(forms::TControl& control, const PageAction& action) {
  // Checked at the time of the action, since the control may have been hidden or disabled after
  // the page drew it. Each false below comes before any change to the control; true lets the
  // caller publish the new state at once.
  if (!control.Visible() || !control.Enabled()) return false;
  const std::string act = Value(action, "do");
  if (act == "click") {
    control.Click();
    return true;
  }
  if (act == "check") {
    const bool checked = Value(action, "value") == "1";
    if (auto* box = dynamic_cast<forms::TCheckBox*>(&control))
      box->SetChecked(checked);
    else if (auto* radio = dynamic_cast<forms::TRadioButton*>(&control))
      radio->SetChecked(checked);
    else
      return false;
    return true;
  }
  if (act == "text") {
    const forms::WideString text = win::Utf8ToWide(Value(action, "value"));
    if (auto* edit = dynamic_cast<forms::TEdit*>(&control)) {
      if (edit->ReadOnly) return false;
      edit->SetText(text);
    } else if (auto* combo = dynamic_cast<forms::TComboBox*>(&control)) {
      combo->SetText(text);
    } else {
      return false;
    }
    return true;
  }
  if (act == "select") {
    const auto index = WholeNumber(action, "value");
    if (!index) return false;
    if (auto* combo = dynamic_cast<forms::TComboBox*>(&control))
      combo->SelectItem(*index);
    else if (auto* list = dynamic_cast<forms::TItemsControl*>(&control))
      list->SetItemIndex(*index);
    else
      return false;
    return true;
  }
  return false;
}

const char* IconName(forms::MessageIcon icon) {
  switch (icon) {
    case forms::MessageIcon::Warning:
      return "warning";
    case forms::MessageIcon::Information:
      return "information";
    case forms::MessageIcon::Question:
      return "question";
    case forms::MessageIcon::Error:
      return "error";
    case forms::MessageIcon::None:
      break;
  }
  return "";
}

// Serves both directions: QuestionsJson sends these buttons to the page and Answer accepts only
// their results, so a new set of buttons is added in this one place.
std::vector<std::pair<forms::TModalResult, const char*>> ButtonsOf(forms::MessageButtons buttons) {
  switch (buttons) {
    case forms::MessageButtons::OK:
      return {{forms::mrOk, "OK"}};
    case forms::MessageButtons::OKCancel:
      return {{forms::mrOk, "OK"}, {forms::mrCancel, "Cancel"}};
    case forms::MessageButtons::YesNo:
      return {{forms::mrYes, "Yes"}, {forms::mrNo, "No"}};
    case forms::MessageButtons::YesNoCancel:
      return {{forms::mrYes, "Yes"}, {forms::mrNo, "No"}, {forms::mrCancel, "Cancel"}};
  }
  return {};
}

}  // namespace

// A message box, or a line of text to type in (then Input is set and the buttons are OK
// and Cancel).
struct WebPresenter::Question {
  int Id;
  forms::MessageBoxRequest Box;
  // Points at the caller's request, which stays alive because InputText waits inside Ask.
  const forms::TextInputRequest* Input = nullptr;
  std::optional<forms::TModalResult> Answer{};
  forms::WideString Typed{};
};

// Main thread, but for `loop` and the server's own calls.
struct WebPresenter::State {
  struct ShownWindow {
    int Id;
    forms::TComponentRef<forms::TForm> Form;
  };

  explicit State(forms::MainLoop& mainLoop) : loop(mainLoop), refresh(mainLoop) {}

  forms::MainLoop& loop;
  forms::TTimer refresh;
  PageServer* server = nullptr;
  std::vector<PagePanel> panels;
  std::vector<WindowView> views;
  std::vector<ShownWindow> windows;
  // Pointers to locals of MessageBox and InputText; Ask takes each off before they return. Several
  // can be open at once, as a message handled while one waits may ask another.
  std::vector<Question*> questions;
  // Shared by windows and questions and only counted up, so a late action for one that has closed
  // does not reach a newer one.
  int nextId = 1;
  // Since when no page has been open; set while none is.
  std::optional<Milliseconds> unwatchedSince;
  std::optional<Milliseconds> lastRefresh;

  // More than a query: the first call that finds no page starts the grace, and a call that finds
  // one clears it. With that first call at 10000, the result stays true up to 14999 and is false
  // from 15000, unless a page is seen in between.
  bool Watched() {
    if (server->Watchers() > 0) {
      unwatchedSince.reset();
      return true;
    }
    const Milliseconds now = loop.GetClock().SteadyNow();
    if (!unwatchedSince) unwatchedSince = now;
    return now - *unwatchedSince < kNoWatcherGrace;
  }

  forms::TForm* WindowOf(const PageAction& action) {
    const auto id = WholeNumber(action, "window");
    for (const auto& shown : windows)
      if (id && shown.Id == *id) return shown.Form.get();
    return nullptr;
  }

  // Routes an action by its fields in a fixed order: panel, answer, view, control. The first that
  // fits decides alone, so an action for an unknown panel, or one that no view takes, is not tried
  // on a control. True makes the caller publish.
  bool Apply(const PageAction& action) {
    if (action.count("panel")) {
      for (const auto& panel : panels)
        if (panel.Name == Value(action, "panel")) return panel.Act(action);
      return false;
    }
    if (Value(action, "do") == "answer") return Answer(action);
    forms::TForm* form = WindowOf(action);
    if (form && action.count("view")) return ApplyToView(*form, action);
    forms::TControl* control = form ? ControlAt(*form, Value(action, "control")) : nullptr;
    return control && ApplyToControl(*control, action);
  }

  bool ApplyToView(forms::TForm& form, const PageAction& action) {
    for (const auto& view : views)
      if (view.Act && view.Act(form, action)) return true;
    return false;
  }

  // The first view that gives a non-empty text supplies the window's "view". That text goes in
  // unquoted, so it must be JSON; without one the page gets null.
  std::string ViewJson(forms::TForm& form) const {
    for (const auto& view : views) {
      std::string json = view.State ? view.State(form) : std::string();
      if (!json.empty()) return json;
    }
    return "null";
  }

  // `button` is a modal result, as QuestionsJson sent it, and counts only if this question offers
  // it. TakeTyped can still take back an OK, so the return value is read from Answer at the end.
  bool Answer(const PageAction& action) {
    const auto id = WholeNumber(action, "question");
    const auto button = WholeNumber(action, "button");
    for (Question* question : questions) {
      if (!id || question->Id != *id || !button) continue;
      for (const auto& [result, name] : ButtonsOf(question->Box.Buttons))
        if (result == *button) question->Answer = result;
      if (question->Answer == forms::mrOk && question->Input) TakeTyped(*question, action);
      return question->Answer.has_value();
    }
    return false;
  }

  // An answer longer than the question allows is not taken; the question stays open.
  static void TakeTyped(Question& question, const PageAction& action) {
    forms::WideString typed = win::Utf8ToWide(Value(action, "value"));
    const int most = question.Input->MaxLength;
    // The length is counted in WideString units, not in UTF-8 bytes, and a MaxLength of zero or
    // less means the general limit. With a MaxLength of 8, a text of 8 is taken; one of 9 resets
    // the answer, and Ask goes on waiting.
    if (typed.size() > (most > 0 ? size_t(most) : kMostTypedCharacters)) {
      question.Answer.reset();
      return;
    }
    question.Typed = std::move(typed);
  }

  std::string WindowsJson() {
    // Entries whose form is gone are dropped first, because the loop below dereferences each form
    // without a check.
    std::erase_if(windows, [](const ShownWindow& shown) { return !shown.Form; });
    std::string json = "[";
    for (const auto& shown : windows) {
      forms::TForm& form = *shown.Form.get();
      std::string controls = "[";
      AddControls(form, "", 0, 0, controls);
      json += (json.size() > 1 ? ",{" : "{") + Field("id", Number(shown.Id)) + "," +
              Field("name", JsonText(Utf8(form.WindowName()))) + "," +
              Field("caption", JsonText(Utf8(form.WindowCaption()))) + "," +
              Field("modal", Flag(form.Modal())) + "," + Field("w", Number(form.ClientWidth())) +
              "," + Field("h", Number(form.ClientHeight())) + "," +
              Field("controls", controls + "]") + "," + Field("view", ViewJson(form)) + "}";
    }
    return json + "]";
  }

  std::string QuestionsJson() const {
    std::string json = "[";
    for (const Question* question : questions) {
      std::string buttons = "[";
      for (const auto& [result, name] : ButtonsOf(question->Box.Buttons))
        buttons += (buttons.size() > 1 ? ",[" : "[") + Number(result) + "," + JsonText(name) + "]";
      // What is typed never goes back to the page: only how the field is to be drawn.
      const forms::TextInputRequest* input = question->Input;
      // The limit sent here is the one TakeTyped applies, so the two must change together;
      // otherwise the page would let a person type an answer that is then refused.
      const std::string inputJson =
          input ? "{" + Field("masked", Flag(input->Masked)) + "," +
                      Field("maxLength", Number(input->MaxLength > 0 ? input->MaxLength
                                                                     : kMostTypedCharacters)) +
                      "}"
                : "null";
      json += (json.size() > 1 ? ",{" : "{") + Field("id", Number(question->Id)) + "," +
              Field("caption", JsonText(Utf8(question->Box.Caption))) + "," +
              Field("text", JsonText(Utf8(question->Box.Text))) + "," +
              Field("icon", JsonText(IconName(question->Box.Icon))) + "," +
              Field("input", inputJson) + "," + Field("buttons", buttons + "]") + "}";
    }
    return json + "]";
  }

  std::string PanelsJson() const {
    std::string json = "{";
    for (const auto& panel : panels)
      json += (json.size() > 1 ? "," : "") + JsonText(panel.Name) + ":" + panel.State();
    return json + "}";
  }

  void Refresh() {
    lastRefresh = loop.GetClock().SteadyNow();
    server->Publish("{" + Field("panels", PanelsJson()) + "," + Field("windows", WindowsJson()) +
                    "," + Field("questions", QuestionsJson()) + "}");
  }

  void Redraw() {
    // A change too soon after the last publish is skipped, not queued: after one at 1000, a change
    // at 1060 shows with the next refresh, such as the timer's, while one at 1100 goes out at
    // once.
    if (!lastRefresh || loop.GetClock().SteadyNow() - *lastRefresh >= kRedrawEvery) Refresh();
  }

  // A page that went away leaves no window waiting for it.
  void CloseUnwatchedModals() {
    if (Watched()) return;
    for (const auto& shown : windows) {
      // A modal window that closes by itself, or that already has a result, is left alone; 0 means
      // that none has been set yet.
      forms::TForm* form = shown.Form.get();
      if (form && form->Modal() && !form->ClosesByItself() && form->ModalResult() == 0)
        form->CloseWithDefault();
    }
  }
};

// The order matters: the server takes OnAction when it is made, State then gets its pointer to the
// server, and only after that may the timer start, since each tick publishes through that pointer.
// The last call publishes a first state without waiting for a tick.
WebPresenter::WebPresenter(forms::MainLoop& loop, WebPresenterOptions options)
    : state_(std::make_shared<State>(loop)) {
  // Posted actions hold State weakly, so one still queued when the presenter is gone finds nothing
  // and does nothing.
  std::weak_ptr<State> weak = state_;
  PageServerOptions serverOptions;
  serverOptions.Port = options.Port;
  serverOptions.OnAction = [weak, &loop](const PageAction& action) {
    if (!action.count("do")) return false;
    // The handler is called on a server thread, so the work on the forms is posted to the main
    // loop. The true it returns means that the action was accepted, not that it had an effect; the
    // page learns that from the next state.
    loop.Post([weak, action] {
      if (const auto state = weak.lock()) {
        if (state->Apply(action)) state->Refresh();
      }
    });
    return true;
  };
  server_ = std::make_unique<PageServer>(std::move(serverOptions));
  state_->server = server_.get();
  state_->refresh.SetInterval(kRefreshEvery);
  state_->refresh.SetOnTimer([state = state_.get()] {
    forms::RefreshPresenterAttended();
    state->CloseUnwatchedModals();
    state->Refresh();
  });
  state_->refresh.SetEnabled(true);
  Refresh();
}

WebPresenter::~WebPresenter() {
  // The timer stops before the server goes, because its tick uses State's plain pointer to the
  // server.
  state_->refresh.SetEnabled(false);
  server_.reset();
}

// The name is both the panel's key in the state and the address of its actions. Apply takes the
// first panel with that name, so names have to differ.
void WebPresenter::AddPanel(PagePanel panel) {
  state_->panels.push_back(std::move(panel));
  Refresh();
}

// WindowShown sets up the watches, so a view added later gets none for windows already listed; its
// state still goes out with each refresh.
void WebPresenter::AddWindowView(WindowView view) {
  state_->views.push_back(std::move(view));
}

bool WebPresenter::Attended() const {
  return server_->Watchers() > 0;
}

std::string WebPresenter::Address() const {
  return server_->Address();
}

void WebPresenter::Refresh() {
  state_->Refresh();
}

forms::TModalResult WebPresenter::MessageBox(const forms::MessageBoxRequest& request) {
  // With no page open at this moment, not even the grace is waited for. The same default is
  // returned when the loop ends or the page stays away before an answer.
  if (server_->Watchers() == 0) return request.DefaultAnswer;
  Question question{.Id = state_->nextId++, .Box = request};
  Ask(question);
  return question.Answer.value_or(request.DefaultAnswer);
}

forms::WideString WebPresenter::InputText(const forms::TextInputRequest& request) {
  // An empty result can mean no page, Cancel, a wait that ended or an OK with nothing typed; the
  // caller cannot tell these apart.
  if (server_->Watchers() == 0) return {};
  Question question{
      .Id = state_->nextId++,
      .Box = {request.Prompt, {}, forms::MessageIcon::Question, forms::MessageButtons::OKCancel},
      .Input = &request};
  Ask(question);
  return question.Answer == forms::mrOk ? std::move(question.Typed) : forms::WideString();
}

// Shows the question and runs the main loop until the page answers it, the loop ends or the
// page has been gone for a while.
void WebPresenter::Ask(Question& question) {
  // Listed before the refresh, so that the published state includes it. The answer comes in as an
  // action posted to the main loop, which is why messages must go on being handled while this call
  // waits.
  state_->questions.push_back(&question);
  Refresh();
  forms::MainLoop& loop = state_->loop;
  while (!question.Answer && !loop.Terminated() && state_->Watched()) loop.HandleMessage();
  // The caller's Question is about to go out of scope, so its pointer has to leave the list first;
  // the refresh then removes it from the page.
  std::erase(state_->questions, &question);
  Refresh();
}

void WebPresenter::WindowShown(forms::PresentedWindow& window) {
  auto* form = dynamic_cast<forms::TForm*>(&window);
  if (!form) return;
  // A form already listed keeps its id and gets no second set of watches.
  for (const auto& shown : state_->windows)
    if (shown.Form.get() == form) return;
  state_->windows.push_back({state_->nextId++, form});
  std::weak_ptr<State> weak = state_;
  for (const auto& view : state_->views) {
    if (!view.Watch) continue;
    // The callback holds State weakly, so a change reported after the presenter is gone is
    // ignored.
    view.Watch(*form, [weak] {
      if (const auto state = weak.lock()) state->Redraw();
    });
  }
  Refresh();
}

void WebPresenter::WindowHidden(forms::PresentedWindow& window) {
  std::erase_if(state_->windows, [&window](const State::ShownWindow& shown) {
    return shown.Form.get() == dynamic_cast<forms::TForm*>(&window);
  });
  Refresh();
}

void WebPresenter::ModalStarted(forms::PresentedWindow& window) {
  // Without a page nobody could answer the window here, so it is handed to the unattended
  // presenter and not added to the list.
  if (server_->Watchers() == 0) {
    forms::UnattendedPresenter().ModalStarted(window);
    return;
  }
  WindowShown(window);
}

}  // namespace platform::web
