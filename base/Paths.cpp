// Paths and URLs: the normaliser and its helpers, URL parts, environment
// references and safe file names.
#include "base/Paths.h"

#include <algorithm>
#include <optional>

#include "base/TextHelpers.h"
#include "platform/win/CommandLine.h"
#include "platform/win/ExpandEnvironment.h"
#include "platform/win/HostPath.h"
#include "platform/win/Locale.h"
#include "platform/win/Text.h"
#include "platform/win/Volumes.h"

namespace base {
namespace {

template <typename Char>
using Text = std::basic_string<Char>;
template <typename Char>
using View = std::basic_string_view<Char>;

// An ASCII text in either character type.
template <typename Char>
Text<Char> Ascii(std::string_view ascii) {
  // Each character is widened by itself, which is right for ASCII only.
  return Text<Char>(ascii.begin(), ascii.end());
}

template <typename Char>
bool StartsWithAsciiIgnoringCase(View<Char> text, std::string_view prefix) {
  return platform::win::StartsWithAsciiIgnoringCase(text, View<Char>(Ascii<Char>(prefix)));
}

template <typename Char>
bool IsRemoteUrlOf(View<Char> path) {
  static constexpr std::string_view kSchemes[] = {"FTP://",   "SFTP://",  "HTTP://",
                                                  "GDOCS://", "HTTPS://", "S3://"};
  // Paths are tested per listed file: most are told apart by their first letter.
  if (path.empty()) return false;
  // Setting bit 0x20 turns a capital into its small letter. The cases must cover the first letter
  // of each entry in kSchemes: a new scheme with another first letter would never be reached
  // without a case of its own.
  switch (unsigned(path.front()) | 0x20) {
    case 'f':
    case 'g':
    case 'h':
    case 's':
      break;
    default:
      return false;
  }
  return std::any_of(std::begin(kSchemes), std::end(kSchemes), [&](std::string_view scheme) {
    return StartsWithAsciiIgnoringCase(path, scheme);
  });
}

// How many leading characters of a URL the normaliser leaves alone: up to
// the first "/" of its "://", found by a case-sensitive search for the
// schemes in small letters and then in capitals ("sftp:" is found as "ftp:").
template <typename Char>
std::optional<size_t> SchemeHead(View<Char> path) {
  static constexpr std::string_view kSchemes[] = {"ftp",   "FTP",   "http",  "HTTP", "https",
                                                  "HTTPS", "gdocs", "GDOCS", "s3",   "S3"};
  // Without a colon there is no scheme: most paths end here.
  if (path.find(Char(':')) == View<Char>::npos) return std::nullopt;
  // The order of the list goes before the position in the path: each scheme is tried at every
  // colon before the next scheme has its turn. The name only has to stand directly before a colon,
  // not at the start of the path.
  for (const std::string_view scheme : kSchemes) {
    for (size_t colon = path.find(Char(':')); colon != View<Char>::npos;
         colon = path.find(Char(':'), colon + 1)) {
      // The length test keeps the comparison from starting before the path does.
      if (colon >= scheme.size() &&
          std::equal(scheme.begin(), scheme.end(), path.begin() + (colon - scheme.size()),
                     [](char a, Char b) { return Char(a) == b; })) {
        return colon + 2;
      }
    }
  }
  return std::nullopt;
}

// The head of a path without a scheme: up to its first ":", or one character.
template <typename Char>
size_t PlainHead(View<Char> path) {
  // For "C:\a" the head is 2. For "\\server\x" it is 1, so that the search for pairs starts at the
  // second backslash and the leading two survive.
  const size_t colon = path.find(Char(':'));
  return colon == View<Char>::npos ? 1 : colon + 1;
}

template <typename Char>
bool IsDrivePath(View<Char> path) {
  // Any character before the colon counts, not only a letter.
  return path.size() >= 2 && path[1] == Char(':');
}

template <typename Char>
bool StartsWithUncMarker(View<Char> path) {
  return path.size() >= 2 && path[0] == Char('\\') && path[1] == Char('\\');
}

// Deletes the first character of each pair found from `from` on, taking the
// pairs in the order given, until none is left.
template <typename Char>
void CollapsePairs(Text<Char>& path, size_t from, std::initializer_list<std::string_view> pairs) {
  // The search starts over after each deletion, so a run of any length shrinks to one character.
  // As the first of the two goes, a mixed pair leaves its second character: "\/" becomes "/".
  for (;;) {
    size_t at = Text<Char>::npos;
    for (const std::string_view pair : pairs) {
      if (from < path.size()) at = path.find(Ascii<Char>(pair), from);
      if (at != Text<Char>::npos) break;
    }
    if (at == Text<Char>::npos) return;
    path.erase(at, 1);
  }
}

template <typename Char>
void RemoveDoubledColons(Text<Char>& path) {
  const Text<Char> pair = Ascii<Char>("::");
  // Searching from the start again after each deletion brings a run of three or more colons down
  // to one as well.
  for (size_t at; (at = path.find(pair)) != Text<Char>::npos;) path.erase(at, 1);
}

template <typename Char>
void ReplaceFrom(Text<Char>& path, size_t from, Char what, Char with) {
  // The head can be longer than a short path, and an iterator beyond the end would be undefined.
  if (from < path.size()) std::replace(path.begin() + std::ptrdiff_t(from), path.end(), what, with);
}

// Each round removes one "\..\" together with the name before it, until none is left that can be
// resolved. "C:\a\..\b" has its step at 4: taking out three characters gives "C:\a\b", then the
// name is cut with the separator before it, which leaves "C:\b".
template <typename Char>
Text<Char> ResolveDotDotOf(View<Char> path, Char sep) {
  Text<Char> p(path);
  const Text<Char> step{sep, Char('.'), Char('.'), sep};
  for (;;) {
    size_t at = p.find(step);
    // A step at the very start, or right behind another separator, has no name in front that it
    // could remove.
    if (at == Text<Char>::npos || at == 0 || p[at - 1] == sep) {
      // A final "\.." after a name.
      const bool endsWithStep = p.size() >= 4 && p[p.size() - 3] == sep &&
                                p[p.size() - 2] == Char('.') && p.back() == Char('.') &&
                                p[p.size() - 4] != sep;
      if (!endsWithStep) break;
      at = p.size() - 3;
    }
    // A folder name made of dots only (or none) is not resolved.
    size_t nameEnd = at;
    while (nameEnd > 0 && p[nameEnd - 1] == Char('.')) --nameEnd;
    // This also stops the loop at a leading ".." that has to stay, as in "..\..\x", where the name
    // before the step consists of dots only.
    if (nameEnd == 0 || p[nameEnd - 1] == sep) break;
    p.erase(at, 3);
    size_t nameStart = at;
    while (nameStart > 0 && p[nameStart - 1] != sep) --nameStart;
    // A name at the start has no separator before it to cut, so the one behind the step remains:
    // "a\..\b" becomes "\b".
    const size_t cut = nameStart > 0 ? nameStart - 1 : 0;
    p.erase(cut, at - cut);
  }
  return p;
}

// Only one character is removed, even when several of them stand at the end.
template <typename Char>
Text<Char> RemoveTrailing(View<Char> path, Char c) {
  return Text<Char>(!path.empty() && path.back() == c ? path.substr(0, path.size() - 1) : path);
}

// --- URL parts -------------------------------------------------------------------

template <typename Char>
View<Char> WithoutQuery(View<Char> url) {
  // Without a question mark, find gives npos and substr returns the whole URL.
  return url.substr(0, url.find(Char('?')));
}

template <typename Char>
Text<Char> UrlFileNameOf(View<Char> url) {
  const View<Char> base = WithoutQuery(url);
  const size_t slash = base.rfind(Char('/'));
  return Text<Char>(base.substr(slash == View<Char>::npos ? 0 : slash + 1)) +
         Text<Char>(url.substr(base.size()));
}

template <typename Char>
Text<Char> UrlFolderOf(View<Char> url) {
  const View<Char> base = WithoutQuery(url);
  const size_t slash = base.rfind(Char('/'));
  return slash == View<Char>::npos ? Text<Char>() : Text<Char>(base.substr(0, slash + 1));
}

template <typename Char>
Text<Char> UrlExtensionOf(View<Char> url) {
  const View<Char> base = WithoutQuery(url);
  const size_t slash = base.rfind(Char('/'));
  const size_t dot = base.rfind(Char('.'));
  if (dot == View<Char>::npos || (slash != View<Char>::npos && dot < slash)) return {};
  return Text<Char>(base.substr(dot));
}

template <typename Char>
bool ExtensionIsOneOf(View<Char> url, std::initializer_list<std::string_view> extensions) {
  const Text<Char> extension = UrlExtensionOf(url);
  return std::any_of(extensions.begin(), extensions.end(), [&](std::string_view wanted) {
    // Equal size and a matching start together mean equality, so ".HTM" does not match ".html".
    return extension.size() == wanted.size() &&
           StartsWithAsciiIgnoringCase(View<Char>(extension), wanted);
  });
}

template <typename Char>
bool IsDynamicPageUrlOf(View<Char> url) {
  return ExtensionIsOneOf(url, {".CGI", ".PHP", ".ASPX"});
}

template <typename Char>
bool IsWebPageUrlOf(View<Char> url) {
  return ExtensionIsOneOf(url, {".HTM", ".HTML"}) || IsDynamicPageUrlOf(url);
}

// --- Folder tests ----------------------------------------------------------------------

WideString UpperWithBackslashes(WideString path) {
  path = platform::win::CharUpperW(path);
  std::replace(path.begin(), path.end(), u'/', u'\\');
  return path;
}

WideString CutAt(std::u16string_view text, char16_t c) {
  return WideString(text.substr(0, text.find(c)));
}

// This makes "C:" and "C:\" compare as the same folder.
WideString WithRootBackslash(WideString path) {
  if (path.size() == 2 && path[1] == u':') path += u'\\';
  return path;
}

// The length of the head that decides the top folder: drive and first
// folder, or server, each with its "\"; 0 when the path is a drive root.
size_t TopFolderLength(std::u16string_view path) {
  // Starting at 2 skips the two backslashes of a server path, starting at 3 the root's own
  // backslash. "C:\a\b\" gives 5 for "C:\a\", "\\srv\share\" gives 6 for "\\srv\", and "C:\" finds
  // no further backslash and gives 0.
  size_t from = 2;
  if (IsDrivePath(path) && path.size() > 2 && path[2] == u'\\') from = 3;
  const size_t backslash = path.find(u'\\', from);
  return backslash == path.npos ? 0 : backslash + 1;
}

bool SameIgnoringCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && WideSameTextW(a, b);
}

WideString ReplacedChars(std::u16string_view text, std::u16string_view from, char16_t to) {
  WideString result(text);
  for (char16_t& c : result) {
    if (from.find(c) != from.npos) c = to;
  }
  return result;
}

}  // namespace

