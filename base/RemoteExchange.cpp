// Request and answer files of the exchanges with a second instance of the program.
#include "base/RemoteExchange.h"

#include <algorithm>
#include <climits>

#include "base/KZFile.h"
#include "base/Paths.h"
#include "base/RetryPause.h"
#include "base/WideFiles.h"
#include "platform/win/Errors.h"
#include "platform/win/FileOperations.h"

namespace base {

namespace pw = platform::win;

namespace {

// Carries out the file side of an exchange: a request is written under a work name and then moved
// into place, the answer is awaited by polling, checked and read whole, and leftovers are removed.
// LookUp supplies the attributes by which both files and folders are judged before their content
// or path is relied on. Failures come back as results, and placing a file also leaves its reason
// in the last error.
constexpr int kStepMilliseconds = 100;
constexpr int kTenthsPerSecond = 10;
// Links and reparse points: an answer is never taken through one.
constexpr DWORD kLinkAttributes = 0x40 | 0x400;

bool WriteWholeFile(const WideString& path, std::string_view content) {
  tWinFile64 file;
  file.FileName = path;
  if (!file.CreateNew()) return false;
  const bool written =
      content.empty() || file.Write(content.data(), int(content.size())) == int(content.size());
  // Taken before Close, which could change it. A short write that reports no error leaves 0 here,
  // and the disk full code then stands in, so a failure never carries a success code.
  const DWORD error = written ? 0 : DWORD(file.LastError);
  file.Close();
  if (!written) pw::SetLastError(error != 0 ? error : pw::ERROR_DISK_FULL);
  return written;
}

}  // namespace

bool PlaceExchangeFile(const WideString& path, std::string_view content, bool replace,
                       bool hidden) {
  // The write takes its length as an int, so a longer text would be cut by the conversion.
  if (content.size() > size_t(INT_MAX)) {
    pw::SetLastError(pw::ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  const WideString work = path + WideString(kExchangeWorkSuffix);
  bool placed = WriteWholeFile(work, content);
  // Set on the work file, so the file is already hidden when it appears under its final name.
  if (placed && hidden) placed = WideSetFileAttributes(work, faHidden) == 0;
  if (placed) {
    placed = replace ? pw::ReplaceWithOwnFile(work, path) : pw::PlaceOwnFile(work, path);
  }
  if (!placed) {
    // Deleting the work file can overwrite the last error, so the cause of the failure is kept and
    // put back for the caller.
    const DWORD error = pw::GetLastError();
    WideDeleteFile(work);
    pw::SetLastError(error);
  }
  return placed;
}

TExchangeWaitEnd WaitForAnswer(const std::function<bool()>& arrived, const TExchangeWait& wait) {
  for (int tenths = 0;; ++tenths) {
    // Asked before cancellation and limit, so an answer that is already there wins over both. With
    // LimitTenths 0 it is asked once, without a pause.
    if (arrived()) return TExchangeWaitEnd::Arrived;
    if (wait.Cancelled && wait.Cancelled()) return TExchangeWaitEnd::Cancelled;
    if (tenths >= wait.LimitTenths) return TExchangeWaitEnd::TimedOut;
    // With a limit of 25 the callback gets 1 and 2, at tenths 10 and 20. With a limit of 20 it
    // gets only 1, because the time-out is tested first.
    if (tenths > 0 && tenths % kTenthsPerSecond == 0 && wait.EachSecond) {
      wait.EachSecond(tenths / kTenthsPerSecond);
    }
    RetryPause(kStepMilliseconds);
  }
}

namespace {

// The file's own entry, never the one a link leads to; false when nothing is there.
bool LookUp(const WideString& path, TSearchRecW& found) {
  const DWORD lookup = WideFindFirst(path, faAnyFile, found);
  WideFindClose(found);
  return lookup == 0;
}

bool IsPlain(const TSearchRecW& found) {
  return (found.Attr & (faDirectory | faVolumeID | kLinkAttributes)) == 0;
}

}  // namespace

bool IsPlainFile(const WideString& path) {
  TSearchRecW found;
  return LookUp(path, found) && IsPlain(found);
}

TAnswerRead ReadExchangeAnswer(const WideString& path, Int64 maxBytes, std::string& content) {
  content.clear();
  TSearchRecW found;
  if (!LookUp(path, found)) return TAnswerRead::Missing;
  if (!IsPlain(found)) return TAnswerRead::NotAFile;
  if (found.Size > maxBytes) return TAnswerRead::TooLarge;
  tWinFile64 file;
  file.FileName = path;
  if (!file.OpenRead(false)) return TAnswerRead::Unreadable;
  // Measured again on the open file, because it may have changed since the lookup; this size sets
  // the buffer and the read.
  const Int64 size = file.Size();
  if (size < 0 || size > maxBytes) return TAnswerRead::TooLarge;
  content.resize(size_t(size));
  const int read = size == 0 ? 0 : file.Read(content.data(), int(size));
  // A file that grew since its size was taken is not the answer that was measured.
  char beyond = 0;
  // The extra byte must yield nothing: 10 bytes measured, 10 read and then 0 means whole. An empty
  // file skips the first read but still gets this one.
  const bool whole = read == size && file.Read(&beyond, 1) == 0;
  file.Close();
  if (!whole) {
    content.clear();
    return TAnswerRead::Unreadable;
  }
  return TAnswerRead::Read;
}

std::string AnswerReadText(TAnswerRead result) {
  switch (result) {
    case TAnswerRead::Read:
      return "was read";
    case TAnswerRead::Missing:
      return "is missing";
    case TAnswerRead::NotAFile:
      return "is no plain file";
    case TAnswerRead::TooLarge:
      return "is larger than any answer can be";
    case TAnswerRead::Unreadable:
      return "cannot be read";
  }
  return {};
}

bool IsPlainRelativePath(std::u16string_view path) {
  for (size_t start = 0;;) {
    // Without a further separator the name runs to the end of the path. "a\b" is checked as "a"
    // and "b"; an empty path or a trailing separator hands over an empty name.
    const size_t end = std::min(path.find(u'\\', start), path.size());
    if (!IsSafeListedName(path.substr(start, end - start))) return false;
    if (end == path.size()) return true;
    start = end + 1;
  }
}

bool FoldersBelowAreReal(const WideString& folder, std::u16string_view relativeFolder) {
  WideString path = folder;
  // "a\b" checks folder\a and then folder\a\b, so a link is found before anything below it is
  // looked up. An empty relativeFolder gives true, and folder itself is not checked.
  for (size_t start = 0; start < relativeFolder.size();) {
    const size_t end = std::min(relativeFolder.find(u'\\', start), relativeFolder.size());
    path += u'\\' + WideString(relativeFolder.substr(start, end - start));
    TSearchRecW found;
    // Masking both kinds of bits and comparing with faDirectory demands a folder and rules out a
    // link in one test.
    if (!LookUp(path, found) || (found.Attr & (faDirectory | kLinkAttributes)) != faDirectory) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

bool RemoveExchangeFile(const WideString& path) {
  if (WideDeleteFile(path)) return true;
  // A failed delete still counts as success when nothing is there, so removing twice does no harm;
  // a folder at the path gives false.
  return !WideFileExists(path) && !WideDirectoryExists(path);
}

}  // namespace base
