// The Windows profile functions for INI files (byte-string variants), over our
// own INI engine.
//
// Reading: sections and keys match without regard to case (Windows-1252); the
// first section of a name and in it the first key of a name count; values lose
// their surrounding blanks and tabs (enclosing quotes are kept); lines that
// begin with ";" are comments; CR LF, LF and a lone CR all end a line; a UTF-8
// byte-order mark is skipped. Writing: the first matching line is replaced in
// place, a new key goes after the last line of its section, a new section
// right after the last line of the file; everything else keeps its bytes, line
// ends included. New lines end as the first line of the file ends (CR LF in a
// new file). A file that starts with a UTF-16 byte-order mark is not read:
// reads give the default, writes fail, both with last error 1630.
//
// Every write reads, changes and replaces the file atomically under an
// exclusive lock on "<file>.lock", so that writes of several processes never
// get lost and a crash leaves either the old or the new file. A new file has
// mode 0600; a rewritten one keeps its owner, group, mode and ACL. Reads take
// no lock and come from a cache that notices when the file was replaced.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/win/Types.h"

namespace platform::win {

// With `section` and `key`: the value into `buffer` (at most its size - 1
// characters, zero-terminated) and its length; the default, less trailing
// blanks, when the key is missing (last error 2). With `section` null: the
// section names; with `key` null: the key names of the section; each name ends
// with a zero and the list with one more. A list that does not fit with a
// character to spare is cut and the result is the buffer size - 2. `fileName`
// is a host path.
DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                               std::span<char> buffer, const std::string& fileName);

// Writes `value` as `key` of `section`; with `value` null deletes the key, with
// `key` null the whole section; with all three null there is nothing to flush.
// Deleting from a missing file succeeds and creates no file. Refuses a key or
// value without a section (last error 2); an empty name or a folder as
// `fileName` (5, before any lock file is made for it); and (87) line breaks
// anywhere, and "=" or a leading "[" or ";" in a key, which would change other
// entries of the file. False with the last error set on failure.
bool WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const std::string& fileName);

// The text of an INI file's bytes as both INI engines read it: without a
// UTF-8 byte-order mark; nullopt for UTF-16 text, which they do not read.
std::optional<std::string_view> IniFileText(std::string_view content);

}  // namespace platform::win
