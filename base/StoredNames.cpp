// Building stored names and taking them apart again.
#include "base/StoredNames.h"

#include <optional>
#include <string>
#include <utility>

#include "base/DateTexts.h"
#include "base/IniSafeText.h"
#include "base/Paths.h"
#include "base/SettingsStore.h"
#include "base/TextHelpers.h"
#include "platform/win/DateTime.h"
#include "platform/win/Text.h"

namespace base {

// Each thread has its own copy, which starts with the defaults, so the settings must be filled on
// the thread that builds or parses the names.
thread_local TNamingSettings NamingSettings;

namespace {

constexpr std::u16string_view kIncomplete = u".incomplete";
constexpr std::u16string_view kZip = u".zip";
constexpr size_t kStampLength = 18;  // ".dYYYYMMDD-tHHMMSS"

WideString Decimal(Int64 value) {
  return platform::win::AnsiToWide(std::to_string(value));
}

// Stamps must be written in the same time mode in which RemoveTimeTag later reads them, or a
// stored name would give back another time than the one it was made from.
TDateTime NamingTimeOf(const FILETIME& fileTime) {
  return NamingSettings.UseUtc ? FileTimeToDateTimeRaw(fileTime) : FileTimeToDateTime(fileTime);
}

// Both parts are views of the text that was split, so they are valid only as long as it is neither
// changed nor freed.
struct NameSplit {
  std::u16string_view head;  // up to and including the last separator
  std::u16string_view tail;
};

NameSplit SplitAtLastSeparator(std::u16string_view name, char16_t separator) {
  const size_t at = name.rfind(separator);
  // Without a separator the whole name is the tail and the head is empty, so joining the two gives
  // the name back in either case.
  if (at == name.npos) return {{}, name};
  return {name.substr(0, at + 1), name.substr(at + 1)};
}

// Base and extension (from the last "."); a name whose base would be empty
// (".profile") is all base.
std::pair<std::u16string_view, std::u16string_view> SplitExtension(std::u16string_view tail) {
  const size_t dot = tail.rfind(u'.');
  if (dot == tail.npos || dot == 0) return {tail, {}};
  return {tail.substr(0, dot), tail.substr(dot)};
}

bool AllDigits(std::u16string_view text) {
  // Empty text is no number; otherwise a name ending in ".s" would lose it and be given the size
  // 0.
  if (text.empty()) return false;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

std::optional<Int64> DigitsValue(std::u16string_view text) {
  if (!AllDigits(text) || text.size() > 18) return std::nullopt;
  Int64 value = 0;
  for (const char16_t c : text) value = value * 10 + (c - u'0');
  return value;
}

// The date-time of a stamp text, when it is one.
std::optional<TDateTime> StampValue(std::u16string_view text) {
  // With the length fixed at 18, the markers stand at 0 and 10 and the digits at 2 and 12. The
  // markers are compared in lower case only.
  if (text.size() != kStampLength || !text.starts_with(u".d") || text.substr(10, 2) != u"-t") {
    return std::nullopt;
  }
  const auto date = DigitsValue(text.substr(2, 8));
  const auto time = DigitsValue(text.substr(12, 6));
  if (!date || !time) return std::nullopt;
  TDateTime day = 0, clock = 0;
  if (!platform::win::TryEncodeDate(int(*date / 10000), int(*date / 100 % 100), int(*date % 100),
                                    day) ||
      !platform::win::TryEncodeTime(int(*time / 10000), int(*time / 100 % 100), int(*time % 100), 0,
                                    clock)) {
    return std::nullopt;
  }
  return day + clock;
}

// A stamp at the end of the text: its value, and the text shortened.
std::optional<TDateTime> TakeStampSuffix(std::u16string_view& text) {
  if (text.size() < kStampLength) return std::nullopt;
  // The view is shortened only when the stamp is valid, so a caller can try another reading of the
  // same text after a failure.
  const auto value = StampValue(text.substr(text.size() - kStampLength));
  if (value) text.remove_suffix(kStampLength);
  return value;
}

// ".s" and digits at the end of the text.
std::optional<Int64> TakeSizeSuffix(std::u16string_view& text) {
  // The last ".s" decides: "a.src.s12" gives 12 and "a.src", while in "a.s12.src" the text after
  // it is "rc", so nothing is taken.
  const size_t at = text.rfind(u".s");
  if (at == text.npos) return std::nullopt;
  const auto value = DigitsValue(text.substr(at + 2));
  if (value) text = text.substr(0, at);
  return value;
}

// ".k" + "crypt" at the end, k from 1 to 7.
int EncryptionMethodOf(std::u16string_view text) {
  if (text.size() < 7 || !text.ends_with(u"crypt")) return 0;
  // Counted from the end, "crypt" fills the last five places, the digit is the sixth and the dot
  // the seventh. A result of 0 means not encrypted, so the digit 0 is not accepted.
  const char16_t digit = text[text.size() - 6];
  if (text[text.size() - 7] != u'.' || digit < u'1' || digit > u'7') return 0;
  return digit - u'0';
}

bool TakeSuffix(std::u16string_view& text, std::u16string_view suffix) {
  // Every text ends with the empty suffix, so without this test removing nothing would be reported
  // as success.
  if (suffix.empty() || !text.ends_with(suffix)) return false;
  text.remove_suffix(suffix.size());
  return true;
}

void TakeVersion(std::u16string_view& tail, TStoredNameParts& parts) {
  const size_t semicolon = tail.rfind(u';');
  // A ";" in the name settles the matter even when no valid version follows it: the bracket form
  // is then not tried, and "a;b (2).txt" keeps its "(2)".
  if (semicolon != tail.npos) {
    const auto version = DigitsValue(tail.substr(semicolon + 1));
    if (version && *version >= 1 && *version <= 0x7FF) {
      parts.NameFlags = NameFlagsWithVersion(parts.NameFlags, DWORD(*version));
      tail = tail.substr(0, semicolon);
    }
    return;
  }
  const auto [base, extension] = SplitExtension(tail);
  if (extension.empty() || !base.ends_with(u')')) return;
  const size_t open = base.rfind(u'(');
  if (open == base.npos) return;
  // For the base "photo (3)" open is 6 and the size 9, so one character from position 7 is read.
  const auto version = DigitsValue(base.substr(open + 1, base.size() - open - 2));
  if (!version || *version < 1 || *version > 0x7FF) return;
  DWORD flags = NameFlagsWithVersion(parts.NameFlags, DWORD(*version)) | kNameBracketedVersion;
  size_t cut = open;
  if (cut > 0 && base[cut - 1] == u' ') {
    flags |= kNameBlankBeforeVersion;
    --cut;
  }
  parts.NameFlags = flags;
  // The views base and extension may point into parts.Name itself. The new text is complete before
  // it is assigned, and tail must then be pointed at it because its old buffer may be gone.
  parts.Name = WideString(base.substr(0, cut)) + WideString(extension);
  tail = parts.Name;
}

void NoteStamp(TStoredNameParts& parts, TDateTime value) {
  parts.HasStamp = true;
  parts.Stamp = value;
}

// The stamp put after the package or encryption parts stands before the
// final ".zip" (after the size part) or ".kcrypt".
bool TakeLateStamp(std::u16string_view& tail, TStoredNameParts& parts) {
  const auto [base, extension] = SplitExtension(tail);
  const bool crypt = EncryptionMethodOf(extension) != 0;
  // Applies to names such as "a.txt.s12.d20100625-t143000.zip", where the stamp was added after
  // the size part.
  if (!crypt && extension != kZip) return false;
  std::u16string_view before = base;
  const auto stamp = TakeStampSuffix(before);
  if (!stamp) return false;
  // Works on a copy, because the size must be there but has to stay in the name for the package
  // step that follows. Without a size part, "a.d20100625-t143000.zip" is an ordinary zip file with
  // an early stamp.
  std::u16string_view sizeCheck = before;
  if (!crypt && !TakeSizeSuffix(sizeCheck)) return false;
  NoteStamp(parts, *stamp);
  parts.Decoration |= kDecorateTimeStamp;
  parts.NameFlags |= kNameStampAfterParts;
  parts.Name = WideString(before) + WideString(extension);
  tail = parts.Name;
  return true;
}

// The stamp or custom tag added before the extension (or after it); a name
// without an extension has the stamp at its end.
void TakeEarlyStamp(std::u16string_view& tail, TStoredNameParts& parts) {
  auto [base, extension] = SplitExtension(tail);
  // Two views of the same tail are tried in turn: without the extension for
  // "a.d20100625-t143000.txt", then whole for "plain.d20100625-t143000", where the stamp itself
  // looks like the extension.
  std::u16string_view shortened = base;
  std::u16string_view whole = tail;
  // A date stamp is recognised even when a custom tag is set, so names stored before the tag was
  // chosen still parse; RemoveTimeTag differs in this.
  if (const auto stamp = TakeStampSuffix(shortened)) {
    NoteStamp(parts, *stamp);
  } else if (const auto atEnd = TakeStampSuffix(whole)) {
    NoteStamp(parts, *atEnd);
    shortened = whole;
    // The stamp was cut from the whole tail, extension included, so adding the extension again
    // would double it.
    extension = {};
  } else {
    const WideString tag = u"." + NamingSettings.CustomTag;
    if (NamingSettings.CustomTag.empty()) return;
    // The tag is at the end here, so the view is simply shortened and nothing needs rebuilding.
    // When it is not there, the place before the extension is still tried.
    if (NamingSettings.TagAfterExtension && TakeSuffix(whole, tag)) {
      parts.Decoration |= kDecorateTimeStamp;
      tail = whole;
      return;
    }
    if (!TakeSuffix(shortened, tag)) return;
  }
  parts.Decoration |= kDecorateTimeStamp;
  parts.Name = WideString(shortened) + WideString(extension);
  tail = parts.Name;
}

}  // namespace

void LoadCustomNamingTag(TNamingSettings& settings) {
  const AnsiString registry(kRegistrySection);
  settings.CustomTag = IniStringToWide(ReadSetting("CustomManglingTag", registry, false));
  // Any text that is not empty switches this on, whatever it says.
  settings.TagAfterExtension = !ReadSetting("CustomManglingTagAfterExt", registry, false).empty();
}

WideString TimeStampText(TDateTime value) {
  return u".d" + DateToDigits(value) + u"-t" + TimeToDigits(value);
}

void AddTimeStampToName(WideString& name, const FILETIME& fileTime, char16_t separator) {
  AddTimeStampToNameAt(name, separator, NamingTimeOf(fileTime));
}

void AddTimeStampToNameAt(WideString& name, char16_t separator, TDateTime value) {
  // Splitting off the folder first keeps a dot in a folder's name from being taken as the start of
  // the extension.
  const auto [head, tail] = SplitAtLastSeparator(name, separator);
  const auto [base, extension] = SplitExtension(tail);
  const WideString& tag = NamingSettings.CustomTag;
  WideString result(head);
  result += base;
  // A custom tag takes the place of the time, and value is then not used. "report.doc" becomes
  // "report.d20100625-t143000.doc", or with the tag "Kept" either "report.Kept.doc" or
  // "report.doc.Kept".
  if (tag.empty()) {
    result += TimeStampText(value);
    result += extension;
  } else if (NamingSettings.TagAfterExtension) {
    result += extension;
    result += u"." + tag;
  } else {
    result += u"." + tag;
    result += extension;
  }
  // The parts above are views of name, so it may be overwritten only now that the result is
  // complete.
  name = NormalizePath(result);
}

WideString PartialFileName(std::u16string_view name, const FILETIME& fileTime, Int64 size) {
  const WideString stamp = TimeStampText(NamingTimeOf(fileTime));
  const WideString sizePart = u".s" + Decimal(size);
  WideString result(name);
  // A part that already stands in the name with a dot after it is not added again; the dot keeps
  // ".s12" from being found inside ".s123.". A plain "a.txt" of 777 bytes becomes
  // "a.txt.d20100625-t143000.s777.incomplete".
  if (name.find(stamp + u".") == name.npos) result += stamp;
  if (name.find(sizePart + u".") == name.npos) result += sizePart;
  result += kIncomplete;
  return result;
}

WideString ReplacedFileName(std::u16string_view name) {
  return WideString(name) + WideString(kReplacedFileSuffix);
}

std::u16string_view ReplacedFileOwner(std::u16string_view name) {
  // A name that consists of the suffix alone has no owner and gives an empty view, as does a name
  // without the suffix. Otherwise the result is a view of name and depends on its lifetime.
  if (name.size() <= kReplacedFileSuffix.size() || !name.ends_with(kReplacedFileSuffix)) return {};
  return name.substr(0, name.size() - kReplacedFileSuffix.size());
}

WideString PartialNameIfFlagged(std::u16string_view name, DWORD nameFlags, const FILETIME& fileTime,
                                Int64 size) {
  // Looks at the left side's flag; the right side's is dealt with in DecorateFileName.
  if (nameFlags & kNameLeftUnfinished) return PartialFileName(name, fileTime, size);
  return WideString(name);
}

WideString DecorateFileName(std::u16string_view name, DWORD decoration, DWORD nameFlags,
                            Int64 number, const FILETIME& fileTime, char16_t separator,
                            Int64 size) {
  WideString result(name);
  const bool unfinished = (nameFlags & kNameRightUnfinished) != 0;
  const bool stamp = (decoration & kDecorateTimeStamp) != 0;
  const bool stampLate = (nameFlags & kNameStampAfterParts) != 0;
  // An unfinished name brings its own stamp and size, so the stamp and package parts of the
  // decoration are skipped for it.
  if (unfinished) {
    result = PartialFileName(result, fileTime, size);
  } else {
    if (stamp && !stampLate) AddTimeStampToName(result, fileTime, separator);
    if (decoration & kDecorateZipPackage) result += u".s" + Decimal(number) + WideString(kZip);
  }
  // The method sits in bits 8 to 10 of the decoration, giving 1 to 7, with 0 for no encryption.
  // Method 3 with the number 4096 adds ".s4096.3crypt".
  if (const DWORD method = (decoration >> 8) & 7) {
    if (decoration & kDecorateEncryptedSize) result += u".s" + Decimal(number);
    result += u"." + Decimal(method) + u"crypt";
  }
  // By now the last extension is ".zip" or the encryption part, if there is one, so the stamp
  // lands in front of that, which is where TakeLateStamp looks for it.
  if (!unfinished && stamp && stampLate) AddTimeStampToName(result, fileTime, separator);
  // The version goes on last, and ParseStoredName therefore takes it off first.
  if (const DWORD version = VersionOfNameFlags(nameFlags)) {
    const auto [head, tail] = SplitAtLastSeparator(result, separator);
    const size_t dot = tail.rfind(u'.');
    // The bracket form needs an extension to stand before: "photo.jpg" with version 3 and a blank
    // becomes "photo (3).jpg", but a name without an extension gets ";3" in spite of the flag.
    if ((nameFlags & kNameBracketedVersion) && dot != tail.npos && dot != 0) {
      const WideString blank = (nameFlags & kNameBlankBeforeVersion) ? u" " : u"";
      const size_t at = head.size() + dot;
      result = result.substr(0, at) + blank + u"(" + Decimal(version) + u")" + result.substr(at);
    } else {
      result += u";" + Decimal(version);
    }
  }
  return result;
}

TStoredNameParts ParseStoredName(std::u16string_view storedName, char16_t separator,
                                 bool withVersion) {
  TStoredNameParts parts;
  const auto [head, wholeTail] = SplitAtLastSeparator(storedName, separator);
  parts.Name = WideString(wholeTail);
  // From here on tail is a view that the steps shorten from the end, in the reverse order of
  // DecorateFileName. The folder in head is left out, so its dots and brackets cannot be mistaken
  // for tags.
  std::u16string_view tail = parts.Name;
  WideString work;  // keeps the text `tail` views while parts.Name is rebuilt
  if (withVersion) {
    TakeVersion(tail, parts);
    // The copy is complete before work is replaced, which also holds further down where tail
    // already points into work. Afterwards parts.Name can be rebuilt without leaving tail on a
    // freed buffer.
    work = WideString(tail);
    tail = work;
  }
  if (TakeSuffix(tail, kIncomplete)) {
    parts.NameFlags |= kNameRightUnfinished;
    // The size of an unfinished copy goes into Size, whereas package and encryption numbers go
    // into Number. Size is read before the stamp because PartialFileName writes it after the
    // stamp.
    if (const auto size = TakeSizeSuffix(tail)) parts.Size = *size;
    if (const auto stamp = TakeStampSuffix(tail)) NoteStamp(parts, *stamp);
  } else {
    const bool late = TakeLateStamp(tail, parts);
    work = WideString(tail);
    tail = work;
    if (const int method = EncryptionMethodOf(tail)) {
      parts.Decoration |= DWORD(method) << 8;
      tail.remove_suffix(7);
      if (const auto number = TakeSizeSuffix(tail)) {
        parts.Decoration |= kDecorateEncryptedSize;
        parts.Number = *number;
      }
    }
    // Tried on a copy so that an ordinary "a.zip", which has no size part, keeps its extension.
    std::u16string_view package = tail;
    if (TakeSuffix(package, kZip)) {
      if (const auto number = TakeSizeSuffix(package)) {
        parts.Decoration |= kDecorateZipPackage;
        parts.Number = *number;
        tail = package;
      }
    }
    // Once a late stamp was found, a further stamp belongs to the plain name and must stay in it.
    if (!late) {
      work = WideString(tail);
      tail = work;
      TakeEarlyStamp(tail, parts);
    }
  }
  parts.Name = WideString(head) + WideString(tail);
  return parts;
}

WideString DemangleName(std::u16string_view storedName, bool removeVersion, bool zipPackage) {
  const auto parts = ParseStoredName(storedName, u'\\', true);
  WideString name = parts.Name;
  // The parser takes everything off, and what the caller wants to see is put back: "a.txt.s12.zip"
  // comes out as "a.txt.zip" unless zipPackage is set.
  if ((parts.Decoration & kDecorateZipPackage) && !zipPackage) name += kZip;
  if (parts.NameFlags & kNameRightUnfinished) name += kIncomplete;
  const DWORD version = VersionOfNameFlags(parts.NameFlags);
  if (version && !removeVersion) {
    // With decoration 0 and the flags reduced to the version bits, nothing but the version is
    // added. Passing the unfinished flag along would append a stamp, a size and a second
    // ".incomplete".
    name = DecorateFileName(
        name, 0,
        parts.NameFlags & (kNameVersionMask | kNameBlankBeforeVersion | kNameBracketedVersion), 0,
        FILETIME{}, u'\\', 0);
  }
  return name;
}

}  // namespace base
