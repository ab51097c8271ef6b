// Version pruning and the attribute helpers.
#include "base/VersionPruning.h"

#include <algorithm>
#include <vector>

#include "base/FileTimeCompare.h"
#include "base/KZFile.h"
#include "base/Paths.h"
#include "base/StoredNames.h"
#include "base/TextHelpers.h"
#include "base/UserHooks.h"
#include "base/WideFiles.h"
#include "base/WidePathParts.h"

namespace base {

namespace {

// Pruning works on a list taken once: the matching files are collected with their last-write
// times, then the oldest entry not yet handled is picked and deleted until enough have been
// handled. Marks on the entries, not a new search, keep a file from being picked twice. The name
// matching shares the copy-marker test with the public stripping function, and the attribute
// helpers stand apart from the pruning.
struct VersionFile {
  WideString Name;
  platform::win::FILETIME LastWrite{};
  bool Handled = false;
};

bool IsCopyMarker(std::u16string_view text) {
  // The shortest marker is ".$1$" with four characters. Without the length test ".$$" would reach
  // all_of with no digits, which is true for an empty range.
  if (text.size() < 4 || !text.starts_with(u".$") || !text.ends_with(u'$')) return false;
  const std::u16string_view digits = text.substr(2, text.size() - 3);
  return std::ranges::all_of(digits, [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

bool CountsAsVersionOf(const WideString& name, std::u16string_view plainName) {
  if (plainName.empty()) return true;
  // Works on a copy, because the marker is stripped in place.
  WideString bare = name;
  StripCopyMarker(bare);
  return WideSameTextW(DemangleName(bare, false, false), plainName);
}

std::vector<VersionFile> ListVersions(std::u16string_view searchPath,
                                      std::u16string_view plainName) {
  std::vector<VersionFile> found;
  TSearchRecW record;
  for (DWORD error = WideFindFirst(searchPath, faReadOnly | faArchive, record); error == 0;
       error = WideFindNext(record)) {
    if (record.Name == u"." || record.Name == u".." || (record.Attr & faDirectory) != 0) continue;
    if (CountsAsVersionOf(record.Name, plainName))
      found.push_back({record.Name, record.FindData.ftLastWriteTime});
  }
  WideFindClose(record);
  return found;
}

// The strict comparison leaves the file listed first in front when two times are equal. The
// pointer goes into the vector, so the vector must not grow while it is in use; null means every
// entry is handled.
VersionFile* OldestNotHandled(std::vector<VersionFile>& files) {
  VersionFile* oldest = nullptr;
  for (auto& file : files)
    if (!file.Handled &&
        (oldest == nullptr || CompareFileTimes(file.LastWrite, oldest->LastWrite, false) < 0))
      oldest = &file;
  return oldest;
}

}  // namespace

int DeleteOldestFileVersions(int keep, std::u16string_view searchPath, std::u16string_view question,
                             int timeoutSeconds, std::u16string_view plainName) {
  std::vector<VersionFile> files = ListVersions(searchPath, plainName);
  WideString folder(searchPath);
  if (!CutToParentPath(folder, u"\\")) folder = u".";
  const int count = static_cast<int>(files.size());
  // With 5 files a keep of -2 becomes 3, so two are deleted. A keep of -7 becomes -2, and the loop
  // then ends when no entry is left.
  if (keep < 0) keep += count;
  int remaining = count;
  // Counts files handled, not files deleted: one that cannot be deleted uses up its turn, and no
  // newer file goes in its place.
  for (int handled = 0; count - handled > keep; ++handled) {
    VersionFile* oldest = OldestNotHandled(files);
    if (oldest == nullptr) break;
    const WideString path = NormalizePath(folder + u"\\" + oldest->Name);
    if (!question.empty() &&
        !ConfirmWithin(WideString(question) + path + u" ", true, timeoutSeconds))
      break;
    oldest->Handled = true;
    if (WideDeleteFile(path)) --remaining;
  }
  return remaining;
}

bool StripCopyMarker(WideString& name) {
  const WideString extension = WideExtractFileExt(name);
  if (IsCopyMarker(extension)) {
    name.resize(name.size() - extension.size());
    return true;
  }
  // A view into the name itself; the new text below is built completely before it is assigned over
  // it.
  const std::u16string_view stem =
      std::u16string_view(name).substr(0, name.size() - extension.size());
  const size_t dot = stem.rfind(u'.');
  if (dot == stem.npos || !IsCopyMarker(stem.substr(dot))) return false;
  name = WideString(stem.substr(0, dot)) + extension;
  return true;
}

bool CopyFileStat(std::u16string_view source, std::u16string_view destination) {
  tWinFile64 from;
  from.FileName = WideString(source);
  const std::unique_ptr<tKZFileStat> stat = from.GetStat(false);
  if (from.LastError != 0) return false;
  tWinFile64 to;
  to.FileName = WideString(destination);
  return to.SetAttributes(*stat);
}

void ClearArchiveAttribute(std::u16string_view path) {
  tWinFile64 file;
  file.FileName = WideString(path);
  std::unique_ptr<tKZFileStat> stat = file.GetStat(false);
  // Also gives null when there is no stat at all, so the one test below covers both cases.
  auto* attributes = dynamic_cast<tWinFile64Stat*>(stat.get());
  if (file.LastError != 0 || attributes == nullptr ||
      attributes->Attributes == tWinFile64Stat::kUnknownAttributes ||
      (attributes->Attributes & faArchive) == 0)
    return;
  attributes->Attributes &= ~static_cast<std::int32_t>(faArchive);
  file.SetAttributes(*stat);
}

}  // namespace base
