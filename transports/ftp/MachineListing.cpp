// MLSD and MLST: the facts "type", "size" and "modify" of each line read into list items;
// MDTM's time and the time of MFMT's reply.
#include "transports/ftp/MachineListing.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "base/BasicUtils.h"
#include "base/TextHelpers.h"
#include "platform/win/DateTime.h"

namespace transports {

namespace {

using platform::win::TryEncodeDate;
using platform::win::TryEncodeTime;

// A listing line holds a few short facts and one name; more is not a listing's.
constexpr std::size_t kMostLineBytes = 8192;
constexpr std::size_t kMostFactsBytes = 1024;
constexpr int kMostFacts = 32;
// Times outside these years are no file's.
constexpr int kEarliestYear = 1900;
constexpr int kLatestYear = 2999;

// The value of `fact` (lower case; named in any case) among the facts, or nothing.
std::optional<std::string_view> Fact(std::string_view facts, std::string_view fact) {
  while (!facts.empty()) {
    const std::size_t end = facts.find(';');
    const std::string_view one = facts.substr(0, end);
    const std::size_t equals = one.find('=');
    if (equals != std::string_view::npos && base::LowerCaseAscii(one.substr(0, equals)) == fact)
      return one.substr(equals + 1);
    if (end == std::string_view::npos) break;
    facts.remove_prefix(end + 1);
  }
  return std::nullopt;
}

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits only: no sign, no blank.
template <typename Number>
bool ReadNumber(std::string_view text, Number& value) {
  if (!AllDigits(text)) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// "YYYYMMDDHHMMSS" with an optional fraction of up to nine digits, UTC.
bool ReadModifyTime(std::string_view text, TDateTime& time) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  if (point != std::string_view::npos) {
    const std::string_view fraction = text.substr(point + 1);
    if (!AllDigits(fraction) || fraction.size() > 9) return false;
  }
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (whole.size() != 14 || !ReadNumber(whole.substr(0, 4), year) ||
      !ReadNumber(whole.substr(4, 2), month) || !ReadNumber(whole.substr(6, 2), day) ||
      !ReadNumber(whole.substr(8, 2), hour) || !ReadNumber(whole.substr(10, 2), minute) ||
      !ReadNumber(whole.substr(12, 2), second) || year < kEarliestYear || year > kLatestYear)
    return false;
  TDateTime date = 0, timeOfDay = 0;
  if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, 0, timeOfDay))
    return false;
  time = date + timeOfDay;
  return true;
}

std::optional<TIdDirItemType> ItemTypeOf(std::string_view type) {
  const AnsiString lower = base::LowerCaseAscii(type);
  if (lower == "file") return TIdDirItemType::ditFile;
  if (lower == "dir") return TIdDirItemType::ditDirectory;
  if (lower == "cdir" || lower == "pdir") return std::nullopt;
  if (lower.starts_with("os.unix=slink") || lower.starts_with("os.unix=symlink"))
    return TIdDirItemType::ditSymbolicLink;
  return TIdDirItemType::ditSocket;  // another kind of entry: neither file nor folder
}

[[noreturn]] void NotUnderstood(std::string_view line) {
  throw EListingNotUnderstood("The server's machine listing has a line that cannot be read: " +
                              AnsiString(line.substr(0, 200)));
}

bool FactsWithinBounds(std::string_view facts) {
  return facts.size() <= kMostFactsBytes &&
         std::count(facts.begin(), facts.end(), ';') <= kMostFacts;
}

// The name of an MLSD line is an entry of the listed folder; an MLST fact line names the
// path the client sent, and the item is named by its last part.
AnsiString EntryName(std::string_view path, bool namesPath) {
  if (namesPath) return AnsiString(path.substr(path.find_last_of('/') + 1));
  if (path.find('/') != std::string_view::npos) return {};
  return AnsiString(path);
}

