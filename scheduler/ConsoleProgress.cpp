// The console's progress line.
#include "scheduler/ConsoleProgress.h"

#include <algorithm>

#include "platform/win/Text.h"
#include "windows/CopyingStatus.h"

namespace scheduler {

TConsoleProgress::TConsoleProgress(std::ostream& out, int columns,
                                   const platform::forms::Clock& clock)
    : out_(out), columns_(columns > 0 ? columns : kDefaultColumns), clock_(clock) {}

void TConsoleProgress::ShowFileNumber(std::int32_t number, std::int32_t count) {
  std::lock_guard hold(lock_);
  number_ = number;
  count_ = count;
  Draw();
}

void TConsoleProgress::ShowBytes(Int64 done, Int64 total) {
  std::lock_guard hold(lock_);
  bytesDone_ = done;
  bytesTotal_ = total;
  Draw();
}

void TConsoleProgress::ShowEta(const AnsiString& text) {
  std::lock_guard hold(lock_);
  eta_ = text;
  Draw();
}

void TConsoleProgress::Finish() {
  std::lock_guard hold(lock_);
  if (!drawn_) return;
  out_ << '\r' << std::string(drawnWidth_, ' ') << '\r' << std::flush;
  drawn_ = false;
  drawnWidth_ = 0;
}

std::string TConsoleProgress::Line() const {
  std::string line = "File " + std::to_string(number_);
  if (count_ > 0) line += " of " + std::to_string(count_);
  if (bytesDone_ > 0 || bytesTotal_ > 0)
    line += "  " + platform::win::WideToUtf8(windows::BytesOfText(bytesDone_, bytesTotal_));
  if (!eta_.empty()) line += "  " + eta_;
  return line;
}

void TConsoleProgress::Draw() {
  const platform::forms::Milliseconds now = clock_.SteadyNow();
  if (drawn_ && now - lastDrawn_ < kRedrawEvery) return;
  std::string line = Line();
  // A line as wide as the terminal would wrap, and the carriage return then goes back to
  // the start of its second row only.
  line.resize(std::min(line.size(), std::size_t(columns_ - 1)));
  const std::size_t width = line.size();
  if (width < drawnWidth_) line.append(drawnWidth_ - width, ' ');
  out_ << '\r' << line << std::flush;
  drawnWidth_ = width;
  drawn_ = true;
  lastDrawn_ = now;
}

}  // namespace scheduler
