// Taking stored names apart into plain names, times, sizes and versions.
#include "base/StoredNameMangling.h"

#include <optional>
#include <string>

#include "base/DateTexts.h"
#include "base/FileTimeCompare.h"
#include "base/Paths.h"
#include "base/SyncFileHelpers.h"
#include "platform/win/DateTime.h"
#include "platform/win/FileTime.h"
#include "platform/win/Locale.h"
#include "platform/win/Text.h"

namespace base {

namespace {

namespace pw = platform::win;

constexpr size_t kTimeTagLength = 18;  // ".dYYYYMMDD-tHHMMSS"
constexpr size_t kFindDataNameLength = 259;
// Equals 0x7FF, the ceiling that ParseStoredName applies too, so both ways of parsing accept the
// same version numbers.
constexpr DWORD kHighestVersion = 2047;

// Folder (with its final "\"), name and extension (from the last "."; a
// name that begins with its only "." has none).
struct NameParts {
  WideString Folder;
  WideString Base;
  WideString Extension;
  WideString Joined() const { return Folder + Base + Extension; }
};

// The steps shorten one part and put the name together again with Joined: "dir\a.b.txt" gives
// "dir\", "a.b" and ".txt". The dot is searched after the last "\", so a dot in a folder's name is
// not taken for an extension.
NameParts SplitName(std::u16string_view name) {
  const size_t slash = name.rfind(u'\\');
  const size_t start = slash == name.npos ? 0 : slash + 1;
  std::u16string_view tail = name.substr(start);
  const size_t dot = tail.rfind(u'.');
  if (dot == tail.npos || dot == 0)
    return {WideString(name.substr(0, start)), WideString(tail), {}};
  return {WideString(name.substr(0, start)), WideString(tail.substr(0, dot)),
          WideString(tail.substr(dot))};
}

WideString Lower(std::u16string_view text) {
  return pw::CharLowerW(text);
}

// Decimal digits only, of a size that fits.
std::optional<Int64> NumberOf(std::u16string_view text) {
  // Eighteen nines still fit a signed 64-bit value, so the loop below cannot overflow. Empty text
  // is refused here, which keeps a bare ".s" or ";" from reading as 0.
  if (text.empty() || text.size() > 18) return std::nullopt;
  Int64 value = 0;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + (c - u'0');
  }
  return value;
}

// The size stands twice in the record and both places must agree: 5368709120 is stored whole in
// Size and as high 1, low 1073741824 in the find data.
void SetSize(TSearchRecW& record, Int64 size) {
  record.Size = size;
  record.FindData.nFileSizeHigh = DWORD(std::uint64_t(size) >> 32);
  record.FindData.nFileSizeLow = DWORD(std::uint64_t(size) & 0xFFFFFFFFu);
}

// The write time a tag names, as the thread's time mode reads it.
std::optional<FILETIME> TagTime(std::u16string_view tag) {
  // The caller has checked ".d" at position 0 and "-t" at 10 of an 18-character tag, so the digits
  // start at 2 and 12.
  const auto date = NumberOf(tag.substr(2, 8));
  const auto time = NumberOf(tag.substr(12, 6));
  // Dates before the year 1800 are refused as well as parts that are not all digits.
  if (!date || !time || *date <= 17999999) return std::nullopt;
  // 20100625 splits by division into 2010, 201006 % 100 = 6 and 25; 143000 gives 14, 30 and 0 in
  // the same way.
  const int year = int(*date / 10000), month = int(*date / 100 % 100), day = int(*date % 100);
  const int hour = int(*time / 10000), minute = int(*time / 100 % 100), second = int(*time % 100);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  TDateTime dayValue = 0, clock = 0;
  // The range test above lets day 31 through for every month, so the encoder has the last word;
  // its refusal means the text is no tag and stays in the name.
  if (!pw::TryEncodeDate(year, month, day, dayValue) ||
      !pw::TryEncodeTime(hour, minute, second, 0, clock))
    return std::nullopt;
  // In UTC mode the digits go into the file time by way of the system time, with no shift for the
  // time zone.
  if (!NamingSettings.UseUtc) return DateTimeToFileTime(dayValue + clock);
  pw::SYSTEMTIME systemTime{};
  FILETIME result{};
  if (!pw::DateTimeToSystemTime(dayValue + clock, systemTime) ||
      !pw::SystemTimeToFileTime(systemTime, result))
    return std::nullopt;
  return result;
}

TSearchRecW FreshRecord(std::u16string_view name) {
  TSearchRecW record;
  record.Name = WideString(name);
  // -1 stands for "no size found" and survives unless a size tag is read; DescribeMangledName
  // depends on it. The listed size of 1000 lies above the 32 bytes at which RemovePackageSizeTag
  // reports a small package, so a name taken apart without a listing is not reported as one.
  record.Size = -1;
  record.FindData.nFileSizeLow = 1000;
  SetFindDataName(record);
  return record;
}

}  // namespace

