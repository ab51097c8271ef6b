// Stored names: the plain name of a file with the parts a destination adds
// (time stamp or custom tag, the size before packing or encryption, the
// encryption marker, the unfinished-copy suffix, a version number), built
// from two flag words and taken apart again into the same words.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/win/Types.h"

namespace base {

using platform::win::DWORD;
using platform::win::FILETIME;
using platform::win::Int64;
using platform::win::TDateTime;
using platform::win::WideString;

// Decoration set (also bits 16 and up of a search record's attribute word).
inline constexpr DWORD kDecorateTimeStamp = 0x8;
inline constexpr DWORD kDecorateZipPackage = 0x10;
inline constexpr DWORD kDecorateEncryptedSize = 0x80;
inline constexpr DWORD kDecorateEncryptionMethod = 0x700;

// Name flags.
inline constexpr DWORD kNameLeftUnfinished = 0x100;
inline constexpr DWORD kNameRightUnfinished = 0x200;
inline constexpr DWORD kNameLeftReplaced = 0x1000;
inline constexpr DWORD kNameRightReplaced = 0x2000;
inline constexpr DWORD kNameStampAfterParts = 0x8000;
inline constexpr DWORD kNameVersionMask = 0x7FF0000;
inline constexpr DWORD kNameBlankBeforeVersion = 0x8000000;
inline constexpr DWORD kNameBracketedVersion = 0x40000000;

inline DWORD VersionOfNameFlags(DWORD flags) {
  return (flags >> 16) & 0x7FF;
}
inline DWORD NameFlagsWithVersion(DWORD flags, DWORD version) {
  return (flags & ~kNameVersionMask) | ((version & 0x7FF) << 16);
}

// The naming settings of the running profile, per thread (a run copies its
// own into the workers it starts).
struct TNamingSettings {
  // Time stamps show the stored (UTC) time instead of local time.
  bool UseUtc = false;
  // Replaces the date-and-time stamp when not empty.
  WideString CustomTag;
  // The custom tag stands after the extension.
  bool TagAfterExtension = false;
};
extern thread_local TNamingSettings NamingSettings;

// The custom tag from the settings ("CustomManglingTag" and
// "CustomManglingTagAfterExt" of "**REGISTRY**"), keeping the UTC flag.
void LoadCustomNamingTag(TNamingSettings& settings);

// ".dYYYYMMDD-tHHMMSS".
WideString TimeStampText(TDateTime value);

// Puts the stamp (or the custom tag) into the last component of the name,
// before its extension; the file time shows as the naming settings say.
void AddTimeStampToName(WideString& name, const FILETIME& fileTime, char16_t separator);
void AddTimeStampToNameAt(WideString& name, char16_t separator, TDateTime value);

// name + stamp + ".s" + size + ".incomplete", leaving out a stamp or size
// part the name already holds.
WideString PartialFileName(std::u16string_view name, const FILETIME& fileTime, Int64 size);
WideString PartialNameIfFlagged(std::u16string_view name, DWORD nameFlags, const FILETIME& fileTime,
                                Int64 size);

// Where a server keeps the file an upload replaces until the new one has its name: a name
// no user gives a file, so that a later listing knows a leftover of a killed run for ours.
inline constexpr std::u16string_view kReplacedFileSuffix = u".VRLD.old";
WideString ReplacedFileName(std::u16string_view name);
// The name of the file a replaced-file name stands for; empty for any other name.
std::u16string_view ReplacedFileOwner(std::u16string_view name);

// The stored name. `number` goes into the ".s" parts, `size` into an
// unfinished-copy name (name flags 0x200). A name without a "." in its last
// component gets a version as ";n" even in the bracketed form.
WideString DecorateFileName(std::u16string_view name, DWORD decoration, DWORD nameFlags,
                            Int64 number, const FILETIME& fileTime, char16_t separator, Int64 size);

// What a stored name holds, in the words DecorateFileName takes.
struct TStoredNameParts {
  WideString Name;        // the plain name
  DWORD Decoration = 0;   // kDecorate* bits found
  DWORD NameFlags = 0;    // kNameRightUnfinished, stamp position and version
  Int64 Number = -1;      // of the ".s" parts, -1 without
  Int64 Size = -1;        // of an unfinished copy, -1 without
  bool HasStamp = false;  // a date-and-time stamp (not a custom tag)
  TDateTime Stamp = 0;    // its date-time, to the second
};

// Takes a stored name apart; the last component only is looked at. A part
// that is not there in exactly the built form stays in the name. With
// withVersion off, a version suffix stays in the name.
TStoredNameParts ParseStoredName(std::u16string_view storedName, char16_t separator,
                                 bool withVersion);

// The plain name behind a stored name: the encryption marker, the size parts
// before ".zip" or ".incomplete" (".zip" itself only for a ZIP package), the
// stamp or custom tag and ".incomplete" go; a version stays unless asked.
WideString DemangleName(std::u16string_view storedName, bool removeVersion, bool zipPackage);

}  // namespace base
