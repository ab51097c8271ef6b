// Paths and URLs: remote-URL tests, the path normaliser, ".." steps, joining,
// folder tests, URL parts, environment references and safe file names.
#pragma once

#include <string>
#include <string_view>

#include "platform/win/Types.h"

namespace base {

using platform::win::AnsiString;
using platform::win::WideString;

// Stands for the "@" between the credentials and the host of a remote URL
// (scheme://user:password{.:CRED:.}host/folder).
inline constexpr std::u16string_view kCredentialsMarker = u"{.:CRED:.}";

// --- Tests -----------------------------------------------------------------------

// Begins, ignoring case, with "FTP://", "SFTP://", "HTTP://", "GDOCS://",
// "HTTPS://" or "S3://".
bool IsRemoteUrl(std::u16string_view path);
bool IsRemoteUrlA(std::string_view path);
// A drive path, a network path or a remote URL.
bool IsAbsolutePath(std::u16string_view path);
// The path is the folder or lies below it, ignoring case and the kind of
// separator; with cutAtWildcards both are first cut at "<" and at "*".
bool IsPathInFolder(std::u16string_view path, std::u16string_view folder, bool cutAtWildcards);
// Same drive and first-level folder, or the same server, ignoring case.
bool IsSameTopFolder(std::u16string_view a, std::u16string_view b);
// The URL lies below the folder URL (case-sensitive); an empty folder holds
// every URL.
bool IsUrlInFolderA(std::string_view folderUrl, std::string_view url);
// A drive that is not a network drive, or a "\\" path.
bool IsLocalOrUncPathA(std::string_view path);
bool IsPathSeparatorChar(char16_t c);
int CountPathSeparators(std::u16string_view text);

// --- Normalising and joining --------------------------------------------------------

// Collapses doubled separators (never inside the head of a URL, which ends
// after its credentials marker or, without one, after nine characters),
// turns separators into the one given, resolves ".." steps. A blank
// separator chooses: "/" for URLs and for paths that use "/" first, else "\".
WideString NormalizePath(std::u16string_view path, char16_t separator = u' ');
// The byte-text form: "/" for any path that is no drive or "\\" path and holds
// "/"; separators turned before collapsing; no credentials head.
AnsiString NormalizePathA(std::string_view path, char separator = ' ');
// NormalizePath(first + "\\" + second) with automatic separators, without the doubled
// backslash when `second` starts with one.
WideString NormalizeJoined(std::u16string_view first, std::u16string_view second);
// Removes each "name" + separator + ".." step. A folder name made of dots
// ends the resolution; a ".." above the first folder eats the drive or server
// name. A drive left alone gets "\" (wide form only).
WideString ResolveDotDot(std::u16string_view path, char16_t separator);
AnsiString ResolveDotDotA(std::string_view path, char separator);
// Exactly one separator at the joint; an empty part gives the other.
WideString JoinPath(std::u16string_view first, std::u16string_view second,
                    std::u16string_view separator);

WideString AddTrailingBackslash(std::u16string_view path);
WideString RemoveTrailingBackslash(std::u16string_view path);
inline WideString StripTrailingBackslash(std::u16string_view path) {
  return RemoveTrailingBackslash(path);
}
AnsiString RemoveTrailingBackslashA(std::string_view path);
WideString RemoveTrailingSlash(std::u16string_view path);
AnsiString RemoveTrailingSlashA(std::string_view path);
AnsiString RemoveLeadingSlashA(std::string_view path);
// Turns every "/" into "\"; true when there was one.
bool SlashesToBackslashesA(AnsiString& path);
// The path without drive, server and share, or URL head and credentials.
WideString ExtractPathBelowRoot(std::u16string_view path);
// Cuts the last name (a final delimiter does not count) and its delimiter;
// true when something is left. A bare server root ("\\server",
// "ftp://host") is left as it is, with false.
bool CutToParentPath(WideString& path, std::u16string_view delimiter);

// --- URL parts (a "?" query stays with the name) ----------------------------------------

// The name after the last "/"; with a query, the name before it and the query.
WideString ExtractUrlFileName(std::u16string_view url);
AnsiString ExtractUrlFileNameA(std::string_view url);
// The URL without its query up to and including its last "/"; empty without one.
WideString ExtractUrlFolder(std::u16string_view url);
AnsiString ExtractUrlFolderA(std::string_view url);
// The extension of the last name, with its ".", or empty.
WideString ExtractUrlExtension(std::u16string_view url);
AnsiString ExtractUrlExtensionA(std::string_view url);
// ".CGI", ".PHP" or ".ASPX".
bool IsDynamicPageUrl(std::u16string_view url);
bool IsDynamicPageUrlA(std::string_view url);
// ".HTM", ".HTML" or a dynamic page.
bool IsWebPageUrl(std::u16string_view url);
bool IsWebPageUrlA(std::string_view url);

// --- Environment references ----------------------------------------------------------------

// Expands "%NAME%" references; a "%APPDATA%" that stays unexpanded becomes
// the user's application-data folder. True when anything changed.
bool ExpandEnvVarsInPlace(WideString& path);
WideString ExpandEnvVars(std::u16string_view path);
// The same over the byte form of the path (characters outside the system
// code page become "?").
bool ExpandEnvVarsAnsi(WideString& path);
// The user's application-data folder: the XDG configuration folder
// ($XDG_CONFIG_HOME, else ~/.config) in Windows form; the program's folder
// with a final "\" when there is no home.
WideString GetAppDataFolder();

// --- File names -----------------------------------------------------------------------------

// ":" becomes ".", "<", ">", "*", "?" and "|" go, double quotes become "'".
WideString MakeFileNameSafe(std::u16string_view name);
// One file name from any text: MakeFileNameSafe, "\" and "/" become "-", any
// forbidden character left becomes "!", and final dots go.
WideString MakeFileNameSafeFlat(std::u16string_view text);

// Whether a name as a listing gives it (a local folder, a server, a listing file) can
// stand for one item of its folder: not empty, "." or "..", and without "\\", "/", ":"
// or a control character, so that no path built from it leaves its folder.
bool IsSafeListedName(std::u16string_view name);

}  // namespace base