void SetFindDataName(TSearchRecW& record) {
  record.FindData.cFileName = record.Name.substr(0, kFindDataNameLength);
}

bool RemoveTimeTag(TSearchRecW& record, bool wholeName) {
  NameParts parts = SplitName(record.Name);
  // The second pass, for a tag that is itself the extension: "plain.d20100625-t143000" splits into
  // "plain" and the tag, and joining them brings the tag to the end of Base. Extension is then
  // empty and wholeName set, so the last line cannot call again.
  if (wholeName) {
    parts.Base += parts.Extension;
    parts.Extension.clear();
  }
  // With a custom tag set, date tags are not looked for at all. The tag is compared with its exact
  // case, first at the very end ("a.txt.Kept") and then before the extension ("a.Kept.txt"). It
  // carries no time, so the write time stays as listed although kFoundTimeTag is set.
  if (!NamingSettings.CustomTag.empty()) {
    const WideString tag = u"." + NamingSettings.CustomTag;
    if (record.Name.ends_with(tag)) {
      record.Name.resize(record.Name.size() - tag.size());
    } else if (parts.Base.ends_with(tag)) {
      parts.Base.resize(parts.Base.size() - tag.size());
      record.Name = parts.Joined();
    } else {
      return false;
    }
    record.FindData.dwFileAttributes |= kFoundTimeTag;
    SetFindDataName(record);
    return true;
  }
  if (parts.Base.size() >= kTimeTagLength) {
    // Lowercasing lets ".D20100625-T143000" match too; the name itself is cut by length, so what
    // remains keeps its case.
    const WideString tag = Lower(std::u16string_view(parts.Base).substr(parts.Base.size() - 18));
    if (tag.starts_with(u".d") && tag.substr(10, 2) == u"-t") {
      if (const auto time = TagTime(tag)) {
        // The listed write time is kept in the access time, and this must happen before the tag's
        // time overwrites it.
        record.FindData.ftLastAccessTime = record.FindData.ftLastWriteTime;
        record.FindData.ftLastWriteTime = *time;
        parts.Base.resize(parts.Base.size() - kTimeTagLength);
        record.Name = parts.Joined();
        // The write time now comes from the tag in whole seconds, so the exact-time bit of the
        // listing is cleared together with setting the tag bit.
        record.FindData.dwFileAttributes =
            (record.FindData.dwFileAttributes & ~kFoundExactTime) | kFoundTimeTag;
        SetFindDataName(record);
        return true;
      }
    }
  }
  // A tag may form the extension itself ("name.d20100625-t143000").
  return !wholeName && parts.Extension.size() == kTimeTagLength && RemoveTimeTag(record, true);
}

