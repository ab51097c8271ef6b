// Where a pass of a remote transfer starts, one case per reason.
#include "transports/TransferResumeChoice.h"

#include <gtest/gtest.h>

namespace transports {
namespace {

using TStart = TResumeChoice::TStart;
using R = TResumeReason;

// A transfer under a partial name with a source of 1000 bytes, so present is to be read against
// 1000; -1 stands for an unknown size.
TResumeInputs Partial(Int64 present, TPassEnd previous, bool serverCanResume = true) {
  TResumeInputs in;
  in.UsesPartialName = true;
  in.ServerCanResume = serverCanResume;
  in.PreviousPass = previous;
  in.ExpectedSize = 1000;
  in.PresentSize = present;
  return in;
}

// ServerCanResume stays false here. The broken-off upload still resumes at 400, which shows that
// the flag is not consulted without a partial name.
TResumeInputs UploadInPlace(Int64 present, Int64 bytesDone, TPassEnd previous) {
  TResumeInputs in;
  in.Upload = true;
  in.ResumeAsked = true;
  in.PreviousPass = previous;
  in.ExpectedSize = 1000;
  in.PresentSize = present;
  in.BytesDone = bytesDone;
  return in;
}

// Each row differs from a resumable transfer in the one input that decides it, so the expected
// reason also pins the order of the checks.
TEST(TransferResumeChoice, ResumesOnlyWhatAnInterruptedPassLeft) {
  struct Case {
    const char* name;
    TResumeInputs in;
    TStart start;
    Int64 position;
    R reason;
  };
  // 400 of 1000 bytes would be a usable prefix, but with neither a partial name nor an upload
  // asked to resume, the sizes are not looked at.
  TResumeInputs download;
  download.ExpectedSize = 1000;
  download.PresentSize = 400;
  // For uploads in place, BytesDone counts as well as the size: with 700 bytes present but 1000
  // counted as sent, the pass starts again from 0, while 400 present and 400 sent resumes at 400.
  const Case cases[] = {
      {"a download in place never resumes", download, TStart::kFromBeginning, 0, R::kNotAsked},
      {"no partial file yet", Partial(-1, TPassEnd::kNone), TStart::kFromBeginning, 0,
       R::kNothingThere},
      {"an empty partial file", Partial(0, TPassEnd::kInterrupted), TStart::kFromBeginning, 0,
       R::kNothingThere},
      {"a whole partial file is only renamed", Partial(1000, TPassEnd::kNone),
       TStart::kNothingToSend, 1000, R::kAlreadyWhole},
      {"a partial file longer than the source", Partial(1200, TPassEnd::kInterrupted),
       TStart::kFromBeginning, 0, R::kNotShorter},
      {"short although the server called it complete", Partial(400, TPassEnd::kConfirmed),
       TStart::kFromBeginning, 0, R::kServerCalledItComplete},
      {"a server that does not resume", Partial(400, TPassEnd::kInterrupted, false),
       TStart::kFromBeginning, 0, R::kServerCannotResume},
      {"a broken-off pass", Partial(400, TPassEnd::kInterrupted), TStart::kResume, 400,
       R::kInterrupted},
      {"a partial file of an earlier run", Partial(400, TPassEnd::kNone), TStart::kResume, 400,
       R::kInterrupted},
      {"an upload in place that is whole", UploadInPlace(1000, 1000, TPassEnd::kInterrupted),
       TStart::kNothingToSend, 1000, R::kAlreadyWhole},
      {"an upload in place that sent everything", UploadInPlace(700, 1000, TPassEnd::kInterrupted),
       TStart::kFromBeginning, 0, R::kNotShorter},
      {"an upload in place confirmed short", UploadInPlace(400, 400, TPassEnd::kConfirmed),
       TStart::kFromBeginning, 0, R::kServerCalledItComplete},
      {"an upload in place broken off", UploadInPlace(400, 400, TPassEnd::kInterrupted),
       TStart::kResume, 400, R::kInterrupted},
  };
  for (const Case& c : cases) {
    // Names the row in every failure message below.
    SCOPED_TRACE(c.name);
    const TResumeChoice choice = ChooseTransferStart(c.in);
    EXPECT_EQ(choice.Start, c.start);
    EXPECT_EQ(choice.Position, c.position);
    EXPECT_EQ(choice.Reason, c.reason);
    // ResumeReasonText returns an empty string only for a value its switch does not know, so this
    // catches a reason without words.
    EXPECT_STRNE(ResumeReasonText(choice.Reason), "");
  }
}

}  // namespace
}  // namespace transports
