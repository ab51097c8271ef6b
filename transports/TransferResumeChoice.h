// Where one pass of a remote transfer starts: from the beginning, where the partial data
// ends, or not at all because the data is already whole. A resume continues only what an
// interrupted pass left: data of a pass the server called complete and that still came out
// with the wrong size is no trustworthy prefix (a server may store or send other bytes than
// it took), so the transfer then starts afresh.
#pragma once

#include "platform/win/Types.h"

namespace transports {

using platform::win::Int64;

// How the pass before ended.
enum class TPassEnd {
  kNone,         // none ran yet
  kInterrupted,  // an error broke it off
  kConfirmed,    // the server called it complete
};

struct TResumeInputs {
  // The transfer writes under a partial name, which a pass may continue.
  bool UsesPartialName = false;
  bool Upload = false;
  // Without a partial name only an upload asked to resume looks at its destination.
  bool ResumeAsked = false;
  // The server can resume, and has not refused to this transfer.
  bool ServerCanResume = false;
  TPassEnd PreviousPass = TPassEnd::kNone;
  Int64 ExpectedSize = 0;
  // What the partial file (or the destination) holds; negative when not known.
  Int64 PresentSize = -1;
  // Bytes counted as done by the passes so far (uploads without a partial name).
  Int64 BytesDone = 0;
};

enum class TResumeReason {
  kNotAsked,                // no partial name, and no resume asked for
  kNothingThere,            // no partial data, or its size is not known
  kAlreadyWhole,            // the data has the whole size: nothing to send
  kNotShorter,              // the data is longer than the source: it cannot be a prefix
  kServerCalledItComplete,  // the last pass ended as complete, yet the size was wrong
  kServerCannotResume,      // the server does not resume, or refused to
  kInterrupted,             // an interrupted pass left a prefix: continue it
};

struct TResumeChoice {
  enum class TStart { kFromBeginning, kResume, kNothingToSend };
  TStart Start = TStart::kFromBeginning;
  Int64 Position = 0;  // where the pass starts
  TResumeReason Reason = TResumeReason::kNotAsked;
};

TResumeChoice ChooseTransferStart(const TResumeInputs& inputs);

// The reason in words, for the run log.
const char* ResumeReasonText(TResumeReason reason);

}  // namespace transports
