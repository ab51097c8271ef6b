// The checksum request of a run, the replies the copier waits for, and the files' own
// checksums when no usable reply comes.
#include "engine/RemoteChecksums.h"

#include <algorithm>
#include <vector>

#include "base/FileCopy.h"
#include "base/FileTimeCompare.h"
#include "base/KZFile.h"
#include "base/Paths.h"
#include "base/RemoteExchange.h"
#include "base/RemoteUrls.h"
#include "base/ThreadRunLog.h"
#include "base/WideFiles.h"
#include "engine/FileCopyClass.h"
#include "engine/SyncProfileRun.h"
#include "platform/win/DateTime.h"
#include "platform/win/Errors.h"
#include "platform/win/Text.h"

namespace engine {

namespace pw = platform::win;

namespace {

constexpr Int64 kDigestSize = 16;
// 5400 s in all for the replies of one copier.
constexpr int kReplyWaitTenths = 54000;
constexpr std::string_view kRequestFailed =
    "Error creating checksum request file.\r\nWrite access to the right base path is required!";

Int64 ExpectedReplySize(Int64 fileSize) {
  return Int64(base::SliceCount(fileSize)) * kDigestSize;
}

// The copy to the right of a file large enough on both sides for partial updating.
bool WantsRemoteChecksums(const TFileListEntry& entry) {
  return entry.StateBit4() && !entry.FlagBit13() && !entry.LeftIsFolder && entry.LeftPresent &&
         entry.RightPresent && entry.LeftSize >= MinPartialUpdateSize &&
         entry.RightSize >= MinPartialUpdateSize && entry.Action == base::cmLeftToRight;
}

}  // namespace

WideString ChecksumRequestLine(const WideString& folder, const WideString& name, bool flatRight) {
  WideString line = flatRight ? name : base::NormalizePath(folder + u"\\" + name);
  while (line.starts_with(u'\\')) line.erase(0, 1);
  return line;
}

WideString ChecksumRequestPathOf(const WideString& rightBase) {
  return base::NormalizePath(base::RemoveTrailingSlash(rightBase) + u"\\" +
                             WideString(kChecksumRequestName));
}

std::string ChecksumRequestText(const std::vector<WideString>& relativePaths) {
  std::string text;
  for (const WideString& path : relativePaths) {
    if (!text.empty()) text += "\r\n";
    text += pw::WideToAnsi(path);
  }
  return text;
}

std::vector<WideString> ChecksumRequestPaths(std::string_view text) {
  std::vector<WideString> paths;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) paths.push_back(pw::AnsiToWide(line));
  }
  return paths;
}

bool SliceChecksumsOf(const WideString& path, std::string& checksums) {
  checksums.clear();
  base::tWinFile64 file;
  file.FileName = path;
  if (!file.OpenRead(false)) return false;
  const Int64 size = file.Size();
  std::vector<char> slice(size_t(base::kDigestSliceSize));
  for (Int64 done = 0; done < size;) {
    const int wanted = int(std::min<Int64>(base::kDigestSliceSize, size - done));
    if (file.Read(slice.data(), wanted) != wanted) {
      const DWORD error = file.LastError != 0 ? DWORD(file.LastError) : pw::ERROR_HANDLE_EOF;
      checksums.clear();
      pw::SetLastError(error);
      return false;
    }
    std::uint8_t digest[16];
    base::MD5Buffer(slice.data(), size_t(wanted), digest);
    checksums.append(reinterpret_cast<const char*>(digest), sizeof digest);
    done += wanted;
  }
  return true;
}

TChecksumReply ReadChecksumReply(const WideString& replyPath, Int64 size, const FILETIME& time,
                                 std::string& checksums, std::string& problem) {
  const Int64 expected = ExpectedReplySize(size);
  const base::TAnswerRead read = base::ReadExchangeAnswer(replyPath, expected, checksums);
  if (read == base::TAnswerRead::Read && checksums.empty() && expected > 0) {
    return TChecksumReply::Empty;
  }
  if (read != base::TAnswerRead::Read || Int64(checksums.size()) != expected) {
    problem = read != base::TAnswerRead::Read ? base::AnswerReadText(read)
                                              : "holds " + std::to_string(checksums.size()) +
                                                    " bytes, not " + std::to_string(expected);
    checksums.clear();
    return TChecksumReply::NotValid;
  }
  base::TSearchRecW found;
  const bool listed = base::WideFindFirst(replyPath, base::faAnyFile, found) == 0;
  base::WideFindClose(found);
  if (!listed || base::CompareFileTimes(found.FindData.ftLastWriteTime, time, true) < 0) {
    problem = "is older than the file";
    checksums.clear();
    return TChecksumReply::Outdated;
  }
  return TChecksumReply::Valid;
}

// --- The run's request --------------------------------------------------------------------

