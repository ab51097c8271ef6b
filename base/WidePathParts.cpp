// Parts of wide Windows paths and the long-path form.
#include "base/WidePathParts.h"

#include <algorithm>

#include "base/Paths.h"
#include "base/TextHelpers.h"

namespace base {
namespace {

// The colon counts too, so "C:name" splits into "C:" and "name".
constexpr std::u16string_view kFolderDelimiters = u"\\:";

// 0-based position of the last delimiter, or npos.
size_t LastDelimiterIndex(std::u16string_view delimiters, std::u16string_view text) {
  // The index is tested before it is lowered, so the unsigned count stops at 0 without wrapping. A
  // null character in the text never matches.
  for (size_t i = text.size(); i-- > 0;) {
    if (text[i] != u'\0' && delimiters.find(text[i]) != std::u16string_view::npos) return i;
  }
  return std::u16string_view::npos;
}

// Position of the extension's dot, or npos.
size_t ExtensionDot(std::u16string_view path) {
  // Searching for the dot together with the delimiters keeps a folder's dot out: in "C:\a.b\c" the
  // last hit is a backslash, so there is no extension.
  const size_t last = LastDelimiterIndex(u".\\:", path);
  return last != std::u16string_view::npos && path[last] == u'.' ? last : std::u16string_view::npos;
}

}  // namespace

WideString AddLongPathPrefix(std::u16string_view path) {
  // Shorter paths such as "C:" come back unchanged, and the tests below may read the third
  // character.
  if (path.size() <= 2) return WideString(path);
  WideString result;
  result.reserve(path.size() + 8);
  if (path[1] == u':') {
    result = u"\\\\?\\";
    result += path;
  } else if (path.starts_with(u"\\\\") && path[2] != u'?') {
    // "\\srv\share" becomes "\\?\UNC\srv\share", its own two backslashes skipped. A path that
    // already starts with "\\?" goes to the last branch and gets no second prefix.
    result = u"\\\\?\\UNC\\";
    result += path.substr(2, 10000);
  } else {
    result = path;
  }
  // Windows does not turn slashes into backslashes in the "\\?\" form, so it is done here.
  std::replace(result.begin(), result.end(), u'/', u'\\');
  return result;
}

// The result is 1-based, with 0 for none. It is also the length up to and including the delimiter,
// so callers can cut the path there directly.
int WideLastDelimiter(std::u16string_view delimiters, std::u16string_view text) {
  const size_t index = LastDelimiterIndex(delimiters, text);
  return index == std::u16string_view::npos ? 0 : int(index) + 1;
}

WideString WideExtractFilePath(std::u16string_view path) {
  if (IsRemoteUrl(path)) return ExtractUrlFolder(path);
  return WideString(path.substr(0, WideLastDelimiter(kFolderDelimiters, path)));
}

WideString WideExtractFileName(std::u16string_view path) {
  if (IsRemoteUrl(path)) return ExtractUrlFileName(path);
  return WideString(path.substr(WideLastDelimiter(kFolderDelimiters, path)));
}

WideString WideExtractFileExt(std::u16string_view path) {
  if (IsRemoteUrl(path)) return ExtractUrlExtension(path);
  const size_t dot = ExtensionDot(path);
  return dot == std::u16string_view::npos ? WideString() : WideString(path.substr(dot));
}

WideString WideChangeFileExt(std::u16string_view path, std::u16string_view extension) {
  // Without an extension the position is npos and the whole path is kept. The new extension is
  // added as given, so it brings its own dot.
  return WideString(path.substr(0, ExtensionDot(path))) + WideString(extension);
}

WideString WideExtractFileDir(std::u16string_view path) {
  WideString folder(path.substr(0, WideLastDelimiter(kFolderDelimiters, path)));
  const size_t n = folder.size();
  // "C:\a\b" gives "C:\a", but "C:\a" gives "C:\" because a root needs its backslash.
  if (n > 1 && folder[n - 1] == u'\\' && folder[n - 2] != u'\\' && folder[n - 2] != u':') {
    folder.pop_back();
  }
  return folder;
}

WideString WideExtractFileDrive(std::u16string_view path) {
  if (path.size() >= 2 && path[1] == u':') return WideString(path.substr(0, 2));
  if (!path.starts_with(u"\\\\")) return {};
  const size_t serverEnd = path.find(u'\\', 2);
  // "\\srv\share\x" gives "\\srv\share". A missing separator carries npos on, and the whole path
  // is returned.
  const size_t shareEnd = serverEnd == path.npos ? path.npos : path.find(u'\\', serverEnd + 1);
  return WideString(path.substr(0, shareEnd));
}

WideString WideExtractShareName(std::u16string_view path) {
  if (!path.starts_with(u"\\\\") || path.size() <= 2) return {};
  const size_t serverEnd = path.find(u'\\', 2);
  if (serverEnd == path.npos) return {};
  const size_t shareEnd = path.find(u'\\', serverEnd + 1);
  return WideString(
      path.substr(serverEnd + 1, shareEnd == path.npos ? path.npos : shareEnd - serverEnd - 1));
}

bool IsUncServerRoot(std::u16string_view path) {
  if (!path.starts_with(u"\\\\") || path.size() == 2) return false;
  const size_t separator = path.find(u'\\', 2);
  // "\\srv" and "\\srv\" are roots, "\\srv\share" is not. A separator at 2 means the server name
  // is empty.
  return separator == 2 ? false : separator == path.npos || separator == path.size() - 1;
}

void StripCommonTail(WideString& a, WideString& b) {
  // The comparison with the previous value ends the loop when a pass no longer shortens the path.
  for (WideString before; !a.empty() && !b.empty() && a != before;) {
    const WideString nameA = WideExtractFileName(a), nameB = WideExtractFileName(b);
    if (nameA.size() != nameB.size() || !WideSameTextW(nameA, nameB)) return;
    before = a;
    a = WideExtractFilePath(a);
    b = WideExtractFilePath(b);
  }
}

void FSplitWide(std::u16string_view path, WideString& folder, WideString& name,
                WideString& extension) {
  // The path must not view one of the three results, since it is still read after the folder is
  // written.
  folder = WideExtractFileDir(path);
  name = WideExtractFileName(path);
  extension = WideExtractFileExt(path);
  if (!extension.empty() && name.ends_with(extension)) name.resize(name.size() - extension.size());
}

size_t WideStrLenPW(const char16_t* text) {
  return text ? std::u16string_view(text).size() : 0;
}

char16_t* WideStrPLCopy(std::span<char16_t> buffer, std::u16string_view text, size_t max) {
  if (buffer.empty()) return buffer.data();
  // One place is kept for the terminator: four places, "abcdef" and a max of 10 give "abc". An
  // empty buffer has to leave earlier, or its size less one would wrap.
  const size_t count = std::min({max, text.size(), buffer.size() - 1});
  std::copy_n(text.begin(), count, buffer.begin());
  buffer[count] = u'\0';
  return buffer.data();
}

}  // namespace base
