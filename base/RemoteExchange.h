// The request and answer files through which a run and a second instance of the program
// beside a side's files exchange work (listings, slice checksums): placing a file in one
// step, the bounded wait for an answer, reading an answer as untrusted input, and removing
// what the exchange left.
//
// Every operation works on local or network paths of this machine and belongs to the
// calling thread. None throws.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/win/Types.h"

namespace base {

using platform::win::Int64;
using platform::win::WideString;

// The suffix of the temporary name under which an exchange file is written before it gets
// its name; the other instance never takes a file of that name.
inline constexpr std::u16string_view kExchangeWorkSuffix = u".new";

// Writes `content` under the temporary name beside `path` and puts it in place in one
// step, so that the other instance never reads half a file; with `hidden` the file gets
// the hidden attribute first. With `replace` a file at `path` is replaced, otherwise it
// stays and the call fails with 183. False with the Windows error as last error.
bool PlaceExchangeFile(const WideString& path, std::string_view content, bool replace, bool hidden);

// How a wait for an answer ended.
enum class TExchangeWaitEnd { Arrived, TimedOut, Cancelled };

// A wait for an answer in steps of 100 ms (base::RetryPause, so tests need not wait).
struct TExchangeWait {
  // The longest wait, in tenths of a second.
  int LimitTenths = 0;
  // Asked before every step; true ends the wait.
  std::function<bool()> Cancelled;
  // Told each whole second waited (progress texts); may be empty.
  std::function<void(int seconds)> EachSecond;
};

// Asks `arrived` before each step until it answers true, the wait is cancelled or its limit
// has passed.
TExchangeWaitEnd WaitForAnswer(const std::function<bool()>& arrived, const TExchangeWait& wait);

// A plain file: not a folder, a link or a device.
bool IsPlainFile(const WideString& path);

// What reading an answer found.
enum class TAnswerRead { Read, Missing, NotAFile, TooLarge, Unreadable };

// Reads the whole answer at `path` into `content` when it is a plain file (never a folder,
// a link or a device) of at most `maxBytes` bytes.
TAnswerRead ReadExchangeAnswer(const WideString& path, Int64 maxBytes, std::string& content);

// What an answer read is, for log lines: "is missing", "is no plain file", ...
std::string AnswerReadText(TAnswerRead result);

// A path the other instance sent stays below its folder: names that IsSafeListedName takes,
// joined by "\".
bool IsPlainRelativePath(std::u16string_view path);

// Every folder of `relativeFolder` ("a\\b", or empty) below `folder` is a real folder, not a
// link that could lead out of it.
bool FoldersBelowAreReal(const WideString& folder, std::u16string_view relativeFolder);

// Removes a file that the exchange left; true when no file is left at `path`.
bool RemoveExchangeFile(const WideString& path);

}  // namespace base