// One line "facts name"; false for the folder's own entries. A file's time is required:
// the listing stands for times to the second.
bool ReadLine(std::string_view line, bool namesPath, TIdFTPListItem& item) {
  const std::size_t blank = line.find(' ');
  if (line.size() > kMostLineBytes || blank == std::string_view::npos || blank + 1 >= line.size())
    NotUnderstood(line);
  const std::string_view facts = line.substr(0, blank);
  const std::string_view path = line.substr(blank + 1);
  if (!FactsWithinBounds(facts)) NotUnderstood(line);
  const std::optional<std::string_view> type = Fact(facts, "type");
  if (!type) NotUnderstood(line);
  const std::optional<TIdDirItemType> kind = ItemTypeOf(*type);
  if (!kind) return false;
  item = {};
  item.ItemType = *kind;
  item.FileName = EntryName(path, namesPath);
  if (item.FileName.empty()) NotUnderstood(line);
  if (const auto size = Fact(facts, "size"); size && !ReadNumber(*size, item.Size))
    NotUnderstood(line);
  const auto modify = Fact(facts, "modify");
  if (modify ? !ReadModifyTime(*modify, item.ModifiedDate) : *kind == TIdDirItemType::ditFile)
    NotUnderstood(line);
  return true;
}

// FEAT's "MLST" line names the facts the server gives: its listings stand for times only
// where they hold each file's.
bool MachineListingsGiveTimes(const platform::ftp::Session& client) {
  for (std::string_view line : base::SplitLineViews(client.FeatReply())) {
    const AnsiString lower = base::LowerCaseAscii(base::TrimBlanks(line));
    if (!lower.starts_with("mlst ")) continue;
    std::string_view facts = std::string_view(lower).substr(5);
    while (!facts.empty()) {
      const std::size_t end = facts.find(';');
      std::string_view fact = facts.substr(0, end);
      if (fact.ends_with('*')) fact.remove_suffix(1);
      if (fact == "modify") return true;
      if (end == std::string_view::npos) break;
      facts.remove_prefix(end + 1);
    }
  }
  return false;
}

}  // namespace

TIdFTPListItems ParseMachineListing(std::string_view text) {
  // A reply cut short ends inside its last line.
  if (!text.empty() && text.back() != '\n') NotUnderstood(text.substr(text.rfind('\n') + 1));
  TIdFTPListItems items;
  for (std::string_view line : base::SplitLineViews(text)) {
    // MLST's fact lines begin with a blank.
    const bool namesPath = !line.empty() && line.front() == ' ';
    if (namesPath) line.remove_prefix(1);
    if (line.empty()) continue;
    TIdFTPListItem item;
    if (ReadLine(line, namesPath, item)) items.push_back(std::move(item));
  }
  return items;
}

bool UsesMachineListing(const platform::ftp::Session& client, std::string_view command,
                        std::string_view specifier) {
  const bool plainCommand = command == "LIST" || command == "LIST -al";
  const bool plainName =
      specifier.empty() ||
      (specifier.front() != '-' && specifier.find_first_of("*?[]{}\\ ;") == std::string_view::npos);
  const bool wholeTree = command == "LIST -alR" && specifier.empty();
  return ((plainCommand && plainName) || wholeTree) && MachineListingsGiveTimes(client);
}

TIdFTPListItems ListByMachineListing(platform::ftp::Session& client, std::string_view specifier) {
  if (specifier.empty()) return ParseMachineListing(client.List("MLSD"));
  std::string facts;
  for (const std::string& line : client.Command("MLST " + std::string(specifier), {250}).lines) {
    if (line.starts_with(' ')) facts += line + "\r\n";
  }
  return ParseMachineListing(facts);
}

std::optional<TDateTime> ModificationTimeOf(platform::ftp::Session& client, std::string_view name) {
  if (!client.FeatOffers("MDTM")) return std::nullopt;
  const platform::ftp::Reply reply = client.SendCommand("MDTM " + std::string(name));
  TDateTime time = 0;
  if (reply.code != 213 || reply.lines.empty()) return std::nullopt;
  const std::string& line = reply.lines.back();
  if (line.size() < 4 || !ReadModifyTime(base::TrimBlanks(std::string_view(line).substr(4)), time))
    return std::nullopt;
  return time;
}

std::optional<TDateTime> TimeStatedBy(const platform::ftp::Reply& reply) {
  if (reply.code != 213 || reply.lines.size() != 1) return std::nullopt;
  const std::string_view line = reply.lines.front();
  const std::string_view facts = line.size() > 4 ? line.substr(4, line.find(' ', 4) - 4) : "";
  const std::optional<std::string_view> modify = Fact(facts, "modify");
  TDateTime time = 0;
  if (!modify || !ReadModifyTime(*modify, time)) return std::nullopt;
  return time;
}

}  // namespace transports
