// The choice where a pass of a remote transfer starts.
#include "transports/TransferResumeChoice.h"

namespace transports {

TResumeChoice ChooseTransferStart(const TResumeInputs& in) {
  using TStart = TResumeChoice::TStart;
  const auto fromBeginning = [](TResumeReason reason) {
    return TResumeChoice{TStart::kFromBeginning, 0, reason};
  };
  if (!in.UsesPartialName && !(in.Upload && in.ResumeAsked)) {
    return fromBeginning(TResumeReason::kNotAsked);
  }
  const Int64 present = in.PresentSize;
  if (in.UsesPartialName && present == in.ExpectedSize) {
    return {TStart::kNothingToSend, present, TResumeReason::kAlreadyWhole};
  }
  if (!in.UsesPartialName) {
    // Without a partial name the destination counts as whole only when the passes so far
    // sent all of it too.
    if (in.ExpectedSize > 0 && present == in.ExpectedSize && in.BytesDone == in.ExpectedSize) {
      return {TStart::kNothingToSend, present, TResumeReason::kAlreadyWhole};
    }
    if (in.BytesDone >= in.ExpectedSize) return fromBeginning(TResumeReason::kNotShorter);
  }
  if (present <= 0) return fromBeginning(TResumeReason::kNothingThere);
  if (present >= in.ExpectedSize) return fromBeginning(TResumeReason::kNotShorter);
  if (in.PreviousPass == TPassEnd::kConfirmed) {
    return fromBeginning(TResumeReason::kServerCalledItComplete);
  }
  // An upload without a partial name appends to what the server holds, as it always did.
  if (in.UsesPartialName && !in.ServerCanResume) {
    return fromBeginning(TResumeReason::kServerCannotResume);
  }
  return {TStart::kResume, present, TResumeReason::kInterrupted};
}

const char* ResumeReasonText(TResumeReason reason) {
  switch (reason) {
    case TResumeReason::kNotAsked:
      return "no resume asked for";
    case TResumeReason::kNothingThere:
      return "nothing to continue";
    case TResumeReason::kAlreadyWhole:
      return "the data is whole";
    case TResumeReason::kNotShorter:
      return "what is there is not shorter than the source";
    case TResumeReason::kServerCalledItComplete:
      return "the server called the last transfer complete, but its size was wrong";
    case TResumeReason::kServerCannotResume:
      return "the server does not resume";
    case TResumeReason::kInterrupted:
      return "an interrupted transfer is continued";
  }
  return "";
}

}  // namespace transports