// --- Tests -----------------------------------------------------------------------------

bool IsRemoteUrl(std::u16string_view path) {
  return IsRemoteUrlOf(path);
}

bool IsRemoteUrlA(std::string_view path) {
  return IsRemoteUrlOf(path);
}

bool IsAbsolutePath(std::u16string_view path) {
  return IsDrivePath(path) || path.starts_with(u"\\\\") || IsRemoteUrl(path);
}

bool IsPathInFolder(std::u16string_view path, std::u16string_view folder, bool cutAtWildcards) {
  WideString p(path), f(folder);
  if (cutAtWildcards) {
    // The two cuts together end the path at whichever of the two characters comes first.
    p = CutAt(CutAt(p, u'<'), u'*');
    f = CutAt(CutAt(f, u'<'), u'*');
  }
  p = WithRootBackslash(std::move(p));
  f = WithRootBackslash(std::move(f));
  // A path shorter than the folder cannot lie in it. This also means that "C:\a" is not in
  // "C:\a\", while "C:\a\" is in "C:\a".
  if (p.size() < f.size()) return false;
  if (f.empty()) return true;
  p = UpperWithBackslashes(std::move(p));
  f = UpperWithBackslashes(std::move(f));
  if (p == f) return true;
  // Without the backslash "C:\ab" would count as lying in "C:\a".
  if (!f.ends_with(u'\\')) f += u'\\';
  return p.starts_with(f);
}