void tSyncProfileRun::SendChecksumRequest() {
  if (DetailedLog)
    LogLine(pw::WideToAnsi(pw::FormatDateTime(u"hh:nn:ss", RunClockNow())) +
            ": Sending checksum request");
  std::vector<WideString> paths;
  for (const auto& entry : FileList) {
    if (!WantsRemoteChecksums(*entry)) continue;
    const WideString relative =
        ChecksumRequestLine(entry->GetFolder(), entry->GetName(false), FlatRightSide);
    // A name the code page cannot spell would be answered for another file, or never.
    if (pw::AnsiToWide(pw::WideToAnsi(relative)) == relative) paths.push_back(relative);
  }
  if (!CopierHost) CopierHost = std::make_unique<TRunCopier>(*this);
  CopierHost->ChecksumsRequested.clear();
  if (paths.empty()) return;
  ChecksumRequestPath = ChecksumRequestPathOf(RightPathExpanded);
  if (!base::PlaceExchangeFile(ChecksumRequestPath, ChecksumRequestText(paths), true, true)) {
    LogLine("\r\n" + std::string(kRequestFailed) + "\r\nERROR " +
            std::to_string(pw::GetLastError()) + " " + pw::SystemErrorText(pw::GetLastError()));
    return;
  }
  CopierHost->ChecksumsRequested.insert(paths.begin(), paths.end());
}

// --- The copier's wait for a reply --------------------------------------------------------

std::string TFileCopyClass::RemoteOrOwnChecksums() {
  const WideString replyPath = Copy.DestPath + WideString(kChecksumReplySuffix);
  const AnsiString display = base::DisplayPathOfA(Copy.DestPath);
  std::string checksums;
  std::string problem;
  const bool requested = CopyRun->ChecksumsRequested.contains(
      ChecksumRequestLine(Request.RelFolder, Request.FileName, CopyRun->Profile.FlatRightSide));
  const TChecksumReply reply =
      requested ? WaitForChecksumReply(replyPath, checksums, problem) : TChecksumReply::NotAsked;
  base::RemoveExchangeFile(replyPath);
  switch (reply) {
    case TChecksumReply::Valid:
      LogDetail(TimePrefix() + "Read checksum file successfully");
      return checksums;
    case TChecksumReply::Empty:
      base::RunLogLine("Remote service unable to generate checksums for " + display +
                       " (file locked or access problem?)");
      break;
    case TChecksumReply::Outdated:
      base::RunLogLine("Checksum file is outdated: " + base::DisplayPathOfA(replyPath) + " " +
                       problem);
      break;
    case TChecksumReply::NotValid:
      base::RunLogLine("Checksum file is not valid: " + base::DisplayPathOfA(replyPath) + " " +
                       problem);
      break;
    case TChecksumReply::NotAsked:
      LogDetail(TimePrefix() + "No remote checksums were asked for " + display);
      break;
    case TChecksumReply::Missing:
      base::RunLogLine("No checksum file came for " + display + ": it " + problem);
      if (CopyRun->Profile.CheckCancel(true)) return {};
      break;
  }
  if (!SliceChecksumsOf(Copy.DestPath, checksums)) {
    base::RunLogLine("Cannot read " + display + " for its checksums either (" +
                     pw::SystemErrorText(pw::GetLastError()) + ")");
    return {};
  }
  base::RunLogLine("The checksums of " + display + " were computed from the file itself");
  return checksums;
}

TChecksumReply TFileCopyClass::WaitForChecksumReply(const WideString& replyPath,
                                                    std::string& checksums, std::string& problem) {
  CopyActivity = caWaitingForMD5;
  bool waitLogged = false;
  base::TExchangeWait wait;
  wait.LimitTenths = std::max(0, kReplyWaitTenths - ChecksumWaitTenths);
  wait.Cancelled = [this] { return CopyRun->Profile.CheckCancel(true); };
  wait.EachSecond = [&](int) {
    if (!waitLogged) LogDetail(TimePrefix() + "Waiting for remotely generated checksum file");
    waitLogged = true;
    ChecksumWaitTenths += 10;
  };
  const base::TExchangeWaitEnd end = base::WaitForAnswer(
      [&] { return base::WideFileExists(replyPath) || base::WideDirectoryExists(replyPath); },
      wait);
  CopyActivity = caNone;
  if (end != base::TExchangeWaitEnd::Arrived) {
    problem = end == base::TExchangeWaitEnd::Cancelled ? "did not come before the run was stopped"
                                                       : "did not come in time";
    if (end == base::TExchangeWaitEnd::TimedOut) {
      LogDetail(TimePrefix() + "Gave up waiting for checksum file");
    }
    return TChecksumReply::Missing;
  }
  return ReadChecksumReply(replyPath, Copy.DestSize, Request.DestTime, checksums, problem);
}

}  // namespace engine
