// The INI file classes.
#include "base/IniFiles.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <random>

#include "base/FileSecurity.h"
#include "base/HexTexts.h"
#include "base/KZCheckpoints.h"
#include "base/RetryPause.h"
#include "base/SystemUtils.h"
#include "base/TextHelpers.h"
#include "base/WidePathParts.h"
#include "platform/win/AnsiCase.h"
#include "platform/win/AtomicFile.h"
#include "platform/win/Convert.h"
#include "platform/win/DateTime.h"
#include "platform/win/Errors.h"
#include "platform/win/FileAttributes.h"
#include "platform/win/FileDescriptor.h"
#include "platform/win/FileInfo.h"
#include "platform/win/FileOperations.h"
#include "platform/win/Find.h"
#include "platform/win/HostPath.h"
#include "platform/win/PrivateProfile.h"
#include "platform/win/ProcessInfo.h"
#include "platform/win/Text.h"

namespace base {

namespace win = platform::win;
using win::DWORD;

namespace {

WideString W(std::string_view text) {
  return win::AnsiToWide(text);
}
AnsiString A(std::u16string_view text) {
  return win::WideToAnsi(text);
}

// --- Numbers -------------------------------------------------------------------------

template <typename T>
bool ParseWhole(std::string_view digits, int base, T& value) {
  // An empty text fails here, so a lone "$" is not a number.
  if (digits.empty()) return false;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // The conversion must use up the whole text: "12x" stops at the "x" and fails, as does a number
  // too large for T.
  return error == std::errc() && end == digits.data() + digits.size();
}

// A decimal integer with an optional sign and leading blanks, or "$" and up
// to eight hexadecimal digits; nothing for any other text.
std::optional<int> ParseInteger(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (!text.empty() && text.front() == '$') {
    // Read as unsigned so that all 32 bits can be given: "$FFFFFFFF" becomes 4294967295 and the
    // cast turns it into -1.
    std::uint32_t value = 0;
    if (!ParseWhole(text.substr(1), 16, value)) return std::nullopt;
    return int(value);
  }
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  // The wider type holds 2147483648 before the sign is applied, so "-2147483648" passes the range
  // check below while "2147483648" does not.
  long long value = 0;
  // One sign is already gone. from_chars would itself accept a "-", so without this test "--5"
  // would read as 5.
  if (text.empty() || text.front() == '-' || text.front() == '+' || !ParseWhole(text, 10, value)) {
    return std::nullopt;
  }
  value = negative ? -value : value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return int(value);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes of a hexadecimal text, up to the first pair that is not hexadecimal.
std::string BytesOfHex(std::string_view text) {
  std::string bytes;
  // Steps by whole pairs, so an odd last digit is dropped: "0A1" gives the single byte 0x0A.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) break;
    bytes += char(high * 16 + low);
  }
  return bytes;
}

// Turns the conversion exception into a false result, the form that ReadConverted expects of its
// converters.
bool TryStrToFloat(std::u16string_view text, double& value, const win::TFormatSettings& settings) {
  try {
    value = win::StrToFloat(text, settings);
    return true;
  } catch (const win::EConvertError&) {
    return false;
  }
}

// --- Files -----------------------------------------------------------------------------

std::string HostPathOf(const WideString& path) {
  const auto host = win::ToHostPath(path);
  return host ? host->path : std::string();
}

// A directory does not count as a file, and neither does a path whose attributes cannot be read.
bool FileExists(const WideString& path) {
  win::WIN32_FILE_ATTRIBUTE_DATA data;
  return win::GetFileAttributesExW(path, data) &&
         !(data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY);
}

// Joins the two halves of the size: high 1 and low 0 give 4294967296. A failed query gives -1,
// which differs from the 0 of an empty file.
win::Int64 FileSize(const WideString& path) {
  win::WIN32_FILE_ATTRIBUTE_DATA data;
  if (!win::GetFileAttributesExW(path, data)) return -1;
  return (win::Int64(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Without the replace flag an existing target makes the move fail, so callers delete the target
// first when it may be there.
bool Rename(const WideString& from, const WideString& to) {
  return win::MoveFileExW(from, to, 0);
}

WideString ErrorText(DWORD code) {
  return W(SystemErrorTextForCodeA("", "", true, code));
}

// The lines of a text with CR LF, LF or CR line ends.
std::vector<AnsiString> SplitLines(std::string_view text) {
  const std::vector<std::string_view> views = SplitLineViews(text);
  return {views.begin(), views.end()};
}

// Strips control characters as well as blanks at both ends. The comparison is unsigned because
// bytes above 127 can be negative as char and would be cut off as if they were blanks.
AnsiString Trimmed(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return AnsiString(text);
}

std::uint32_t RandomTemporaryNumber() {
  // Each thread has its own seeded generator, so no locking is needed here.
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<std::uint32_t>(0, 2147483646)(generator);
}

// The new version of the file, open until it is written.
struct TemporaryFile {
  WideString name;
  win::UniqueFd fd;
};

// Twenty attempts have 19 pauses between them, so an operation that keeps failing holds its caller
// for about 4.75 seconds before the exception.
constexpr int kFileAttempts = 20;
constexpr int kFileRetryPause = 250;

// Tries an operation up to kFileAttempts times, 250 ms apart; the last failure
// raises "Cannot <what> \"<name>\". " and the system's text.
template <typename Attempt>
void Retried(const char16_t* what, const WideString& name, Attempt&& attempt) {
  for (int number = 1;; ++number) {
    if (attempt()) return;
    // Read straight after the attempt, before another system call can replace the code.
    const DWORD error = win::GetLastError();
    if (number == kFileAttempts) {
      throw EKZIniFileException(
          u"Cannot " + WideString(what) + u" \"" + name + u"\". " + ErrorText(error), error);
    }
    RetryPause(kFileRetryPause);
  }
}

// Writers of one file, in this process and in others, take turns: the lock
// the profile functions take on the same file.
win::FileLock LockForWriting(const WideString& file) {
  // Retried returns only once the attempt has succeeded and throws otherwise, so the optional
  // holds a lock when it is dereferenced at the end.
  std::optional<win::FileLock> lock;
  Retried(u"lock file", file, [&] {
    const std::string host = HostPathOf(file);
    if (!host.empty()) lock = win::FileLock::Acquire(host);
    return lock.has_value();
  });
  return std::move(*lock);
}

TemporaryFile CreateTemporaryFile(const WideString& file) {
  TemporaryFile temporary;
  // The name is passed by reference while still empty and is filled in by the attempt, so an error
  // message shows the name tried last. Each attempt draws a new number, which keeps a retry from
  // meeting the same name again.
  Retried(u"create file", temporary.name, [&] {
    temporary.name = file + u"." + W(std::to_string(RandomTemporaryNumber())) + u".$$$";
    const std::string host = HostPathOf(temporary.name);
    if (!host.empty()) temporary.fd = win::CreatePrivateFile(host);
    return temporary.fd.IsOpen();
  });
  return temporary;
}

void WriteAndClose(TemporaryFile& temporary, const std::vector<AnsiString>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  // The text is forced to disk before PutInPlace renames the file; otherwise a crash could leave
  // the final name on incomplete content.
  const bool written = win::WriteAll(temporary.fd.Get(), text) && win::SyncFile(temporary.fd.Get());
  // The code is saved first, since closing and deleting the file below may change the last error.
  const DWORD error = written ? 0 : win::GetLastError();
  temporary.fd = win::UniqueFd();
  if (written) return;
  win::DeleteFileW(temporary.name);
  throw EKZIniFileException(
      u"Error writing to temp file \"" + temporary.name + u"\". " + ErrorText(error), error);
}

// A second name for F, or else a copy: F itself stays in place for its readers.
void KeepAsBackup(const WideString& file, const WideString& bak) {
  // After the link both names share one content. The later rename replaces only the entry of F, so
  // the backup keeps the old text without copying it.
  if (win::CreateHardLinkW(bak, file)) return;
  const auto content = win::ReadWholeFile(HostPathOf(file));
  const std::string host = HostPathOf(bak);
  win::UniqueFd copy = content && !host.empty() ? win::CreatePrivateFile(host) : win::UniqueFd();
  // A copy that was cut short is deleted, so that it does not pass for a complete backup.
  if (copy.IsOpen() && !win::WriteAll(copy.Get(), *content)) win::DeleteFileW(bak);
}

// F.bak becomes F.bak2 unless F.bak2 is more than 1000 bytes larger (then
// F.bak goes), and F is kept as F.bak.
void RotateBackups(const WideString& file) {
  const WideString bak = file + u".bak", bak2 = file + u".bak2";
  bool ok = true;
  if (FileExists(bak)) {
    // With 500 bytes in .bak and 1600 in .bak2, 1500 < 1600 holds and the larger, older backup
    // stays. With 1500 in .bak2 the test fails and .bak takes its place.
    if (FileExists(bak2) && FileSize(bak) + 1000 < FileSize(bak2)) {
      ok = win::DeleteFileW(bak);
    } else if (FileExists(bak2)) {
      ok = win::DeleteFileW(bak2) && Rename(bak, bak2);
    } else {
      ok = Rename(bak, bak2);
    }
  }
  // If a step above failed, the name .bak may still be taken, so the older backup is left as it
  // is.
  if (ok) KeepAsBackup(file, bak);
}

// Renames the temporary file over F in one step, moving a file that refuses
// it to F.bak4; after the last attempt the new text is kept as F.bak3.
void PutInPlace(const WideString& temporary, const WideString& file) {
  for (int attempt = 1;; ++attempt) {
    // The replacing rename is a single step: a reader opening F finds either the old text or the
    // new one.
    if (win::MoveFileExW(temporary, file, win::MOVEFILE_REPLACE_EXISTING)) {
      // Syncing the folder makes the rename itself last through a crash, as the file sync did for
      // the content.
      win::SyncFolderOf(HostPathOf(file));
      return;
    }
    const DWORD error = win::GetLastError();
    // The unsaved text is not thrown away: it moves to .bak3, where LoadValues looks after F, .bak
    // and .bak2. The temporary file is deleted only if that move fails too.
    if (attempt == kFileAttempts) {
      const WideString bak3 = file + u".bak3";
      win::DeleteFileW(bak3);
      if (!Rename(temporary, bak3)) win::DeleteFileW(temporary);
      throw EKZIniFileException(
          u"Cannot rename \"" + temporary + u"\" to \"" + file + u"\". " + ErrorText(error), error);
    }
    RetryPause(kFileRetryPause);
    // Reached only after a failed attempt, so a first rename that succeeds leaves no .bak4. Once F
    // has been moved aside its name is free for the next attempt; if they all fail, UpdateFile
    // calls RestoreFromBackup to fill it again.
    if (FileExists(file)) {
      const WideString bak4 = file + u".bak4";
      win::DeleteFileW(bak4);
      if (!Rename(file, bak4)) win::DeleteFileW(file);
    }
  }
}

// After a failed rewrite, F.bak stands in for a missing or empty F.
void RestoreFromBackup(const WideString& file) noexcept {
  const WideString bak = file + u".bak";
  if (!FileExists(bak)) return;
  const bool present = FileExists(file);
  // A file with content is left alone, whichever version it holds.
  if (present && FileSize(file) != 0) return;
  // The empty file has to go first, because Rename does not replace. The backup is moved, not
  // copied, so .bak is gone afterwards.
  if (present) win::DeleteFileW(file);
  Rename(bak, file);
}

// Without the right to give the file its old owner, it still gets the old permissions.
void KeepSecurity(KZFileSecurityObject& security, const WideString& file) {
  if (WriteFileSecurity(security, file, security.LoadedInfo)) return;
  // Only a missing privilege leads to the second try, and only if the access list was among the
  // parts loaded from the old file.
  if (security.LastError == win::ERROR_PRIVILEGE_NOT_HELD &&
      (security.LoadedInfo & win::DACL_SECURITY_INFORMATION)) {
    WriteFileSecurity(security, file, win::DACL_SECURITY_INFORMATION);
  }
}

// Buffer sizes shared by every TKZIniFile in the process. ReadNames enlarges them, so later calls
// start with a size that was once enough.
std::atomic<int> gSectionListSize{163840};
std::atomic<int> gNameListSize{163840};
// Growing tenfold from 163840 passes this limit at 1638400000, which still fits an int; another
// step would overflow.
constexpr int kMaxListSize = 1 << 30;

}  // namespace

void RotateIniBackups(const WideString& file) {
  if (file.empty() || !FileExists(file)) return;
  // The same lock as in UpdateFile, so a rotation cannot fall between the steps of a rewrite by
  // another thread or process.
  const win::FileLock lock = LockForWriting(file);
  RotateBackups(file);
}

// --- TKZCustomINIFile ----------------------------------------------------------------

template <typename Value, typename Convert>
Value TKZCustomINIFile::ReadConverted(const AnsiString& section, const AnsiString& name,
                                      Value defaultValue, Convert convert) {
  // Reading with an empty default makes a missing value and an empty one look the same; both give
  // the caller's default.
  const AnsiString text = ReadString(section, name, "");
  if (text.empty()) return defaultValue;
  Value value{};
  return convert(W(text), value, win::FormatSettings()) ? value : defaultValue;
}

int TKZCustomINIFile::ReadInteger(const AnsiString& section, const AnsiString& name,
                                  int defaultValue) {
  AnsiString text = ReadString(section, name, "");
  // Rewrites the prefix to the form ParseInteger knows: "0x1F" becomes "$1F" and reads 31. A bare
  // "0x" is too short to be changed and ends as the default.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.replace(0, 2, "$");
  }
  return ParseInteger(text).value_or(defaultValue);
}

void TKZCustomINIFile::WriteInteger(const AnsiString& section, const AnsiString& name, int value) {
  WriteString(section, name, std::to_string(value));
}

bool TKZCustomINIFile::ReadBool(const AnsiString& section, const AnsiString& name,
                                bool defaultValue) {
  // Any integer but 0 is true, so "2" reads as true. A word such as "yes" is not an integer and
  // gives the default.
  return ReadInteger(section, name, defaultValue ? 1 : 0) != 0;
}

void TKZCustomINIFile::WriteBool(const AnsiString& section, const AnsiString& name, bool value) {
  WriteString(section, name, value ? "1" : "0");
}

int TKZCustomINIFile::ReadBinaryStream(const AnsiString& section, const AnsiString& name,
                                       TStream& stream) {
  const AnsiString text = ReadString(section, name, "");
  if (text.empty()) return 0;
  const std::string bytes = BytesOfHex(text);
  const auto start = stream.Position();
  stream.Write(bytes.data(), int(bytes.size()));
  // Counts everything from the start position to the end, not just the new bytes: writing 2 bytes
  // at position 4 of a 10-byte stream returns 6.
  const int result = int(stream.Size() - start);
  // A memory stream is set back so that the caller can read the bytes at once; other streams stay
  // behind the last byte written.
  if (dynamic_cast<TMemoryStream*>(&stream)) stream.SetPosition(start);
  return result;
}

TDateTime TKZCustomINIFile::ReadDate(const AnsiString& section, const AnsiString& name,
                                     TDateTime defaultValue) {
  return ReadConverted(section, name, defaultValue, win::TryStrToDate);
}

TDateTime TKZCustomINIFile::ReadDateTime(const AnsiString& section, const AnsiString& name,
                                         TDateTime defaultValue) {
  return ReadConverted(section, name, defaultValue, win::TryStrToDateTime);
}

double TKZCustomINIFile::ReadFloat(const AnsiString& section, const AnsiString& name,
                                   double defaultValue) {
  return ReadConverted(section, name, defaultValue, TryStrToFloat);
}

TDateTime TKZCustomINIFile::ReadTime(const AnsiString& section, const AnsiString& name,
                                     TDateTime defaultValue) {
  return ReadConverted(section, name, defaultValue, win::TryStrToTime);
}

void TKZCustomINIFile::WriteBinaryStream(const AnsiString& section, const AnsiString& name,
                                         TStream& stream) {
  // Reads until the stream yields no further byte and leaves it there. The bytes 0x0A and 0xFF
  // become "0AFF", which BytesOfHex turns back into the same two bytes.
  AnsiString text;
  char byte = 0;
  while (stream.Read(&byte, 1) == 1) text += ByteToHex(win::BYTE(byte));
  WriteString(section, name, text);
}

void TKZCustomINIFile::WriteDate(const AnsiString& section, const AnsiString& name,
                                 TDateTime value) {
  // The text follows the process-wide format, so ReadDate understands it only while the settings
  // in force then agree with those used here.
  WriteString(section, name, A(win::FormatDateTime(u"ddddd", value)));
}

void TKZCustomINIFile::WriteDateTime(const AnsiString& section, const AnsiString& name,
                                     TDateTime value) {
  WriteString(section, name, A(win::DateTimeToStr(value)));
}

void TKZCustomINIFile::WriteFloat(const AnsiString& section, const AnsiString& name, double value) {
  WriteString(section, name, A(win::FloatToStr(value)));
}

void TKZCustomINIFile::WriteTime(const AnsiString& section, const AnsiString& name,
                                 TDateTime value) {
  WriteString(section, name, A(win::FormatDateTime(u"tt", value)));
}

void TKZCustomINIFile::ReadSectionsWithPrefix(const AnsiString& prefix,
                                              std::vector<AnsiString>& list) {
  ReadSections(list);
  std::erase_if(list, [&](const AnsiString& section) {
    // substr stops at the end of a short name, which then differs from the longer prefix. An empty
    // prefix keeps every section.
    return !win::SameAnsiText(std::string_view(section).substr(0, prefix.size()), prefix);
  });
}

bool TKZCustomINIFile::ValueExists(const AnsiString& section, const AnsiString& name) {
  std::vector<AnsiString> names;
  // Looks at names, not values, so a name with an empty value exists although ReadString returns
  // an empty text for it.
  ReadSection(section, names);
  return std::any_of(names.begin(), names.end(),
                     [&](const AnsiString& n) { return win::SameAnsiText(n, name); });
}

// --- TKZStringHash -------------------------------------------------------------------------

TKZStringHash::TKZStringHash(std::size_t bucketCount)
    : buckets_(std::max<std::size_t>(bucketCount, 1)) {}

std::uint32_t TKZStringHash::Hash(std::string_view key) {
  std::uint32_t hash = 0;
  // Rotates the hash left by two bits and mixes in the byte: "ab" gives 97, then 388 ^ 98 = 486,
  // which is bucket 230 of 256. The unsigned cast keeps bytes above 127 from spreading their sign
  // into the upper bits.
  for (const char c : key) hash = ((hash << 2) | (hash >> 30)) ^ static_cast<unsigned char>(c);
  return hash;
}

void TKZStringHash::Add(const AnsiString& key, int value) {
  // Equal keys are not looked for; a later entry simply hides the earlier one in ValueOf.
  buckets_[Hash(key) % buckets_.size()].push_back({key, value});
}

int TKZStringHash::ValueOf(std::string_view key) const {
  const auto& chain = buckets_[Hash(key) % buckets_.size()];
  // Searches from the newest entry back. The full key is compared because different keys can share
  // a bucket.
  for (auto item = chain.rbegin(); item != chain.rend(); ++item) {
    if (item->key == key) return item->value;
  }
  return -1;
}

void TKZStringHash::Clear() {
  for (auto& chain : buckets_) chain.clear();
}

// --- TKZHashedStringList -------------------------------------------------------------------

namespace {
constexpr std::size_t kHashBuckets = 256;
}

// Every method that alters the lines must call this. The indexes store positions, so after a
// Delete even untouched lines would be found at the wrong place.
void TKZHashedStringList::Changed() {
  valueHashValid_ = false;
  nameHashValid_ = false;
}

AnsiString TKZHashedStringList::Key(std::string_view text) const {
  // Both storing and looking up go through this function; if one side skipped it, lines differing
  // in case would no longer match.
  return caseSensitive_ ? AnsiString(text) : win::AnsiUpperCase(text);
}

int TKZHashedStringList::Add(AnsiString line) {
  return AddObject(std::move(line), nullptr);
}

int TKZHashedStringList::AddObject(AnsiString line, std::unique_ptr<TKZHashedStringList> object) {
  // The two vectors run in parallel: the object at an index belongs to the line at that index, or
  // is null for a plain line.
  strings_.push_back(std::move(line));
  objects_.push_back(std::move(object));
  Changed();
  return Count() - 1;
}

void TKZHashedStringList::Put(int index, AnsiString line) {
  // Only the text changes; the object attached to the line stays.
  strings_[std::size_t(index)] = std::move(line);
  Changed();
}

void TKZHashedStringList::Delete(int index) {
  strings_.erase(strings_.begin() + index);
  // Destroys the list owned by this line, so a pointer to it obtained earlier through Objects must
  // not be used any more.
  objects_.erase(objects_.begin() + index);
  Changed();
}

void TKZHashedStringList::Clear() {
  strings_.clear();
  objects_.clear();
  Changed();
}

int TKZHashedStringList::IndexOf(std::string_view line) {
  if (!valueHash_) valueHash_ = std::make_unique<TKZStringHash>(kHashBuckets);
  if (!valueHashValid_) {
    valueHash_->Clear();
    // Lines go in by rising index and the last entry wins: for "A", "B", "a" without case
    // sensitivity, IndexOf("a") is 2.
    for (int i = 0; i < Count(); ++i) valueHash_->Add(Key(strings_[std::size_t(i)]), i);
    valueHashValid_ = true;
  }
  return valueHash_->ValueOf(Key(line));
}

int TKZHashedStringList::IndexOfName(std::string_view name) {
  if (!nameHash_) nameHash_ = std::make_unique<TKZStringHash>(kHashBuckets);
  if (!nameHashValid_) {
    nameHash_->Clear();
    for (int i = 0; i < Count(); ++i) {
      const auto& line = strings_[std::size_t(i)];
      // The name ends at the first "=", so "a=b=c" is found as "a". A line without one has no name
      // and is left out of the index.
      const auto separator = line.find('=');
      if (separator != AnsiString::npos) nameHash_->Add(Key(line.substr(0, separator)), i);
    }
    nameHashValid_ = true;
  }
  return nameHash_->ValueOf(Key(name));
}

// --- TKZMemIniFile ---------------------------------------------------------------------------

namespace {

// A "?" (a character the code page lacks) would name another file.
WideString CheckedIniFileName(WideString name) {
  // Under a debugger the bad name is reported at once; otherwise "a?b.ini" quietly becomes
  // "axb.ini".
  if (name.find(u'?') != WideString::npos && win::IsDebuggerPresent()) {
    throw EKZIniFileException(u"Bad INI filename: " + name);
  }
  std::replace(name.begin(), name.end(), u'?', u'x');
  return name;
}

}  // namespace

TKZMemIniFile::TKZMemIniFile(const AnsiString& fileName) : TKZMemIniFile(W(fileName)) {}

TKZMemIniFile::TKZMemIniFile(const WideString& fileName)
    : TKZCustomINIFile(CheckedIniFileName(fileName)) {
  // The base class already holds the checked name at this point, and LoadValues reads it through
  // FileName.
  LoadValues();
}

TKZMemIniFile::~TKZMemIniFile() = default;

// The list remains owned by sections_, so the pointer ends with the section, be it through
// EraseSection, Clear or a reload. Of sections with equal names the one added last is found.
TKZHashedStringList* TKZMemIniFile::FindSection(const AnsiString& section) {
  const int index = sections_.IndexOf(section);
  return index < 0 ? nullptr : sections_.Objects(index);
}

AnsiString TKZMemIniFile::ReadString(const AnsiString& section, const AnsiString& name,
                                     const AnsiString& defaultValue) {
  TKZHashedStringList* lines = FindSection(section);
  const int index = lines ? lines->IndexOfName(name) : -1;
  if (index < 0) return defaultValue;
  const AnsiString& line = (*lines)[index];
  // Skips the name and the "=": for "Width" in "Width=80" the text from position 6 is "80". Blanks
  // after the "=" belong to the value.
  return line.substr(std::min(line.size(), name.size() + 1));
}

void TKZMemIniFile::WriteString(const AnsiString& section, const AnsiString& name,
                                const AnsiString& value) {
  TKZHashedStringList* lines = FindSection(section);
  if (!lines) lines = AddSection(section);
  const AnsiString line = name + "=" + value;
  const int index = lines->IndexOfName(name);
  if (index < 0) {
    lines->Add(line);
  } else if ((*lines)[index] != line) {
    // The whole line is compared, so the same value under a differently cased name also counts as
    // a change. An identical line returns without setting Modified, which spares UpdateFile a
    // rewrite.
    lines->Put(index, line);
  } else {
    return;
  }
  Modified = true;
}

void TKZMemIniFile::ReadSection(const AnsiString& section, std::vector<AnsiString>& list) {
  list.clear();
  const TKZHashedStringList* lines = FindSection(section);
  if (!lines) return;
  for (const auto& line : lines->Strings()) {
    const auto separator = line.find('=');
    // A line without "=" adds an empty name, so the entries keep the same positions as those of
    // ReadSectionValues.
    list.push_back(separator == AnsiString::npos ? AnsiString() : line.substr(0, separator));
  }
}

void TKZMemIniFile::ReadSections(std::vector<AnsiString>& list) {
  list = sections_.Strings();
}

void TKZMemIniFile::ReadSectionValues(const AnsiString& section, std::vector<AnsiString>& list) {
  list.clear();
  if (const TKZHashedStringList* lines = FindSection(section)) list = lines->Strings();
}

void TKZMemIniFile::EraseSection(const AnsiString& section) {
  const int index = sections_.IndexOf(section);
  if (index < 0) return;
  sections_.Delete(index);
  Modified = true;
}

void TKZMemIniFile::DeleteKey(const AnsiString& section, const AnsiString& name) {
  TKZHashedStringList* lines = FindSection(section);
  const int index = lines ? lines->IndexOfName(name) : -1;
  if (index < 0) return;
  lines->Delete(index);
  Modified = true;
}

void TKZMemIniFile::Clear() {
  sections_.Clear();
  Modified = true;
}

TKZHashedStringList* TKZMemIniFile::AddSection(const AnsiString& section) {
  auto lines = std::make_unique<TKZHashedStringList>(sections_.CaseSensitive());
  // The pointer is taken before ownership moves into sections_. It stays valid as more sections
  // are added, because the list lives on the heap.
  TKZHashedStringList* added = lines.get();
  sections_.AddObject(section, std::move(lines));
  return added;
}

void TKZMemIniFile::GetStrings(std::vector<AnsiString>& list) {
  list.clear();
  for (int i = 0; i < sections_.Count(); ++i) {
    list.push_back("[" + sections_[i] + "]");
    const auto& lines = sections_.Objects(i)->Strings();
    list.insert(list.end(), lines.begin(), lines.end());
    // The empty line only separates the sections. SetStrings skips it when reading, so repeated
    // rewrites do not pile up empty lines.
    list.emplace_back();
  }
}

void TKZMemIniFile::SetStrings(const std::vector<AnsiString>& list) {
  Clear();
  TKZHashedStringList* current = nullptr;
  for (const auto& raw : list) {
    const AnsiString line = Trimmed(raw);
    // Comment lines are not kept in memory, so the next rewrite by UpdateFile leaves them out of
    // the file.
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      // Blanks inside the brackets go too: "[ Main ]" opens the section "Main". Lines ahead of the
      // first header have no section and are dropped.
      current = AddSection(Trimmed(std::string_view(line).substr(1, line.size() - 2)));
    } else if (current) {
      const auto separator = line.find('=');
      // Trims the name but keeps all from the "=" on: "a = 5" is stored as "a= 5", so that
      // IndexOfName finds "a".
      current->Add(separator == AnsiString::npos
                       ? line
                       : Trimmed(std::string_view(line).substr(0, separator)) +
                             line.substr(separator));
    }
  }
  Modified = true;
}

void TKZMemIniFile::LoadValues() {
  if (FileName().empty()) {
    Clear();
  } else {
    std::vector<AnsiString> lines;
    // The first of these files that exists supplies the whole content; the backups are tried in
    // turn only while the one before is missing.
    for (const char16_t* suffix : {u"", u".bak", u".bak2", u".bak3", u".bak4"}) {
      const WideString candidate = FileName() + suffix;
      const auto content = win::ReadWholeFile(HostPathOf(candidate));
      if (content) {
        const auto text = win::IniFileText(*content);
        if (!text) {
          throw EKZIniFileException(u"Cannot read file \"" + candidate + u"\". " +
                                    ErrorText(win::ERROR_UNSUPPORTED_TYPE));
        }
        lines = SplitLines(*text);
        break;
      }
      const DWORD error = win::GetLastError();
      // Any failure other than a missing file stops the load. Falling back to a backup while the
      // file is merely locked or forbidden could let a later UpdateFile overwrite newer content
      // with old.
      if (error != win::ERROR_FILE_NOT_FOUND && error != win::ERROR_PATH_NOT_FOUND) {
        throw EKZIniFileException(u"Cannot open file \"" + candidate + u"\". " + ErrorText(error),
                                  error);
      }
    }
    // If none of the files exists the list is empty, and the object starts without sections.
    SetStrings(lines);
  }
  // SetStrings and Clear both set the flag, so it is reset last: memory now counts as equal to the
  // file.
  Modified = false;
}

void TKZMemIniFile::UpdateFile() {
  if (!Modified) return;
  TraceCheckpoint("UpdateFile: writing INI to disk");
  std::vector<AnsiString> lines;
  // The text comes from memory alone; what others wrote to the file since it was loaded is
  // replaced, not merged.
  GetStrings(lines);
  const WideString& file = FileName();
  // F stays in place throughout: the new text is complete on disk before it
  // replaces F in one step, and F.bak is a second name of the old F.
  const win::FileLock lock = LockForWriting(file);
  // Done under the lock and before this call creates a temporary file of its own.
  win::RemoveTemporaryFilesOfDeadWriters(HostPathOf(file));
  TemporaryFile temporary = CreateTemporaryFile(file);
  WriteAndClose(temporary, lines);
  KZFileSecurityObject security;
  const bool exists = FileExists(file);
  // The old security goes onto the temporary file before the rename, so the new text does not
  // appear under the final name with other permissions first.
  if (exists && ReadFileSecurity(security, file)) KeepSecurity(security, temporary.name);
  // Backups rotate only once the new text is complete on disk, so a failed write leaves them
  // untouched.
  if (exists) RotateBackups(file);
  try {
    PutInPlace(temporary.name, file);
  } catch (...) {  // the file put back, the failure goes on
    RestoreFromBackup(file);
    throw;
  }
  // Reached only on success. After an exception the flag is still set, and another call tries the
  // write again.
  Modified = false;
}

// --- TKZIniFile --------------------------------------------------------------------------------

namespace {
constexpr std::size_t kValueBufferSize = 2048;
}

TKZIniFile::~TKZIniFile() {
  // An exception leaving a destructor would end the program, so a failure stops here.
  try {
    UpdateFile();
  } catch (...) {  // a destructor: what was not written is lost
  }
}

std::string TKZIniFile::HostFileName() const {
  return HostPathOf(FileName());
}

AnsiString TKZIniFile::ReadString(const AnsiString& section, const AnsiString& name,
                                  const AnsiString& defaultValue) {
  char buffer[kValueBufferSize];
  const DWORD length = win::GetPrivateProfileStringA(section.c_str(), name.c_str(),
                                                     defaultValue.c_str(), buffer, HostFileName());
  return AnsiString(buffer, length);
}

void TKZIniFile::WriteString(const AnsiString& section, const AnsiString& name,
                             const AnsiString& value) {
  if (win::WritePrivateProfileStringA(section.c_str(), name.c_str(), value.c_str(),
                                      HostFileName())) {
    return;
  }
  // The code is fetched before the message is built, since that work may change the last error.
  const DWORD error = win::GetLastError();
  throw EKZIniFileException(u"Error " + W(std::to_string(error)) + u" writing to INI file " +
                                FileName() + u"\r\n" + ErrorText(error),
                            error);
}

void TKZIniFile::ReadNames(const char* section, std::vector<AnsiString>& list) {
  list.clear();
  std::atomic<int>& size = section ? gNameListSize : gSectionListSize;
  std::vector<char> buffer;
  DWORD length = 0;
  for (;;) {
    int current = size.load();
    buffer.assign(std::size_t(current), '\0');
    length = win::GetPrivateProfileStringA(section, nullptr, "", buffer, HostFileName());
    // The profile call reports a cut-off list by returning the buffer size less 2, for example
    // 163838 of 163840. Only a smaller length proves that the list is complete.
    if (length < DWORD(current - 2) || current >= kMaxListSize) break;
    // Grows the shared size only if no other thread has changed it meanwhile; either way the next
    // round loads the current value.
    size.compare_exchange_strong(current, current * 10);
  }
  // The names lie one after another, each closed by a zero byte, with an empty name at the end:
  // "A\0B\0\0" gives "A" and "B".
  for (std::size_t at = 0; at < length && buffer[at] != '\0';) {
    const AnsiString name(buffer.data() + at);
    list.push_back(name);
    at += name.size() + 1;
  }
}

void TKZIniFile::ReadSection(const AnsiString& section, std::vector<AnsiString>& list) {
  ReadNames(section.c_str(), list);
}

void TKZIniFile::ReadSections(std::vector<AnsiString>& list) {
  ReadNames(nullptr, list);
}

void TKZIniFile::ReadSectionValues(const AnsiString& section, std::vector<AnsiString>& list) {
  std::vector<AnsiString> names;
  ReadSection(section, names);
  list.clear();
  // Each value is a separate read of the file, so it has the length limit of ReadString, and a
  // name removed in between shows an empty value.
  for (const auto& name : names) list.push_back(name + "=" + ReadString(section, name, ""));
}

void TKZIniFile::EraseSection(const AnsiString& section) {
  // A null name tells the profile call to remove the whole section.
  if (!win::WritePrivateProfileStringA(section.c_str(), nullptr, nullptr, HostFileName())) {
    throw EKZIniFileException(u"Unable to write to " + FileName());
  }
}

void TKZIniFile::DeleteKey(const AnsiString& section, const AnsiString& name) {
  // A null value removes the name. The result is not looked at, so unlike EraseSection this raises
  // no exception on failure.
  win::WritePrivateProfileStringA(section.c_str(), name.c_str(), nullptr, HostFileName());
}

void TKZIniFile::UpdateFile() {
  // Three nulls are the profile call's form for flushing cached data; the changes themselves were
  // written by the earlier calls.
  win::WritePrivateProfileStringA(nullptr, nullptr, nullptr, HostFileName());
}

}  // namespace base