bool IsSameTopFolder(std::u16string_view a, std::u16string_view b) {
  // An empty first path matches any second one.
  if (a.empty()) return true;
  const WideString first = AddTrailingBackslash(a);
  const size_t head = TopFolderLength(first);
  if (head > 0) {
    // The backslash is added even if b has one already, which does no harm because only the head
    // is compared. With a = "C:\x\y" and b = "c:\X" the heads are "C:\x\" and "c:\X\", which are
    // the same but for case.
    const WideString second = WideString(b) + u'\\';
    return second.size() >= head && SameIgnoringCase(std::u16string_view(first).substr(0, head),
                                                     std::u16string_view(second).substr(0, head));
  }
  // Here a has no folder below its root, so the whole paths must match: "C:\" goes with "C:" but
  // not with "C:\a".
  return SameIgnoringCase(RemoveTrailingBackslash(first), RemoveTrailingBackslash(b));
}

bool IsUrlInFolderA(std::string_view folderUrl, std::string_view url) {
  // The empty folder contains every URL except the empty one.
  if (folderUrl.empty()) return !url.empty();
  return url.size() > folderUrl.size() && url.starts_with(folderUrl) &&
         (folderUrl.ends_with('/') || url[folderUrl.size()] == '/');
}

bool IsLocalOrUncPathA(std::string_view path) {
  if (path.size() < 2) return false;
  if (path[1] == ':') {
    const WideString root = platform::win::AnsiToWide(path.substr(0, 2)) + u'\\';
    // Only a drive reported as remote is refused, so any other drive type counts as local.
    return platform::win::GetDriveTypeW(root) != platform::win::DRIVE_REMOTE;
  }
  return path.starts_with("\\\\");
}