bool RemovePackageSizeTag(TSearchRecW& record, bool& small, DWORD& nameFlags, bool packageMode) {
  const NameParts parts = SplitName(record.Name);
  const WideString extension = Lower(parts.Extension);
  const bool zip = extension == u".zip";
  // Four characters are the shortest base that can hold a tag, as in "a.s5".
  if (parts.Base.size() < 4 || (!zip && extension != u".incomplete")) return false;
  const bool package = packageMode && zip;
  // DemangleSearchRecEx runs this step twice, and the bit stops a second package layer from being
  // removed: "a.s5.zip.s9.zip" becomes "a.s5.zip" with size 9 and stays so. The test must precede
  // the one for small packages, because SetSize has by then put the tag's 9 into the listed size.
  if (package && (record.FindData.dwFileAttributes & kFoundPackageSize)) return false;
  const size_t dot = parts.Base.rfind(u'.');
  if (dot == WideString::npos || dot + 2 >= parts.Base.size() ||
      pw::CharLowerW(parts.Base[dot + 1]) != u's')
    return false;
  // A package listed with at most 32 bytes is reported through small and keeps its name and size.
  // The answer is still true, so callers must look at small before they rely on a changed name.
  if (package && record.FindData.nFileSizeHigh == 0 && record.FindData.nFileSizeLow <= 32) {
    small = true;
    return true;
  }
  const WideString digits = parts.Base.substr(dot + 2);
  const auto size = NumberOf(digits);
  if (!size) return false;
  // Cutting Base at the dot and leaving out the extension drops both at once:
  // "big.iso.s777.incomplete" becomes "big.iso".
  record.Name = parts.Folder + parts.Base.substr(0, dot);
  // An unfinished copy, or a ".zip" outside package mode, does not get the tag's number as its
  // size. The digits go as text into the alternate name, at most 13 of them, and a flag marks the
  // side: right in package mode, left otherwise.
  if (!package || (nameFlags & (kNameLeftUnfinished | kNameRightUnfinished))) {
    nameFlags |= packageMode ? kNameRightUnfinished : kNameLeftUnfinished;
    record.FindData.cAlternateFileName = digits.substr(0, 13);
  } else {
    SetSize(record, *size);
    record.FindData.dwFileAttributes |= kFoundPackageSize;
  }
  SetFindDataName(record);
  return true;
}

bool RemoveSizeTag(TSearchRecW& record) {
  // Expects the size tag at the very end of the name, which is where it stands once RemoveCryptTag
  // has cut the extension: "data.bin.s4096" gives "data.bin" and 4096.
  const size_t dot = record.Name.rfind(u'.');
  if (record.Name.size() < 4 || dot == WideString::npos || dot + 1 >= record.Name.size() ||
      pw::CharLowerW(record.Name[dot + 1]) != u's')
    return false;
  const auto size = NumberOf(std::u16string_view(record.Name).substr(dot + 2));
  if (!size) return false;
  record.Name.resize(dot);
  SetSize(record, *size);
  record.FindData.dwFileAttributes |= kFoundEncryptedSize;
  SetFindDataName(record);
  return true;
}

bool RemoveCryptTag(TSearchRecW& record) {
  const NameParts parts = SplitName(record.Name);
  const WideString& extension = parts.Extension;
  // Seven characters are the dot, one digit and "crypt", as in ".3crypt".
  if (extension.size() != 7 || extension[1] < u'0' || extension[1] > u'9' ||
      Lower(extension.substr(2)) != u"crypt")
    return false;
  record.Name = parts.Folder + parts.Base;
  // The digit lands in the four bits of kFoundEncryptionMode, so 3 becomes 0x3000000; a single
  // digit cannot spill into the bits above.
  record.FindData.dwFileAttributes |= DWORD(extension[1] - u'0') << 24;
  SetFindDataName(record);
  // The size tag is optional, so its result does not change the answer; kFoundEncryptedSize tells
  // whether there was one.
  RemoveSizeTag(record);
  return true;
}

bool RemoveVersionTag(TSearchRecW& record, DWORD& nameFlags, bool bracketForm) {
  WideString& name = record.Name;
  if (!bracketForm) {
    const size_t semicolon = name.rfind(u';');
    // More than five characters after the last ";" are taken as part of the name. An empty rest
    // passes here but is refused by NumberOf.
    if (semicolon == WideString::npos || name.size() - semicolon - 1 > 5) return false;
    const auto version = NumberOf(std::u16string_view(name).substr(semicolon + 1));
    if (!version || *version < 1 || *version > kHighestVersion) return false;
    name.resize(semicolon);
    nameFlags = NameFlagsWithVersion(nameFlags, DWORD(*version));
    SetFindDataName(record);
    return true;
  }
  const size_t dot = name.rfind(u'.');
  // The shortest form, "(1).", has its dot at position 3.
  if (dot == WideString::npos || dot < 3 || name[dot - 1] != u')') return false;
  // Walks back from the ")" to the first digit. In "photo (3).jpg" the dot is at 9 and open goes
  // from 8 to 7, with "(" at 6, so the number is the one character at 7.
  size_t open = dot - 1;
  while (open > 0 && name[open - 1] >= u'0' && name[open - 1] <= u'9') --open;
  if (open == 0 || name[open - 1] != u'(') return false;
  const auto version = NumberOf(std::u16string_view(name).substr(open, dot - 1 - open));
  if (!version || *version < 1 || *version > kHighestVersion) return false;
  size_t cut = open - 1;
  nameFlags = NameFlagsWithVersion(nameFlags, DWORD(*version)) | kNameBracketedVersion;
  // One blank before the bracket goes with it, and the flag lets DecorateFileName put it back.
  // Here cut drops from 6 to 5 and erasing four characters leaves "photo.jpg".
  if (cut > 0 && name[cut - 1] == u' ') {
    --cut;
    nameFlags |= kNameBlankBeforeVersion;
  }
  name.erase(cut, dot - cut);
  SetFindDataName(record);
  return true;
}

