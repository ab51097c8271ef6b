// The progress line of a run started on the command line: one line on a terminal, rewritten
// in place (carriage return) with the file number, the bytes and the remaining time, and
// cleared before the run's result line.
#pragma once

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>

#include "platform/forms/Clock.h"
#include "platform/win/Types.h"

namespace scheduler {

using platform::win::AnsiString;
using platform::win::Int64;

// The run's bytes, short: "85.2 MB of 85.8 MB (99%)"; without a total only the bytes done.
std::string RunBytesText(Int64 done, Int64 total);

class TConsoleProgress {
 public:
  // Draws on `out`, a terminal `columns` wide (0: unknown); the clock spaces the redraws.
  TConsoleProgress(std::ostream& out, int columns, const platform::forms::Clock& clock);
  TConsoleProgress(const TConsoleProgress&) = delete;
  TConsoleProgress& operator=(const TConsoleProgress&) = delete;

  // The run's hooks; any thread.
  void ShowFileNumber(std::int32_t number, std::int32_t count);
  void ShowBytes(Int64 done, Int64 total);
  void ShowEta(const AnsiString& text);
  // Clears the line, so that what is written next starts at the left edge of an empty line.
  void Finish();

 private:
  // A terminal redraws quickly, but a line per small file would still flood it.
  static constexpr platform::forms::Milliseconds kRedrawEvery{100};
  static constexpr int kDefaultColumns = 80;

  std::string Line() const;
  void Draw();

  std::ostream& out_;
  const int columns_;
  const platform::forms::Clock& clock_;
  std::mutex lock_;
  std::int32_t number_ = 0;
  std::int32_t count_ = 0;
  Int64 bytesDone_ = 0;
  Int64 bytesTotal_ = 0;
  AnsiString eta_;
  std::size_t drawnWidth_ = 0;
  bool drawn_ = false;
  platform::forms::Milliseconds lastDrawn_{0};
};

}  // namespace scheduler
