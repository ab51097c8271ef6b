// The base window: modal level, stored positions and the application objects.
#include "ui/KZForm.h"

#include <charconv>
#include <optional>

#include "base/ProgramSwitches.h"
#include "base/SettingsStore.h"
#include "base/TextHelpers.h"
#include "platform/forms/Screen.h"
#include "platform/win/Text.h"

namespace ui {

using platform::forms::TFormBorderStyle;
using platform::forms::TPosition;
using platform::forms::TWindowState;

std::atomic<int> ModalLevel{0};
bool DontLoadPositions = false;
bool DontSavePositions = false;

namespace {

// Four fields of five characters and a state of two give 4 * 5 + 2 = 22.
constexpr size_t kPositionLength = 22;

// The field of the position text at a 1-based column, without blanks and zero bytes;
// nothing when it is not a number.
std::optional<int> PositionField(const AnsiString& text, size_t column, size_t width) {
  // Past the end substr would throw. A text that ends inside the field only yields a shorter
  // field.
  if (column > text.size()) return std::nullopt;
  std::string_view field = std::string_view(text).substr(column - 1, width);
  while (!field.empty() && (field.front() == ' ' || field.front() == '\0')) field.remove_prefix(1);
  while (!field.empty() && (field.back() == ' ' || field.back() == '\0')) field.remove_suffix(1);
  int value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  // The number must fill the whole field: "12a" stops from_chars at the "a" and counts as
  // unreadable, as do a blank field and a value too large for an int.
  if (field.empty() || error != std::errc() || end != field.data() + field.size()) {
    return std::nullopt;
  }
  return value;
}

int StateNumber(TWindowState state) {
  switch (state) {
    case TWindowState::wsMinimized:
      return 1;
    case TWindowState::wsMaximized:
      return 2;
    default:
      return 0;
  }
}

}  // namespace

void IncModalLevel() {
  int level = ModalLevel.load();
  // A failed exchange loads the current count into level, so the next round computes from what
  // another thread has just stored.
  while (!ModalLevel.compare_exchange_weak(level, level < 0 ? 1 : level + 1)) {
  }
}

void DecModalLevel() {
  int level = ModalLevel.load();
  // The check for level > 0 is repeated after every failed exchange, so a surplus call leaves 0
  // alone even when threads race.
  while (level > 0 && !ModalLevel.compare_exchange_weak(level, level - 1)) {
  }
}

tKZForm::tKZForm(WideString name) : TForm(std::move(name)) {}

int tKZForm::ShowModal() {
  IncModalLevel();
  // A destructor takes the level back, so the count also falls when the modal show throws.
  struct DecAtEnd {
    ~DecAtEnd() { DecModalLevel(); }
  } decAtEnd;
  // A window disabled before the call could not be operated by the user, and the modal show would
  // wait for an answer nobody can give.
  SetEnabled(true);
  return TForm::ShowModal();
}

bool tKZForm::IsMinimized() const {
  return WindowState() == TWindowState::wsMinimized;
}

void tKZForm::DoCreate() {
  TForm::DoCreate();
  // Skipped when the position was loaded earlier, so an explicit LoadPosition call is not
  // overwritten here.
  if (!PositionLoaded && RestorePosition) LoadPosition(true);
}

void tKZForm::LoadPosition(bool applyPlacement) {
  if (DontLoadPositions) {
    StoredPosition.clear();
    // Counts as loaded although nothing was read, so DoCreate does not ask again.
    PositionLoaded = true;
    return;
  }
  StoredPosition = base::ReadSetting(PositionValueName(), AnsiString(base::kRegistrySection), true);
  if (applyPlacement) {
    // The fields sit at fixed columns, so a text of another length cannot be split reliably.
    // Clearing it also turns ApplyStoredPosition into a no-op for this window.
    if (StoredPosition.size() != kPositionLength) {
      StoredPosition.clear();
      Position = TPosition::poScreenCenter;
    } else {
      Position = TPosition::poDesigned;
    }
  }
  PositionLoaded = true;
}

AnsiString tKZForm::PositionValueName() const {
  return "Pos" + (PositionKey.empty() ? platform::win::WideToAnsi(Name) : PositionKey);
}

void tKZForm::DoShow() {
  // The flag is remembered because the show handler may change it. The position is applied once:
  // before the handler if the flag was already set, after it if the handler set it.
  const bool restoreBeforeHandler = RestorePosition;
  if (restoreBeforeHandler) ApplyStoredPosition();
  TForm::DoShow();
  if (!restoreBeforeHandler && RestorePosition) ApplyStoredPosition();
}

void tKZForm::DoHide() {
  TForm::DoHide();
  if (SavePosition) StorePosition();
}

void tKZForm::DoClose(platform::forms::TCloseAction& action) {
  TForm::DoClose(action);
  if (SavePosition && Visible()) StorePosition();
}

void tKZForm::ApplyStoredPosition() {
  if (StoredPosition.empty()) return;
  // The state comes first: a maximized window keeps its designed bounds, and the stored place and
  // size are ignored.
  if (PositionField(StoredPosition, 21, 2) == 2) {
    SetWindowState(TWindowState::wsMaximized);
    return;
  }
  const auto left = PositionField(StoredPosition, 1, 5);
  const auto top = PositionField(StoredPosition, 6, 5);
  const auto& screen = platform::forms::Screen();
  const auto& desktop = screen.WorkArea;
  // The place is dropped when a coordinate is unreadable, starts at or beyond the screen's right
  // or bottom edge, or lies over 20 pixels outside the work area's left or top. With a work area
  // starting at 0, -20 is accepted and -21 is not.
  if (!left || !top || *left >= screen.Width || *top >= screen.Height ||
      *left < desktop.Left - 20 || *top < desktop.Top - 20) {
    return;
  }
  SetBounds(*left, *top, Width(), Height());
  if (!RestoreSize || (BorderStyle == TFormBorderStyle::bsDialog && !SizeDialogs)) return;
  // Width and height fall back separately, so an unreadable width keeps the current one while a
  // readable height still applies.
  SetBounds(Left(), Top(), PositionField(StoredPosition, 11, 5).value_or(Width()),
            PositionField(StoredPosition, 16, 5).value_or(Height()));
}

void tKZForm::StorePosition() {
  if (DontSavePositions) return;
  // The blanks keep each field at the column ApplyStoredPosition reads: left at 1, top at 6, width
  // at 11, height at 16, state at 21.
  const AnsiString text = base::PadRightA(base::IntToAnsiStr(Left()), 5) +
                          base::PadRightA(base::IntToAnsiStr(Top()), 5) +
                          base::PadRightA(base::IntToAnsiStr(Width()), 5) +
                          base::PadRightA(base::IntToAnsiStr(Height()), 5) +
                          base::PadRightA(base::IntToAnsiStr(StateNumber(WindowState())), 2);
  base::WriteSetting(PositionValueName(), text, AnsiString(base::kRegistrySection));
}

void FocusForm(platform::forms::TForm& form) {
  form.BringToFront();
  if (platform::forms::TWinControl* control = form.ActiveControl()) control->SetFocus();
}

platform::forms::TApplication& AppFormOwner() {
  if (base::RunningAsService) return platform::forms::ServiceApplication();
  return platform::forms::Application();
}

}  // namespace ui