bool IsPathSeparatorChar(char16_t c) {
  return c == u'\\' || c == u'/';
}

int CountPathSeparators(std::u16string_view text) {
  return int(std::count_if(text.begin(), text.end(), IsPathSeparatorChar));
}

// --- Normalising and joining ---------------------------------------------------------------

namespace {

// True when normalising with backslashes would leave the path as it is: no slash, doubled
// backslash or "..", and no colon but a drive's ("C:\..."), which every rewrite below needs.
// Most paths are such.
bool AlreadyNormal(std::u16string_view path, char16_t separator) {
  // A blank stands for automatic choice, which can only arrive at a backslash when the path has no
  // slash and no scheme. The loop below turns both of these away.
  if (separator != u'\\' && separator != u' ') return false;
  const bool drivePath = path.size() > 2 && platform::win::IsAsciiLetter(path[0]) &&
                         path[1] == u':' && path[2] == u'\\';
  if (drivePath) path.remove_prefix(2);
  char16_t previous = 0;
  for (const char16_t c : path) {
    // The test errs on the side of more work: the leading pair of a server path and a name like
    // "a..b" go the long way too, though they may come out unchanged.
    if (c == u'/' || c == u':' || (c == previous && (c == u'\\' || c == u'.'))) return false;
    previous = c;
  }
  return true;
}

}  // namespace

