// The copying result collector and its process-wide accessor.
#include "windows/CopyingResult.h"

#include "base/ProgramSwitches.h"

namespace windows {

namespace {

// The label's caption before anything was written into it.
constexpr std::u16string_view kDesignCaption = u"last error msg";

TFCopyingResult* gCopyingResult = nullptr;

}  // namespace

TFCopyingResult::TFCopyingResult() : tKZForm(u"FCopyingResult") {
  SetCaption(u"Copying Results");
  Memo.Lines.clear();
  lbLastError.SetCaption({});
}

TFCopyingResult::~TFCopyingResult() {
  // Only the shared collector clears the pointer; destroying any other instance must not make the
  // process lose it.
  if (gCopyingResult == this) gCopyingResult = nullptr;
}

void TFCopyingResult::AddFailedFile(const WideString& path, const WideString& lastMessage) {
  Memo.Lines.push_back(path);
  // Without a message the path stands alone, with no empty line after it.
  if (!lastMessage.empty()) Memo.Lines.push_back(u"  Last message: " + lastMessage);
}

void TFCopyingResult::SetLastError(const WideString& text) {
  // An empty text clears the label, so the prefix never appears without a message.
  lbLastError.SetCaption(text.empty() ? WideString() : u"Last message: " + text);
}

WideString TFCopyingResult::LastErrorText() const {
  const WideString& caption = lbLastError.Caption();
  // The design-time caption counts as no message.
  return caption == kDesignCaption ? WideString() : caption;
}

TFCopyingResult* FCopyingResult() {
  if (base::ThreadRunnerMode) return nullptr;
  // Passes the pointer variable itself, so that later calls find the form made here.
  if (!gCopyingResult) ui::CreateAppForm<TFCopyingResult>(gCopyingResult);
  return gCopyingResult;
}

void FreeCopyingResult() {
  ui::FreeAppForm(gCopyingResult);
}

}  // namespace windows
