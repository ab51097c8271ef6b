// The console's progress line.
#include "scheduler/ConsoleProgress.h"

#include <algorithm>

#include "base/SyncFileHelpers.h"

namespace scheduler {

namespace {

// The run's time text with its runs of blanks made two, which a terminal line has no room for.
std::string Compact(const AnsiString& text) {
  std::string compact;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ' && i + 1 < text.size() && text[i + 1] == ' ') {
      compact += "  ";
      while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
    } else {
      compact += text[i];
    }
  }
  return compact;
}

}  // namespace

std::string RunBytesText(Int64 done, Int64 total) {
  std::string text = base::SizeToShortText(" ", done);
  if (total > 0) {
    text += " of " + base::SizeToShortText(" ", total) + " (" +
            std::to_string(Int64(double(done) / double(total) * 100)) + "%)";
  }
  return text;
}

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
  std::string number = "File " + std::to_string(number_);
  if (count_ > 0) number += " of " + std::to_string(count_);
  const std::string bytes =
      bytesDone_ > 0 || bytesTotal_ > 0 ? "  " + RunBytesText(bytesDone_, bytesTotal_) : "";
  const std::string times = eta_.empty() ? "" : "  " + Compact(eta_);
  // The bytes give way first: the time left is what a person waits for.
  const std::size_t room = std::size_t(columns_ - 1);
  if ((number + bytes + times).size() <= room) return number + bytes + times;
  return number + times;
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
