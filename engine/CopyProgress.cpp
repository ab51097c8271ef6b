// The copy phase's progress: the grid texts and the estimate.
#include "engine/CopyProgress.h"

#include <array>
#include <string>

#include "base/DateTexts.h"
#include "engine/CopierPool.h"
#include "platform/win/Text.h"

namespace engine {

namespace pw = platform::win;

namespace {

// Indexed by the copier's activity number, so the order must follow those values.
constexpr std::array<const char16_t*, 14> kActivityNames = {
    u"None",          u"Copying",    u"Moving",       u"FindingResumePoint", u"CopyingZIPFile",
    u"Zipping",       u"Encrypting", u"Checksumming", u"Retrying",           u"CreatingTempFile",
    u"WaitingForMD5", u"Connecting", u"Unzipping",    u"Verifying"};

// Indexed by the copier's state. The entry for state 2 is empty because a busy copier shows its
// activity instead.
constexpr std::array<const char16_t*, 10> kStateNames = {
    u"",         u"Ready",     u"",        u"Done",     u"Problem",
    u"Stopping", u"Completed", u"Warning", u"Decision", u"Choice"};

constexpr TDateTime kOneSecond = 1.0 / 86400;

}  // namespace

WideString CopierStateText(int state, int activity) {
  if (state == csBusy) {
    return activity >= 0 && activity < int(kActivityNames.size()) ? kActivityNames[activity]
                                                                  : WideString();
  }
  return state >= 0 && state < int(kStateNames.size()) ? kStateNames[state] : WideString();
}

// Steps count from 1: 50 of 100 bytes in step 2 of 2 give (0.5 + 1) / 2 = 0.75.
double CopierFileFraction(Int64 done, Int64 total, std::int32_t step, std::int32_t steps) {
  if (total <= 0 || steps <= 0) return 0;
  return (double(done) / double(total) + step - 1) / steps;
}

double CompletionRatio(const TEtaProgress& progress) {
  const double files = progress.FilesExpected > 0 && progress.FilesCopied > 0
                           ? double(progress.FilesCopied) / progress.FilesExpected
                           : 0;
  // Earlier bytes are taken off both figures: 600 done and 1000 planned with 200 before give 400 /
  // 800 = 0.5.
  const Int64 bytesDone = progress.RunBytes - progress.BytesDoneBefore;
  const Int64 bytesPlanned = progress.BytesToCopy - progress.BytesDoneBefore;
  const double bytes = bytesDone > 0 && bytesPlanned > 0 ? double(bytesDone) / bytesPlanned : 0;
  // 10 of 40 files and 300 of 1000 bytes give (0.25 + 0.3) / 2 = 0.275. A bytes' share outside 0
  // to 1 is left out.
  if (files > 0 && files < 1) return bytes <= 0 || bytes >= 1 ? files : (files + bytes) / 2;
  return bytes;
}

// The remaining time assumes a steady pace: 100 s at a ratio of 0.25 mean 400 s in all and 300 s
// to go.
AnsiString TEtaTexts::Line(TDateTime elapsed, double ratio) {
  const AnsiString elapsedText = pw::WideToAnsi(base::ElapsedTimeToText(elapsed));
  if (ratio <= 0) return "Elapsed: " + elapsedText;
  const AnsiString remaining =
      pw::WideToAnsi(base::RoundedElapsedTimeToText(elapsed / ratio - elapsed + 0.99 * kOneSecond));
  AnsiString line = "Elapsed: " + elapsedText;
  line += elapsedText.size() + remaining.size() <= 20 ? "      Remaining: " : " ETA: ";
  // Compares the two stored estimates, not the new one. If they agree, that text is held for this
  // call; otherwise the new estimate shows at once. After 300, 300, 290 the line still says
  // 00:05:00, and 280 then shows as 00:04:40.
  line += eta_ == previousEta_ ? eta_ : remaining;
  previousEta_ = eta_;
  eta_ = remaining;
  return line;
}

bool IsNetworkErrorForAdvice(Int64 code) {
  return code == 55 || code == 64 || code == 121 || code == 1231;
}

}  // namespace engine