// A blank as separator lets the path decide: a scheme gives "/", a drive or server path gives "\",
// and otherwise the separator that comes first wins, so "a/b\c" gets "/" and "a\b/c" gets "\".
// Pairs are collapsed, then the separators are made uniform, and ".." is resolved last because
// that step knows only one separator.
WideString NormalizePath(std::u16string_view path, char16_t separator) {
  if (AlreadyNormal(path, separator)) return WideString(path);
  WideString p(path);
  const bool automatic = separator == u' ';
  char16_t sep = automatic ? u'\\' : separator;
  size_t head = 0;
  if (const auto schemeHead = SchemeHead(path)) {
    head = *schemeHead;
    if (automatic) sep = u'/';
  } else {
    head = PlainHead(path);
    const size_t slash = path.find(u'/'), backslash = path.find(u'\\');
    if (automatic && path.size() > 2 && !IsDrivePath(path) && !StartsWithUncMarker(path) &&
        slash != path.npos && (backslash == path.npos || slash < backslash)) {
      sep = u'/';
    }
  }
  if (IsRemoteUrl(path)) {
    // What stands before the credentials marker is made part of the head, so that doubled
    // separators inside the credentials are not collapsed. The larger of the two heads counts.
    const size_t marker = path.find(kCredentialsMarker);
    head = std::max(head, marker == path.npos ? 9 : marker + kCredentialsMarker.size());
  }
  // The separators are still mixed at this point, so the mixed pairs have to be listed as well.
  CollapsePairs(p, head, {"\\\\", "//", "\\/", "/\\"});
  RemoveDoubledColons(p);
  if (sep == u'\\') {
    ReplaceFrom(p, 0, u'/', u'\\');
  } else {
    // Unlike the backslash case, this leaves the head as it is.
    ReplaceFrom(p, head, u'\\', sep);
  }
  return ResolveDotDot(p, sep);
}

WideString NormalizeJoined(std::u16string_view first, std::u16string_view second) {
  WideString joined(first);
  // A backslash at the seam is all that normalising would change of an otherwise normal
  // path: it drops the doubled one.
  if (!first.empty() && !first.ends_with(u'\\') && second.starts_with(u'\\')) {
    joined += second;
    if (AlreadyNormal(joined, u' ')) return joined;
    // The second part is taken off again, because the long way puts a backslash between the two.
    joined.resize(first.size());
  }
  joined += u'\\';
  joined += second;
  return NormalizePath(joined);
}

// This differs from the wide form: any "/" in a path without drive or server makes the automatic
// choice "/", wherever it stands, and a credentials marker gets no special treatment.
AnsiString NormalizePathA(std::string_view path, char separator) {
  AnsiString p(path);
  const bool automatic = separator == ' ';
  char sep = automatic ? '\\' : separator;
  size_t head = 0;
  if (const auto schemeHead = SchemeHead(path)) {
    head = *schemeHead;
    if (automatic) sep = '/';
  } else {
    head = PlainHead(path);
    if (automatic && !IsDrivePath(path) && !StartsWithUncMarker(path) &&
        path.find('/') != path.npos) {
      sep = '/';
    }
  }
  // The separators are made uniform before the pairs are collapsed, so two equal pairs are enough
  // here. The replacement covers the head too.
  if (sep == '\\') {
    ReplaceFrom(p, 0, '/', '\\');
  } else {
    ReplaceFrom(p, 0, '\\', sep);
  }
  CollapsePairs(p, head, {"\\\\", "//"});
  RemoveDoubledColons(p);
  return ResolveDotDotA(p, sep);
}

WideString ResolveDotDot(std::u16string_view path, char16_t separator) {
  WideString result = ResolveDotDotOf(path, separator);
  // Resolving "C:\a\.." leaves "C:", which would mean the current folder of the drive instead of
  // its root. The ANSI form leaves out this step.
  if (result.size() == 2 && result[1] == u':') result += u'\\';
  return result;
}

AnsiString ResolveDotDotA(std::string_view path, char separator) {
  return ResolveDotDotOf(path, separator);
}

WideString JoinPath(std::u16string_view first, std::u16string_view second,
                    std::u16string_view separator) {
  if (first.empty()) return WideString(second);
  if (second.empty()) return WideString(first);
  const bool firstHas = first.ends_with(separator);
  const bool secondHas = second.starts_with(separator);
  // One character is cut from the first part, so the separator has to be one character long.
  if (firstHas && secondHas)
    return WideString(first.substr(0, first.size() - 1)) + WideString(second);
  if (firstHas || secondHas) return WideString(first) + WideString(second);
  return WideString(first) + WideString(separator) + WideString(second);
}

WideString AddTrailingBackslash(std::u16string_view path) {
  return path.ends_with(u'\\') ? WideString(path) : WideString(path) + u'\\';
}

WideString RemoveTrailingBackslash(std::u16string_view path) {
  return RemoveTrailing(path, u'\\');
}

