// The collector of a run's results that the run report reads: the files that could not be
// processed and the last error message. A window that this program never shows; only its
// list and its label hold anything.
#pragma once

#include "platform/forms/Controls.h"
#include "ui/KZForm.h"

namespace windows {

using platform::win::WideString;

class TFCopyingResult : public ui::tKZForm {
 public:
  TFCopyingResult();
  ~TFCopyingResult() override;

  // One line per file that could not be processed, each optionally followed by
  // "  Last message: " + the system's error text.
  platform::forms::TMemo Memo{this};
  // "Last message: " + the last error text; empty when there is none.
  platform::forms::TLabel lbLastError{this};

  void AddFailedFile(const WideString& path, const WideString& lastMessage = {});
  void SetLastError(const WideString& text);
  // The label's text, or empty when it holds no message.
  WideString LastErrorText() const;
};

// The process's collector, made on first use; none in a thread-runner process, whose runs
// report elsewhere. Main thread only.
TFCopyingResult* FCopyingResult();
// Frees it (the scheduler window or a profile host ends).
void FreeCopyingResult();

}  // namespace windows
