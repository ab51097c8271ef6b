// Taking found names apart: the time, size, encryption and version tags that a
// destination's stored name carries go back into the search record and the
// name flags, so the scan compares plain names with the times and sizes meant.
//
// Every routine changes only the record it is given and reads the thread's
// naming settings (custom tag, time mode); none touches a file.
#pragma once

#include <string_view>

#include "base/StoredNames.h"
#include "base/WideFiles.h"

namespace base {

// Attribute bits of the find data that taking a name apart sets; the high 16
// bits are the mangling-information word (the kDecorate* bits).
inline constexpr DWORD kFoundTimeTag = 0x80000;
inline constexpr DWORD kFoundPackageSize = 0x100000;
inline constexpr DWORD kFoundEncryptedSize = 0x800000;
inline constexpr DWORD kFoundEncryptionMode = 0xF000000;
inline constexpr DWORD kFoundExactTime = 0x80000000;

// The single steps; each answers whether it removed (or, for a small package,
// recognised) something, and copies Name into the find-data name after a change.
bool RemoveTimeTag(TSearchRecW& record, bool wholeName);
bool RemovePackageSizeTag(TSearchRecW& record, bool& small, DWORD& nameFlags, bool packageMode);
bool RemoveSizeTag(TSearchRecW& record);
bool RemoveCryptTag(TSearchRecW& record);
// ";N" form, or with bracketForm "(N)" before the extension; N from 1 to 2047.
bool RemoveVersionTag(TSearchRecW& record, DWORD& nameFlags, bool bracketForm);
// Name into the find-data file name, at most 259 characters.
void SetFindDataName(TSearchRecW& record);

// What the local scan runs on every entry it lists: anything removed.
bool DemangleSearchRecEx(TSearchRecW& record, DWORD& nameFlags, bool& small, bool semicolonVersions,
                         bool packageMode, bool bracketVersions);
// The short order (version, encryption, package size, time): the time tag's result.
bool DemangleSearchRec(TSearchRecW& record, DWORD& nameFlags, bool semicolonVersions,
                       bool packageMode);
// A fresh record for the name (size -1, listed size 1000), taken apart.
bool DemangleFileName(std::u16string_view name, TSearchRecW& record, DWORD& nameFlags,
                      bool bracketVersions, bool packageMode, bool semicolonVersions, bool& small);
void DemangleName(std::u16string_view name, bool semicolonVersions, bool packageMode,
                  WideString& plainName);
void DemangleNameAndTime(std::u16string_view name, FILETIME& writeTime, bool semicolonVersions,
                         WideString& plainName, bool packageMode);
// The plain name with " - " and the time, " - Size: " and the size, ";" and the
// version as found; equal when the found size and time match the given ones.
void DescribeMangledName(std::u16string_view name, const FILETIME& fileTime, bool& equal,
                         WideString& text, bool packageMode, bool semicolonVersions, Int64 size);

// A final ";" and at most five characters that read as a number of 0 or more.
bool HasVersionSuffix(std::u16string_view name);
WideString RemoveVersionSuffix(std::u16string_view name);

// A rule "find=replacement" renames a file name that begins with the find text
// (ignoring case); reverse renames back. False when the rule or the name does not fit.
bool ApplyReplaceRule(WideString& path, std::u16string_view rule, bool reverse);
// Folders are left alone; a renamed record gets kNameLeftReplaced or kNameRightReplaced.
bool ApplyReplaceRuleToSearchRec(TSearchRecW& record, std::u16string_view rule, bool rightSide,
                                 DWORD& nameFlags);

}  // namespace base
