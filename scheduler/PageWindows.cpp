// The copying status and the preview on the page.
#include "scheduler/PageWindows.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "platform/web/Json.h"
#include "platform/win/Text.h"
#include "windows/CopyingStatus.h"
#include "windows/SyncPreview.h"

namespace scheduler {

namespace {

using platform::web::JsonText;
using platform::web::PageAction;
using platform::win::BYTE;

// So many rows make a page that still draws at once; the rest are counted.
constexpr int kRowsShown = 2000;

// Only the name is quoted here. The second argument must already be finished JSON, so texts go
// through JsonText first, while numbers, flags and nested objects are passed as they are.
std::string Field(const char* name, const std::string& json) {
  return JsonText(name) + ":" + json;
}

std::string Flag(bool value) {
  return value ? "true" : "false";
}

std::string Colour(std::uint32_t rgb) {
  // Eight characters are exactly "#", six digits and the closing zero. The mask keeps the number
  // to six digits: 0xFF102030 gives "#102030".
  char text[8];
  std::snprintf(text, sizeof text, "#%06x", unsigned(rgb & 0xFFFFFF));
  return JsonText(text);
}

std::string Alignment(windows::TCellAlignment alignment) {
  switch (alignment) {
    case windows::TCellAlignment::Centre:
      return JsonText("center");
    case windows::TCellAlignment::Right:
      return JsonText("right");
    // Left shares the return after the switch, which also catches a value outside the enumeration.
    case windows::TCellAlignment::Left:
      break;
  }
  return JsonText("left");
}

std::string ColumnsJson() {
  // The opening bracket makes the size 1, so a larger size means that an element is already there
  // and the next one needs a comma. CellsJson and CommandsJson use the same test.
  std::string json = "[";
  for (const auto& column : windows::TFSyncStatus::Columns())
    json += (json.size() > 1 ? ",{" : "{") +
            Field("header", JsonText(platform::win::WideToUtf8(column.Header))) + "," +
            Field("width", std::to_string(column.Width)) + "," +
            Field("align", Alignment(column.Alignment)) + "}";
  return json + "]";
}

std::string CellsJson(const windows::TFSyncStatus& preview, int row) {
  std::string json = "[";
  // One cell is written for each column whatever the spans are, so a row's array is as long as the
  // one from ColumnsJson.
  const int columns = int(windows::TFSyncStatus::Columns().size());
  for (int column = 0; column < columns; ++column) {
    // The style decides how the text is read: in the WingDings font the characters are glyph
    // codes, which PlainCellText turns into arrows instead of looking for markup.
    const windows::TCellStyle style = preview.CellStyle(row, column);
    json += (json.size() > 1 ? ",{" : "{") +
            Field("text", JsonText(PlainCellText(preview.CellText(row, column),
                                                 style.FontName == u"WingDings"))) +
            "," + Field("colour", Colour(style.TextColour)) + "," +
            Field("background", Colour(style.Background)) + "," +
            Field("align", Alignment(style.Alignment)) + "," +
            Field("span", std::to_string(style.Span)) + "}";
  }
  return json + "]";
}

std::string RowJson(const windows::TFSyncStatus& preview, int row) {
  // The row must be a valid index into Rows(), as nothing checks it here; PreviewState's loop sees
  // to that.
  const windows::TPreviewRow& shown = preview.Rows()[size_t(row)];
  // "row" is the index in Rows(), not the position on the page, because PreviewState leaves out
  // hidden rows. The page sends this number back and RowOf reads it as the same index.
  std::string json =
      "{" + Field("row", std::to_string(row)) + "," + Field("level", std::to_string(shown.Level)) +
      "," + Field("folder", Flag(preview.HasChildren(row))) + "," +
      Field("expanded", Flag(shown.Expanded)) + "," + Field("selected", Flag(shown.Selected)) + ",";
  // A row without a check box gets null, so the page can tell it from a row whose box is merely
  // unchecked.
  if (shown.HasCheckBox)
    json += Field("check", "{" + Field("checked", Flag(shown.Checked)) + "," +
                               Field("enabled", Flag(shown.CheckEnabled)) + "}");
  else
    json += Field("check", "null");
  return json + "," + Field("cells", CellsJson(preview, row)) + "}";
}

// The preview whose command runs now: its questions wait for the page, and the rows it
// acts on stay as they are until it ends, as under the window's own modal menu.
const windows::TFSyncStatus* commandRunning = nullptr;

// The popup menu's commands the page offers for the selection: an item of a submenu is
// offered when its submenu is too.
struct PageCommand {
  const char* Name;
  // Pointers to members let one constant table describe any preview's menu. Submenu is null for a
  // command that stands at the top level of the menu.
  windows::TPreviewMenuItem windows::TPreviewMenu::*Item;
  windows::TPreviewMenuItem windows::TPreviewMenu::*Submenu;
  void (*Run)(windows::TFSyncStatus&);
};

using windows::TPreviewMenu;

// Name is what the page sends back to run a command, so it has to stay in step with the page. The
// order of the table is the order in which the commands are offered.
const PageCommand kPageCommands[] = {
    {"compare", &TPreviewMenu::CompareFiles, nullptr, [](auto& p) { p.CompareFiles(); }},
    {"open-left", &TPreviewMenu::OpenLeft, &TPreviewMenu::OpenFiles,
     [](auto& p) { p.OpenFiles(windows::kPreviewLeft); }},
    {"open-right", &TPreviewMenu::OpenRight, &TPreviewMenu::OpenFiles,
     [](auto& p) { p.OpenFiles(windows::kPreviewRight); }},
    {"open-both", &TPreviewMenu::OpenBoth, &TPreviewMenu::OpenFiles,
     [](auto& p) { p.OpenFiles(windows::kPreviewBoth); }},
    {"why-conflict", &TPreviewMenu::WhyConflict, nullptr, [](auto& p) { p.WhyConflict(); }},
    {"check-all", &TPreviewMenu::CheckAll, nullptr, [](auto& p) { p.CheckAll(true); }},
    {"uncheck-all", &TPreviewMenu::RemoveAllCheckmarks, nullptr,
     [](auto& p) { p.CheckAll(false); }},
    {"remove", &TPreviewMenu::RemoveFromList, nullptr, [](auto& p) { p.RemoveFromList(); }},
    {"exclude-extension", &TPreviewMenu::RemoveExtension, nullptr,
     [](auto& p) { p.RemoveThisExtension(); }},
    {"exclusion-mask", &TPreviewMenu::NewExclusionMask, nullptr,
     [](auto& p) { p.ApplyNewExclusionMask(); }},
    {"delete-left", &TPreviewMenu::DeleteLeft, &TPreviewMenu::DeleteNow,
     [](auto& p) { p.DeleteNow(windows::kPreviewLeft); }},
    {"delete-right", &TPreviewMenu::DeleteRight, &TPreviewMenu::DeleteNow,
     [](auto& p) { p.DeleteNow(windows::kPreviewRight); }},
    {"delete-both", &TPreviewMenu::DeleteBoth, &TPreviewMenu::DeleteNow,
     [](auto& p) { p.DeleteNow(windows::kPreviewBoth); }},
    {"rename-left", &TPreviewMenu::RenameLeft, &TPreviewMenu::RenameNow,
     [](auto& p) { p.RenameNow(windows::kPreviewLeft); }},
    {"rename-right", &TPreviewMenu::RenameRight, &TPreviewMenu::RenameNow,
     [](auto& p) { p.RenameNow(windows::kPreviewRight); }},
    {"rename-both", &TPreviewMenu::RenameBoth, &TPreviewMenu::RenameNow,
     [](auto& p) { p.RenameNow(windows::kPreviewBoth); }},
};

// Both levels must be visible and enabled: "open-left" is held back when OpenFiles is disabled,
// even if OpenLeft itself is enabled.
bool Offered(const TPreviewMenu& menu, const PageCommand& command) {
  const windows::TPreviewMenuItem& item = menu.*command.Item;
  if (!item.Visible || !item.Enabled) return false;
  if (!command.Submenu) return true;
  const windows::TPreviewMenuItem& submenu = menu.*command.Submenu;
  return submenu.Visible && submenu.Enabled;
}

std::string Caption(const windows::TPreviewMenuItem& item) {
  return platform::win::WideToUtf8(platform::forms::WithoutAccelerators(item.Caption));
}

// The commands offered now, with the captions the popup menu shows.
std::string CommandsJson(windows::TFSyncStatus& preview) {
  // The state can be asked for while a command waits for its answer. Returning early offers
  // nothing then, and also leaves the menu as it is under the running command.
  if (commandRunning == &preview) return "[]";
  // Brings the menu up to date with the selection; the captions and flags read below would
  // otherwise be those of an earlier selection.
  preview.PopupMenu1Popup();
  const TPreviewMenu& menu = preview.PopupMenu;
  std::string json = "[";
  for (const PageCommand& command : kPageCommands) {
    if (!Offered(menu, command)) continue;
    std::string caption = Caption(menu.*command.Item);
    // The page has a flat list, so the submenu's caption goes in front, as in "Open File(s): On
    // Left Side".
    if (command.Submenu) caption = Caption(menu.*command.Submenu) + ": " + caption;
    json += (json.size() > 1 ? ",[" : "[") + JsonText(command.Name) + "," + JsonText(caption) + "]";
  }
  return json + "]";
}

bool RunCommand(windows::TFSyncStatus& preview, const std::string& name) {
  const auto command =
      std::ranges::find_if(kPageCommands, [&](const PageCommand& c) { return name == c.Name; });
  if (command == std::end(kPageCommands)) return false;
  // Only what the menu offers for the selection as it is now.
  preview.PopupMenu1Popup();
  // The page may have drawn its list before the selection changed, so a known name alone is not
  // enough to run the command.
  if (!Offered(preview.PopupMenu, *command)) return false;
  // Marks the preview as busy for the length of the command. The destructor clears the mark even
  // if the command throws; otherwise the page's acts on this preview would stay refused.
  struct Running {
    explicit Running(const windows::TFSyncStatus& preview) { commandRunning = &preview; }
    ~Running() { commandRunning = nullptr; }
  } running{preview};
  command->Run(preview);
  // True means that the command ran, not that it changed anything: the person may have answered
  // its question with no.
  return true;
}

std::string PreviewState(windows::TFSyncStatus& preview) {
  std::string rows = "[";
  int shown = 0;
  int more = 0;
  for (int row = 0; row < int(preview.Rows().size()); ++row) {
    if (!preview.RowVisible(row)) continue;
    // Only visible rows count towards the limit. With 2003 of them, 2000 are written and "more"
    // becomes 3.
    if (shown == kRowsShown) {
      ++more;
      continue;
    }
    // The increment yields the count before this row, so the first row gets no comma.
    rows += (shown++ ? "," : "") + RowJson(preview, row);
  }
  const windows::TTreeBounds& at = windows::TFSyncStatus::kTreeBounds;
  return "{" + Field("kind", JsonText("tree")) + "," + Field("x", std::to_string(at.Left)) + "," +
         Field("y", std::to_string(at.Top)) + "," + Field("w", std::to_string(at.Width)) + "," +
         Field("h", std::to_string(at.Height)) + "," + Field("columns", ColumnsJson()) + "," +
         Field("rows", rows + "]") + "," + Field("more", std::to_string(more)) + "," +
         Field("commands", CommandsJson(preview)) + "}";
}

// A missing field and an empty one look the same to the callers: neither is "1", a row number or a
// known name.
std::string Value(const PageAction& action, const char* name) {
  const auto found = action.find(name);
  return found == action.end() ? std::string() : found->second;
}

std::optional<int> RowOf(const windows::TFSyncStatus& preview, const PageAction& action) {
  const std::string text = Value(action, "row");
  // The text comes from the page, so it is checked before std::stoi, which throws on bad input.
  // Digits alone rule out "-1", and at most nine of them keep the number at or below 999999999,
  // which fits an int.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const int row = std::stoi(text);
  if (row >= int(preview.Rows().size())) return std::nullopt;
  return row;
}

// The plan changes the page offers for the selection, as the popup menu's items.
std::optional<BYTE> ActionCode(const std::string& name) {
  if (name == "default") return base::cmDefault;
  if (name == "leave-alone") return base::cmNot;
  if (name == "left-to-right") return base::cmLeftToRight;
  if (name == "right-to-left") return base::cmRightToLeft;
  if (name == "delete") return base::cmDelete;
  return std::nullopt;
}

bool ActOnPreview(windows::TFSyncStatus& preview, const PageAction& action) {
  // Acts can arrive while a command's question is open. Refusing them all keeps the rows under
  // that command unchanged, and keeps a second command from clearing commandRunning while the
  // first still runs.
  if (commandRunning == &preview) return false;
  const std::string act = Value(action, "do");
  // "value" has two uses: a flag for select, expand and check, and a name for apply and command.
  const bool on = Value(action, "value") == "1";
  if (act == "apply") {
    // An unknown name gives no code, so the plan stays unchanged and the page is told that the act
    // failed.
    const auto code = ActionCode(Value(action, "value"));
    if (code) preview.ApplyActionToSelection(*code);
    return code.has_value();
  }
  if (act == "command") return RunCommand(preview, Value(action, "value"));
  // Apply and command work on the selection and have returned by now; the acts below each need a
  // row.
  const auto row = RowOf(preview, action);
  if (!row) return false;
  if (act == "select") {
    // "1" adds the row to the selection, and any other value makes it the only one selected.
    if (!on) preview.ClearSelection();
    preview.SelectRow(*row, true);
  } else if (act == "expand") {
    preview.SetExpanded(*row, on);
  } else if (act == "check") {
    // The state tells the page which boxes exist and are enabled, but the request is checked again
    // here, against the row as it is now.
    const windows::TPreviewRow& shown = preview.Rows()[size_t(*row)];
    if (!shown.HasCheckBox || !shown.CheckEnabled) return false;
    preview.SetRowChecked(*row, on);
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Four glyphs are mapped and all others come back unchanged, so a word such as "DELETE" in a
// symbol font cell stays readable.
char16_t SymbolFontArrow(char16_t glyph) {
  switch (glyph) {
    case 0xE7:
      return u'\u2190';
    case 0xE8:
      return u'\u2192';
    case 0xEB:
      return u'\u2196';
    case 0xEC:
      return u'\u2197';
    default:
      return glyph;
  }
}

std::string PlainCellText(const std::u16string& text, bool symbolFont) {
  static constexpr std::u16string_view kHtml = u"<html>";
  // The font is looked at first, so a symbol font cell is never searched for markup.
  if (symbolFont) {
    std::u16string arrows;
    for (const char16_t glyph : text) arrows += SymbolFontArrow(glyph);
    return platform::win::WideToUtf8(arrows);
  }
  // Names keep the escape of the characters a Windows name cannot hold; the page shows them.
  if (!text.starts_with(kHtml)) return platform::win::WideToDisplayText(text);
  // Only these exact strings count as markup. Anything else, such as "<img" in a file name, is
  // copied character by character. 232 and 231 are 0xE8 and 0xE7, the glyphs SymbolFontArrow maps
  // to the same arrows.
  static const std::pair<std::u16string_view, std::u16string_view> kMarkup[] = {
      {u"<font face=\"WingDings\">232</font>", u"\u2192"},
      {u"<font face=\"WingDings\">231</font>", u"\u2190"},
      {u"&nbsp;", u" "},
      {u"<b>", u""},
      {u"</b>", u""},
  };
  std::u16string plain;
  // Starts behind the "<html>" prefix. Each turn moves on by one character or by one whole markup
  // string, so a replacement is never scanned again: "&nbsp;" skips six characters and adds one
  // space.
  for (size_t at = kHtml.size(); at < text.size();) {
    const auto markup = std::find_if(std::begin(kMarkup), std::end(kMarkup), [&](const auto& m) {
      return std::u16string_view(text).substr(at).starts_with(m.first);
    });
    if (markup == std::end(kMarkup)) {
      plain += text[at++];
    } else {
      plain += markup->second;
      at += markup->first.size();
    }
  }
  // The escaped characters are turned back only after the markup is gone. Done earlier, a name
  // holding an escaped "<b>" would look like bold markup and lose those characters.
  return platform::win::WideToDisplayText(plain);
}

platform::web::WindowView CopyingStatusView() {
  platform::web::WindowView view;
  // The view may be handed any form; one of another type is left alone and its redraw is dropped.
  // Setting OnChange replaces the callback that was there before.
  view.Watch = [](platform::forms::TForm& form, std::function<void()> redraw) {
    if (auto* status = dynamic_cast<windows::TFCopyingStatus*>(&form))
      status->OnChange = std::move(redraw);
  };
  return view;
}

platform::web::WindowView PreviewView() {
  // An empty state says that the form is no preview, and Act answers false for the same reason.
  return {.State = [](platform::forms::TForm& form) -> std::string {
            auto* preview = dynamic_cast<windows::TFSyncStatus*>(&form);
            return preview ? PreviewState(*preview) : std::string();
          },
          .Act =
              [](platform::forms::TForm& form, const PageAction& action) {
                auto* preview = dynamic_cast<windows::TFSyncStatus*>(&form);
                return preview && ActOnPreview(*preview, action);
              },
          .Watch =
              [](platform::forms::TForm& form, std::function<void()> redraw) {
                if (auto* preview = dynamic_cast<windows::TFSyncStatus*>(&form))
                  preview->OnChanged = std::move(redraw);
              }};
}

}  // namespace scheduler
