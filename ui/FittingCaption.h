// SetFittingCaption: a long text (typically a path) in a label of fixed size, by a smaller
// font and then by cutting out the middle.
#pragma once

#include "platform/forms/Controls.h"
#include "platform/win/Types.h"

namespace ui {

// The size argument has no effect (callers pass 11). The label keeps its place and size.
void SetFittingCaption(platform::forms::TLabel& label, const platform::win::WideString& text,
                       int size);

}  // namespace ui
