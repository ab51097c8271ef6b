// The parts of wide Windows paths ("\" and ":" delimit; remote URLs split as
// URLs), the long-path form, and small helpers for wide buffers.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/win/Types.h"

namespace base {

using platform::win::WideString;

// The long-path form the file functions take: "\\?\" before a drive path,
// "\\?\UNC\" in place of the "\\" of a network path (at most 10000
// characters of it), other paths and paths of up to two characters as they
// are; then every "/" becomes "\".
WideString AddLongPathPrefix(std::u16string_view path);

// 1-based position of the last character of the text that is one of the
// delimiters (a U+0000 in the text never counts); 0 when none.
int WideLastDelimiter(std::u16string_view delimiters, std::u16string_view text);

// The path up to and including the last "\" or ":" (a URL's folder).
WideString WideExtractFilePath(std::u16string_view path);
// The text after the last "\" or ":" (a URL's name and query).
WideString WideExtractFileName(std::u16string_view path);
// The extension with its dot, or empty (a URL's extension).
WideString WideExtractFileExt(std::u16string_view path);
// The path without its extension, then the new one.
WideString WideChangeFileExt(std::u16string_view path, std::u16string_view extension);
// The folder of a path without a final "\", except for a root ("C:\").
WideString WideExtractFileDir(std::u16string_view path);
// "X:" of a drive path, "\\server\share" of a network path, else empty.
WideString WideExtractFileDrive(std::u16string_view path);
// The share name of a network path; empty when it names no share.
WideString WideExtractShareName(std::u16string_view path);
// "\\server" or "\\server\": a computer, with no share named.
bool IsUncServerRoot(std::u16string_view path);
// Cuts one final name that both paths share (ignoring case) off both.
void StripCommonTail(WideString& a, WideString& b);

// Folder (WideExtractFileDir), name without extension, extension with its dot.
void FSplitWide(std::u16string_view path, WideString& folder, WideString& name,
                WideString& extension);

// Characters before the terminating U+0000; 0 for none.
size_t WideStrLenPW(const char16_t* text);
// Copies at most max characters of the text and a terminating U+0000 into
// the buffer (never beyond its end); returns its start.
char16_t* WideStrPLCopy(std::span<char16_t> buffer, std::u16string_view text, size_t max);

// User-visible texts of other subsystems pass through here; there is no
// translation, so the text comes back as it is.
inline WideString TranslateText(std::u16string_view text) {
  return WideString(text);
}

}  // namespace base
