// The checksum request's file and text, the replies, and a file's own slice checksums.
#include "engine/RemoteChecksums.h"

#include <algorithm>
#include <vector>

#include "base/FileCopy.h"
#include "base/FileTimeCompare.h"
#include "base/KZFile.h"
#include "base/Paths.h"
#include "base/RemoteExchange.h"
#include "base/WideFiles.h"
#include "platform/win/Errors.h"
#include "platform/win/Text.h"

namespace engine {

namespace pw = platform::win;

namespace {

// Covers both ends of the checksum exchange: writing and splitting the request text, digesting a
// file slice by slice, and judging a reply. ReadChecksumReply derives the exact size a reply must
// have from the file's size, so its checks rest on the same slice size and digest length that
// SliceChecksumsOf uses. Both functions clear their output on failure, so partial checksums never
// reach the caller.
constexpr Int64 kDigestSize = 16;

// For example, a file of 600010 bytes has four slices and so needs a reply of 64 bytes.
Int64 ExpectedReplySize(Int64 fileSize) {
  return Int64(base::SliceCount(fileSize)) * kDigestSize;
}

}  // namespace

// With an empty folder the joined path begins with a backslash, which the loop removes to keep the
// line relative.
WideString ChecksumRequestLine(const WideString& folder, const WideString& name, bool flatRight) {
  WideString line = flatRight ? name : base::NormalizePath(folder + u"\\" + name);
  while (line.starts_with(u'\\')) line.erase(0, 1);
  return line;
}

WideString ChecksumRequestPathOf(const WideString& rightBase) {
  return base::NormalizePath(base::RemoveTrailingSlash(rightBase) + u"\\" +
                             WideString(kChecksumRequestName));
}

// The separator goes before each path but the first, so the text has no line end at its close and
// an empty list gives an empty text.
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
    // Without a line feed, find gives npos and the minimum is the text's size, so an unfinished
    // last line is taken whole.
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    // The limit matters on that last line: stepping one past the end would be undefined.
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
      // A short read need not leave an error, for instance when the file shrank after its size was
      // taken; it is then reported as end of file rather than as error 0.
      const pw::DWORD error =
          file.LastError != 0 ? pw::DWORD(file.LastError) : pw::ERROR_HANDLE_EOF;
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

// Content and size are checked before the time, so `problem` names the first reason found.
TChecksumReply ReadChecksumReply(const WideString& replyPath, Int64 size, const FILETIME& time,
                                 std::string& checksums, std::string& problem) {
  const Int64 expected = ExpectedReplySize(size);
  const base::TAnswerRead read = base::ReadExchangeAnswer(replyPath, expected, checksums);
  // An empty reply means the other side could not read the file. A file of 0 bytes rightly expects
  // 0 bytes and passes on.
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
  // Equal times are accepted. A reply that can no longer be found counts as outdated too.
  if (!listed || base::CompareFileTimes(found.FindData.ftLastWriteTime, time, true) < 0) {
    problem = "is older than the file";
    checksums.clear();
    return TChecksumReply::Outdated;
  }
  return TChecksumReply::Valid;
}

}  // namespace engine