AnsiString RemoveTrailingBackslashA(std::string_view path) {
  return RemoveTrailing(path, '\\');
}

WideString RemoveTrailingSlash(std::u16string_view path) {
  return RemoveTrailing(path, u'/');
}

AnsiString RemoveTrailingSlashA(std::string_view path) {
  return RemoveTrailing(path, '/');
}

AnsiString RemoveLeadingSlashA(std::string_view path) {
  return AnsiString(path.starts_with('/') ? path.substr(1) : path);
}

bool SlashesToBackslashesA(AnsiString& path) {
  // This has to be found out before the replacement, which leaves no slash to find.
  const bool any = path.find('/') != AnsiString::npos;
  std::replace(path.begin(), path.end(), '/', '\\');
  return any;
}

WideString ExtractPathBelowRoot(std::u16string_view path) {
  if (IsRemoteUrl(path)) {
    // IsRemoteUrl has made sure that "://" is there, so the search cannot fail.
    std::u16string_view rest = path.substr(path.find(u"://") + 3);
    // The credentials go first, since a slash inside them would otherwise be taken for the start
    // of the path.
    const size_t marker = rest.find(kCredentialsMarker);
    if (marker != rest.npos) rest.remove_prefix(marker + kCredentialsMarker.size());
    const size_t slash = rest.find(u'/');
    return slash == rest.npos ? WideString(u"/") : WideString(rest.substr(slash));
  }
  if (const size_t colon = path.find(u':'); colon != path.npos) {
    WideString rest(path.substr(colon + 1));
    // A path relative to its drive gets a backslash, "C:a" giving "\a", while a bare "C:" gives
    // the empty text.
    if (!rest.empty() && !rest.starts_with(u'\\')) rest.insert(rest.begin(), u'\\');
    return rest;
  }
  if (path.find(u"\\\\") != path.npos) {
    const std::u16string_view rest = path.substr(2);
    // For "\\srv\share\a" the rest is "srv\share\a": the server ends at 3, the share at 9, and
    // "\a" is returned. A path that ends with its share, or even its server, gives "\".
    const size_t serverEnd = rest.find(u'\\');
    const size_t shareEnd = serverEnd == rest.npos ? rest.npos : rest.find(u'\\', serverEnd + 1);
    return shareEnd == rest.npos ? WideString(u"\\") : WideString(rest.substr(shareEnd));
  }
  return WideString(path);
}

// Cuts the last name and the delimiter before it: "C:\a\b" becomes "C:\a", then "C:", and the next
// call returns false. By then the path has been emptied, whereas the two early returns leave it as
// it was.
bool CutToParentPath(WideString& path, std::u16string_view delimiter) {
  if (delimiter.empty() || path.empty()) return false;
  const WideString doubled = WideString(delimiter) + WideString(delimiter);
  const size_t pair = path.find(doubled);
  if (pair != WideString::npos && path.find(delimiter, pair + doubled.size()) == WideString::npos) {
    return false;
  }
  // One character goes before the loop looks, so that a delimiter at the end does not stop it at
  // once: "C:\a\" becomes "C:".
  path.pop_back();
  while (!path.empty() && !path.ends_with(delimiter)) path.pop_back();
  if (!path.empty()) path.resize(path.size() - delimiter.size());
  return !path.empty();
}

// --- URL parts ---------------------------------------------------------------------------------

WideString ExtractUrlFileName(std::u16string_view url) {
  return UrlFileNameOf(url);
}

AnsiString ExtractUrlFileNameA(std::string_view url) {
  return UrlFileNameOf(url);
}

WideString ExtractUrlFolder(std::u16string_view url) {
  return UrlFolderOf(url);
}

AnsiString ExtractUrlFolderA(std::string_view url) {
  return UrlFolderOf(url);
}

WideString ExtractUrlExtension(std::u16string_view url) {
  return UrlExtensionOf(url);
}

AnsiString ExtractUrlExtensionA(std::string_view url) {
  return UrlExtensionOf(url);
}

bool IsDynamicPageUrl(std::u16string_view url) {
  return IsDynamicPageUrlOf(url);
}