namespace {

// Whether a tag can stand in the name: a ".zip" or ".incomplete" package, the "-t" of a
// time tag, an encryption tag ("crypt") or a custom tag. Most listed names hold none and
// are passed over without being taken apart.
bool MayHoldTags(std::u16string_view name) {
  // A custom tag can be any text, so no quick test can rule it out.
  if (!NamingSettings.CustomTag.empty()) return true;
  // A false hit costs only time: "my-text.txt" passes here and then comes out of the steps
  // unchanged, unless another tag is found.
  for (size_t i = 0; i + 1 < name.size(); ++i) {
    if (name[i] == u'-' && (name[i + 1] == u't' || name[i + 1] == u'T')) return true;
  }
  const size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos) return false;
  const WideString extension = Lower(name.substr(dot));
  return extension == u".zip" || extension == u".incomplete" || extension.ends_with(u"crypt");
}

}  // namespace

bool DemangleSearchRecEx(TSearchRecW& record, DWORD& nameFlags, bool& small, bool semicolonVersions,
                         bool packageMode, bool bracketVersions) {
  // The quick test does not look for versions, so it must be skipped when either version form is
  // asked for.
  if (!semicolonVersions && !bracketVersions && !MayHoldTags(record.Name)) return false;
  // The package tag is tried first because it hides what it was added to: in
  // "report.doc.d20100625-t143000.s12345.zip" the time tag comes to the end only after
  // ".s12345.zip" is gone.
  const bool packageSize = RemovePackageSizeTag(record, small, nameFlags, packageMode);
  bool removed = packageSize;
  if ((removed || packageMode) && RemoveTimeTag(record, false)) {
    // A time tag found with no package tag around it was put on last; the flag makes
    // DecorateFileName build the name in that order again.
    if (!packageSize) nameFlags |= kNameStampAfterParts;
    removed = true;
  }
  // When both forms are asked for, the semicolon form wins. The step is called before "|| removed"
  // is evaluated, so it runs whatever was removed earlier; the steps below are written the same
  // way for that reason.
  if (semicolonVersions || bracketVersions)
    removed = RemoveVersionTag(record, nameFlags, !semicolonVersions) || removed;
  // Outside package mode "data.bin.s4096.3crypt" stays whole, because no earlier step removed
  // anything. Taking off the encryption tag can uncover others, hence the repeated steps:
  // "a.s5.zip.3crypt" becomes "a.s5.zip" and then "a".
  if (packageMode || removed) {
    removed = RemoveCryptTag(record) || removed;
    removed = RemovePackageSizeTag(record, small, nameFlags, packageMode) || removed;
    removed = RemoveTimeTag(record, false) || removed;
  }
  return removed;
}

bool DemangleSearchRec(TSearchRecW& record, DWORD& nameFlags, bool semicolonVersions,
                       bool packageMode) {
  // The version has to go first, since with ";4" still attached the extension would read ".zip;4"
  // or ".3crypt;4" and the next steps would not know it. Their results are dropped; the flags and
  // attributes tell what they found.
  if (semicolonVersions) RemoveVersionTag(record, nameFlags, false);
  RemoveCryptTag(record);
  bool small = false;
  RemovePackageSizeTag(record, small, nameFlags, packageMode);
  return RemoveTimeTag(record, false);
}

bool DemangleFileName(std::u16string_view name, TSearchRecW& record, DWORD& nameFlags,
                      bool bracketVersions, bool packageMode, bool semicolonVersions, bool& small) {
  record = FreshRecord(name);
  // The flags start from 0 here, but small is left alone and the steps do no more than set it, so
  // the caller must clear it beforehand.
  nameFlags = 0;
  return DemangleSearchRecEx(record, nameFlags, small, semicolonVersions, packageMode,
                             bracketVersions);
}

