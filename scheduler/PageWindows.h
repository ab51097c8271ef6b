// The program's own windows as the page draws them beyond their controls: the copying status,
// which redraws as the run goes, and the preview's tree of planned actions.
#pragma once

#include <string>

#include "platform/web/WebPresenter.h"

namespace scheduler {

platform::web::WindowView CopyingStatusView();
platform::web::WindowView PreviewView();

// A preview cell's text as plain text: the window's own markup ("<html>", bold, the arrows,
// non-breaking spaces) is taken out; anything else, a file name's "<" included, stays as it is.
// The symbol font's arrows become the arrows of Unicode.
std::string PlainCellText(const std::u16string& text, bool symbolFont);
char16_t SymbolFontArrow(char16_t glyph);

}  // namespace scheduler
