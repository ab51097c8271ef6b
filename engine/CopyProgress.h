// What the run shows of its copy phase, as pure texts and figures: the copier grid's state
// column, how far a busy copier is through its file, and the remaining-time estimate.
// tSyncProfileRun's ShowFileNumbers, UpdateCopierGrid, UpdateEta and AdviseOnNetworkError
// (CopyPhaseDisplay.cpp) hand them to the host.
#pragma once

#include <cstdint>

#include "platform/win/Types.h"

namespace engine {

using platform::win::AnsiString;
using platform::win::Int64;
using platform::win::TDateTime;
using platform::win::WideString;

// The grid's state column: the activity of a busy copier (state 2), else its state's text.
WideString CopierStateText(int state, int activity);

// The part of its file a busy copier has done, over all its steps (an encryption or a
// ZIP file before the copy is a step of its own); 0 while the size is unknown.
double CopierFileFraction(Int64 done, Int64 total, std::int32_t step, std::int32_t steps);

// What the estimate is made from.
struct TEtaProgress {
  std::int32_t FilesCopied = 0;
  std::int32_t FilesExpected = 0;
  Int64 RunBytes = 0;         // bytes of the run done, the current files' parts included
  Int64 BytesDoneBefore = 0;  // bytes already done when the copying began
  Int64 BytesToCopy = 0;
};

// How much of the run is done (0 when nothing tells): the files' share, blended with the
// bytes' share while both are known, because neither alone is a good guide when the
// files' sizes differ widely.
double CompletionRatio(const TEtaProgress& progress);

// The line "Elapsed: ..." with the remaining time. A new estimate is shown once two in a
// row agree, so that the figure does not jump with every file.
class TEtaTexts {
 public:
  static constexpr const char* kCalculating = "(calculating)";
  // ratio 0: no estimate, the elapsed time alone.
  AnsiString Line(TDateTime elapsed, double ratio);

 private:
  AnsiString eta_ = kCalculating;
  AnsiString previousEta_ = kCalculating;
};

// The errors after which the network advice is given: a network resource or name that is
// no longer available, a semaphore time-out, an unreachable network location.
bool IsNetworkErrorForAdvice(Int64 code);

}  // namespace engine