void DemangleName(std::u16string_view name, bool semicolonVersions, bool packageMode,
                  WideString& plainName) {
  FILETIME writeTime{};
  DemangleNameAndTime(name, writeTime, semicolonVersions, plainName, packageMode);
}

void DemangleNameAndTime(std::u16string_view name, FILETIME& writeTime, bool semicolonVersions,
                         WideString& plainName, bool packageMode) {
  TSearchRecW record = FreshRecord(name);
  DWORD nameFlags = 0;
  DemangleSearchRec(record, nameFlags, semicolonVersions, packageMode);
  plainName = record.Name;
  // Stays zero when the name holds no date tag, which includes a name with a custom tag.
  writeTime = record.FindData.ftLastWriteTime;
}

void DescribeMangledName(std::u16string_view name, const FILETIME& fileTime, bool& equal,
                         WideString& text, bool packageMode, bool semicolonVersions, Int64 size) {
  TSearchRecW record = FreshRecord(name);
  DWORD nameFlags = 0;
  DemangleSearchRec(record, nameFlags, semicolonVersions, packageMode);
  const FILETIME& found = record.FindData.ftLastWriteTime;
  text = record.Name;
  // A zero time and a size of -1 mean that no tag supplied them, and their parts of the text are
  // left out.
  if (found.Value() != 0) text += u" - " + FileTimeToText(found, true, true);
  if (record.Size != -1) text += u" - Size: " + pw::AnsiToWide(SizeToText(false, 0, record.Size));
  if (const DWORD version = VersionOfNameFlags(nameFlags); version && semicolonVersions)
    text += u";" + pw::AnsiToWide(std::to_string(version));
  // A name without a size tag is equal only for a given size of -1.
  equal = record.Size == size && CompareFileTimes(found, fileTime, true) == 0;
}

bool HasVersionSuffix(std::u16string_view name) {
  // Wider than RemoveVersionTag, which refuses 0 and numbers above 2047: "a.txt;12345" has a
  // suffix here but would keep it there.
  const size_t semicolon = name.rfind(u';');
  return semicolon != name.npos && name.size() - semicolon - 1 <= 5 &&
         NumberOf(name.substr(semicolon + 1)).has_value();
}

WideString RemoveVersionSuffix(std::u16string_view name) {
  if (!HasVersionSuffix(name)) return WideString(name);
  return WideString(name.substr(0, name.rfind(u';')));
}

bool ApplyReplaceRule(WideString& path, std::u16string_view rule, bool reverse) {
  const size_t equals = rule.find(u'=');
  if (equals == rule.npos || equals == 0) return false;
  std::u16string_view find = rule.substr(0, equals);
  std::u16string_view replacement = rule.substr(equals + 1, 1000);
  // Tested again after the swap because "draft=" is a valid rule forwards, while reversed its find
  // text is empty and would fit every name.
  if (reverse) std::swap(find, replacement);
  if (find.empty()) return false;
  // The match is limited to the text after the last separator, so a rule "docs=x" does not touch
  // "\docs\a.txt".
  const size_t slash = path.find_last_of(IsRemoteUrl(path) ? u"/" : u"\\");
  const size_t start = slash == WideString::npos ? 0 : slash + 1;
  const std::u16string_view name = std::u16string_view(path).substr(start);
  if (name.size() < find.size() ||
      pw::CharUpperW(name.substr(0, find.size())) != pw::CharUpperW(find))
    return false;
  // The replacement is written as the rule spells it and the rest of the name is kept. "Draft
  // report.txt" under "draft=Final" becomes "Final report.txt", and reversing gives "draft
  // report.txt", with the capital lost.
  path = path.substr(0, start) + WideString(replacement) + WideString(name.substr(find.size()));
  return true;
}

bool ApplyReplaceRuleToSearchRec(TSearchRecW& record, std::u16string_view rule, bool rightSide,
                                 DWORD& nameFlags) {
  if (record.FindData.dwFileAttributes & 0x10) return false;
  if (!ApplyReplaceRule(record.Name, rule, false)) return false;
  // ApplyReplaceRule knows only the path text, so the find-data name has to be brought into line
  // here.
  SetFindDataName(record);
  nameFlags |= rightSide ? kNameRightReplaced : kNameLeftReplaced;
  return true;
}

}  // namespace base