bool IsDynamicPageUrlA(std::string_view url) {
  return IsDynamicPageUrlOf(url);
}

bool IsWebPageUrl(std::u16string_view url) {
  return IsWebPageUrlOf(url);
}

bool IsWebPageUrlA(std::string_view url) {
  return IsWebPageUrlOf(url);
}

// --- Environment references ----------------------------------------------------------------------

bool ExpandEnvVarsInPlace(WideString& path) {
  WideString expanded = platform::win::ExpandEnvironmentStringsW(path);
  // The reference is still in the text when the environment has no such variable; it is then
  // filled from GetAppDataFolder. Only this spelling in capitals is found.
  if (expanded.find(u"%APPDATA%") != WideString::npos) {
    ReplaceAllExact(expanded, u"%APPDATA%", GetAppDataFolder());
  }
  const bool changed = expanded != path;
  path = std::move(expanded);
  return changed;
}

WideString ExpandEnvVars(std::u16string_view path) {
  WideString expanded(path);
  ExpandEnvVarsInPlace(expanded);
  return expanded;
}

bool ExpandEnvVarsAnsi(WideString& path) {
  // The result is compared with the path's own ANSI form, so that characters lost in the
  // conversion do not count as an expansion. The path is replaced by the converted text even when
  // the return value is false.
  const WideString ansiForm = platform::win::AnsiToWide(platform::win::WideToAnsi(path));
  WideString expanded = platform::win::AnsiToWide(
      platform::win::WideToAnsi(platform::win::ExpandEnvironmentStringsW(ansiForm)));
  const bool changed = expanded != ansiForm;
  path = std::move(expanded);
  return changed;
}

WideString GetAppDataFolder() {
  // The first of these that is an absolute path wins: XDG_CONFIG_HOME, then .config below HOME. A
  // relative or missing value is passed over, and the program's folder is the last resort.
  const WideString config = platform::win::GetEnvironmentVariable(u"XDG_CONFIG_HOME");
  if (config.starts_with(u'/')) return platform::win::WindowsFormOf(config);
  const WideString home = platform::win::GetEnvironmentVariable(u"HOME");
  if (home.starts_with(u'/')) return platform::win::WindowsFormOf(home + u"/.config");
  // The program's folder: what precedes its last "\" or ":".
  const WideString program = platform::win::WindowsFormOf(platform::win::ParamStr(0));
  // When nothing is found, npos + 1 wraps around to 0, the folder part is empty and the result is
  // a single backslash.
  const size_t nameStart = program.find_last_of(u"\\:") + 1;  // 0 when there is none
  return AddTrailingBackslash(std::u16string_view(program).substr(0, nameStart));
}

// --- File names
// -------------------------------------------------------------------------------------

WideString MakeFileNameSafe(std::u16string_view name) {
  WideString safe;
  for (const char16_t c : name) {
    if (std::u16string_view(u"<>*?|").find(c) != std::u16string_view::npos) continue;
    safe += c == u':' ? u'.' : c == u'"' ? u'\'' : c;
  }
  return safe;
}

// Makes one name out of a path by turning its separators into dashes: "C:\a" becomes "C.\a" and
// then "C.-a". Dots at the end are dropped, including one made from a colon, so a text of dots
// only comes out empty.
WideString MakeFileNameSafeFlat(std::u16string_view text) {
  WideString flat = ReplacedChars(MakeFileNameSafe(text), u"\\", u'-');
  flat = ReplacedChars(flat, u"?:*<>|", u'!');
  flat = ReplacedChars(flat, u"/", u'-');
  while (flat.ends_with(u'.')) flat.pop_back();
  return flat;
}

bool IsSafeListedName(std::u16string_view name) {
  // These two would stand for the folder itself and its parent instead of something inside it.
  if (name.empty() || name == u"." || name == u"..") return false;
  return std::ranges::none_of(name, [](char16_t c) {
    // A separator would lead into another folder and a colon could name a drive, so a listed name
    // has to be a single plain part without control characters.
    return c < 0x20 || c == 0x7F || c == u'\\' || c == u'/' || c == u':';
  });
}

}  // namespace base
