// File operations that may ask or warn.
#include "ui/FileUtilities.h"

#include <algorithm>
#include <vector>

#include "base/DateTexts.h"
#include "base/HexTexts.h"
#include "base/KZExceptionReport.h"
#include "base/KZFile.h"
#include "base/LocalisableTexts.h"
#include "base/Paths.h"
#include "base/RetryPause.h"
#include "base/SystemUtils.h"
#include "base/ThreadRunLog.h"
#include "base/WideFiles.h"
#include "base/WidePathParts.h"
#include "platform/forms/Presenter.h"
#include "platform/win/Exception.h"
#include "platform/win/FileAttributes.h"
#include "platform/win/FileOperations.h"
#include "platform/win/Find.h"
#include "platform/win/Text.h"
#include "ui/Decision.h"
#include "ui/UserIO.h"

namespace ui {

namespace win = platform::win;

namespace {

// Clears the calling thread's run-log flag for a scope, so that a probe writes nothing.
class QuietRunLog {
 public:
  // Restores the value it found instead of setting true, so nested scopes and a log that was
  // already closed stay correct.
  QuietRunLog() : saved_(base::ThreadRunLog().Open) { base::ThreadRunLog().Open = false; }
  ~QuietRunLog() { base::ThreadRunLog().Open = saved_; }
  // A copy would write the saved flag back a second time, possibly after the log state had
  // changed.
  QuietRunLog(const QuietRunLog&) = delete;
  QuietRunLog& operator=(const QuietRunLog&) = delete;

 private:
  bool saved_;
};

// The write time is held as one 64-bit number, so ages compare with a plain less-than.
struct ListedFile {
  WideString name;
  win::UInt64 lastWrite;
};

std::vector<ListedFile> ListMatchingFiles(
    const WideString& mask, const std::function<bool(std::u16string_view name)>& belongs) {
  std::vector<ListedFile> files;
  win::WIN32_FIND_DATAW data;
  win::FindHandle search = win::FindFirstFileW(mask, data);
  // No match, or a folder that cannot be searched, gives an empty list, and DeleteOldestFiles then
  // returns 0.
  if (!search.IsValid()) return files;
  do {
    // In a do-while loop, continue jumps to the condition, so the search still moves on to the
    // next entry.
    if (data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) continue;
    if (belongs && !belongs(data.cFileName)) continue;
    files.push_back({data.cFileName, data.ftLastWriteTime.Value()});
  } while (win::FindNextFileW(search, data));
  return files;
}

// A mask without a folder refers to the current one; "." keeps the joined path relative, where an
// empty folder could turn into a path from the root.
WideString FolderOfMask(const WideString& mask) {
  const WideString folder = base::WideExtractFileDir(mask);
  return folder.empty() ? WideString(u".") : folder;
}

// Refuses details for a cancelled operation and for an EPrepException about missing access; the
// warning itself has been shown by then.
bool OfferDetails(const std::exception& error, const WideString& message) {
  if (win::ExceptionClassName(error) == "EPrepException" &&
      message.find(u"Cannot access") != WideString::npos)
    return false;
  return message.find(base::txtOperationCanceled()) == WideString::npos;
}

// Only win::Exception counts as a failed attempt; anything else passes through and ends the
// retries.
bool TryOpenIniFile(const WideString& fileName, std::unique_ptr<base::TKZMemIniFile>& opened) {
  try {
    opened = std::make_unique<base::TKZMemIniFile>(fileName);
    return true;
  } catch (const win::Exception&) {
    return false;
  }
}

// One pass: the folder made, then up to 51 attempts 100 ms apart.
std::unique_ptr<base::TKZMemIniFile> OpenIniFilePass(const WideString& fileName) {
  constexpr int kAttempts = 51;
  std::unique_ptr<base::TKZMemIniFile> opened;
  // Without the folder no attempt could succeed, so the pass ends at once instead of waiting
  // through all of them.
  if (!base::WideForceDirectories(base::WideExtractFileDir(fileName))) return nullptr;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // No pause before the first attempt, so a full pass waits 50 times 100 ms, about five seconds.
    if (attempt > 0) base::RetryPause(100);
    if (TryOpenIniFile(fileName, opened)) return opened;
  }
  return nullptr;
}

AnsiString IniRetryQuestion(const WideString& fileName) {
  return win::WideToAnsi(base::txtCouldNotOpenINIFile() + u"\r\n" + fileName + u".\r\n") +
         base::LastErrorText(false, 0) + "\r\n\r\n" + win::WideToAnsi(base::qRetry()) + "?";
}

// Any one of the three is enough to make the retries count as unattended.
bool NobodyCanAnswer() {
  return NoUserInterface || AutoAnswer || !platform::forms::PresenterAttended();
}

}  // namespace

bool CanOpenFile(const WideString& path) {
  // Declared first and so destroyed last: the log stays quiet until the file object is gone too.
  QuietRunLog quiet;
  std::unique_ptr<base::tKZFile> file = base::NewWinFile64();
  file->FileName = path;
  const bool opened = file->OpenRead(false);
  file->Close();
  return opened;
}

bool SetFileTimes(const WideString& path, const FILETIME& lastWrite, const FILETIME& creation,
                  const FILETIME& lastAccess) {
  base::tWinFile64 file;
  file.FileName = path;
  // Windows opens a folder only with backup semantics; an ordinary open would limit this to files.
  if (!file.OpenWithBackupSemantics(true)) return false;
  // SetFileTime expects creation, last access, last write, which is not the order of this
  // function's own parameters.
  const bool written = win::SetFileTime(file.Handle, &creation, &lastAccess, &lastWrite);
  file.Close();
  return written;
}

bool SetFileDateTime(const WideString& path, TDateTime local) {
  const FILETIME utc = base::DateTimeToFileTime(local);
  return SetFileTimes(path, utc, utc, utc);
}

int DeleteOldestFiles(int keep, const WideString& mask, const AnsiString& questionPrefix,
                      int timeoutSeconds,
                      const std::function<bool(std::u16string_view name)>& belongs) {
  std::vector<ListedFile> files = ListMatchingFiles(mask, belongs);
  const WideString folder = base::AddTrailingBackslash(FolderOfMask(mask));
  int left = int(files.size());
  // With ten files, -2 becomes 8, so two are deleted. With -12 it stays negative, and the test on
  // left ends the loop once all are gone.
  if (keep < 0) keep += left;
  while (left > 0 && keep < left) {
    // min_element keeps the first of equal times: the listing order breaks ties.
    auto oldest = std::min_element(files.begin(), files.end(), [](const auto& a, const auto& b) {
      return a.lastWrite < b.lastWrite;
    });
    const WideString path = folder + oldest->name;
    // An empty prefix deletes without asking. A No keeps this file and all newer ones.
    if (!questionPrefix.empty() &&
        !DecisionBox(questionPrefix + win::WideToAnsi(base::NormalizePath(path)) + " ", true, false,
                     timeoutSeconds))
      break;
    // The file leaves the list whether or not the deletion worked; otherwise one locked file would
    // be picked as the oldest forever. It is therefore not counted in the result either.
    win::DeleteFileW(path);
    files.erase(oldest);
    --left;
  }
  return left;
}

void ReportException(const std::exception& error, const void* address) {
  // A SoftException is shown as its bare message, without class, address or an offer of details.
  if (dynamic_cast<const base::SoftException*>(&error) != nullptr) {
    ESCWarningW(win::ExceptionMessage(error));
    return;
  }
  const WideString message = win::ExceptionMessage(error);
  // The address is cut to its low 32 bits, so on a 64-bit system it is only part of the pointer.
  ESCWarningW(base::txtError() + u"\r\n\r\n" + message + u"\r\n\r\n" +
              win::AnsiToWide(win::ExceptionClassName(error)) + u" at " +
              win::AnsiToWide(base::DWordToHex(win::DWORD(reinterpret_cast<uintptr_t>(address)))));
  if (!OfferDetails(error, message)) return;
  if (UserDecision("Would you like to see more details on this error?", /*defaultAnswer=*/false,
                   /*allowCancel=*/false, /*unused=*/false, 0))
    base::ShowExceptionReport(error, false, "");
}

// Owns `current` for the whole call: it is handed back on giving up, and destroyed on return when
// a new object was opened.
std::unique_ptr<base::TKZMemIniFile> OpenIniFileWithRetry(
    const WideString& fileName, std::unique_ptr<base::TKZMemIniFile> current, bool ask) {
  for (int pass = 1;; ++pass) {
    if (std::unique_ptr<base::TKZMemIniFile> opened = OpenIniFilePass(fileName)) return opened;
    const bool unattended = NobodyCanAnswer();
    // The order matters: without ask no question is put, and from the third unattended pass on the
    // loop ends before asking. Unattended passes before that still go through UserDecisionDirect,
    // whose answer decides on another pass.
    const bool retry = ask && !(unattended && pass >= kUnattendedIniPasses) &&
                       UserDecisionDirect(IniRetryQuestion(fileName), true, false, 0);
    if (!retry) {
      base::RunLogLineW(base::txtCouldNotOpenINIFile() + u" " + fileName + u".");
      return current;
    }
  }
}

}  // namespace ui
