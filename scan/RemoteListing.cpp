// Request and listing files of the remote listing exchange, and the listing traverser.
#include "scan/RemoteListing.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "base/ByteEscapes.h"
#include "base/Paths.h"
#include "base/RemoteExchange.h"
#include "base/RemoteUrls.h"
#include "base/TextHelpers.h"
#include "platform/win/Errors.h"
#include "platform/win/Text.h"

namespace scan {

namespace pw = platform::win;

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kSplitAfterTag = "SPLITAFTER:";
constexpr std::string_view kBasePathTag = "BASEPATH:";
constexpr std::string_view kFolderTag = "\"DIR\":";
constexpr std::string_view kErrorTag = "\"ERR\":";
constexpr std::string_view kSeparatorLine = "\"SEP\":/";
constexpr std::string_view kPartEnd = ":::PARTEND";
constexpr std::string_view kListingEnd = ":::END";
constexpr std::string_view kHeader = "VRLDLS1.3";
constexpr Int64 kLeastSplitAfter = 100000;
// Stands in for an error line without a usable number, so that the folder still counts as failed;
// 0 would mean it was read.
constexpr int kDefaultListingError = 5;
// "A:" with 8 digits, "S:" with 16 and "M:" with 16 make 10 + 18 + 18 = 46.
constexpr size_t kAttributeLineLength = 46;
// This high half marks an unknown size: AttributeLine writes it for a negative size and
// TakeAttributes turns it back into -1.
constexpr DWORD kSizeUnknownHigh = 0xFFFFFFFF;
// 9999-12-31 23:59:59.9999999 as a FILETIME: later times are no file's.
constexpr std::uint64_t kLatestFileTime = 2650467743999999999ULL;
constexpr DWORD kDirectory = 0x10;
// Tested together with kDirectory: an item is a folder to enter only when the directory bit is set
// and this one is not.
constexpr DWORD kLink = 0x400;

// The lines of a text that ends in CR LF; a NUL anywhere, or text after the last CR LF,
// makes it no listing.
class TListingLines {
 public:
  explicit TListingLines(std::string_view text) : text_(text) {
    if (text.find('\0') != std::string_view::npos) Damaged("it holds a NUL byte");
  }

  // Returns false only when nothing is left. The line is a view into the text given to the
  // constructor, which must therefore outlive it.
  bool Next(std::string_view& line) {
    if (text_.empty()) return false;
    const size_t end = text_.find(kLineEnd);
    if (end == std::string_view::npos) Damaged("its last line is cut off");
    line = text_.substr(0, end);
    // Catches a lone CR or LF inside the line, which a writer would have had to escape.
    if (line.find_first_of("\r\n") != std::string_view::npos) Damaged("a line breaks oddly");
    text_.remove_prefix(end + kLineEnd.size());
    ++number_;
    return true;
  }

  // Names the last line read in full; a fault found by Next itself therefore lies one line further
  // on.
  [[noreturn]] void Damaged(const std::string& what) const {
    throw EListingDamaged("The remote listing is damaged: " + what +
                          (number_ > 0 ? " (line " + std::to_string(number_) + ")" : ""));
  }

 private:
  std::string_view text_;
  int number_ = 0;
};

bool Hex8(std::string_view text, DWORD& value) {
  if (text.size() != 8) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + 8, value, 16);
  // The end test refuses text that is only partly hexadecimal: "12 45678" would otherwise pass as
  // 0x12.
  return error == std::errc() && end == text.data() + 8;
}

// "1.3" from the header's 7th character on; 1.2 when it is no number.
double ListingVersion(std::string_view header) {
  if (header.size() <= 6) return 1.2;
  const std::string text(header.substr(6, 100));
  char* end = nullptr;
  const double version = std::strtod(text.c_str(), &end);
  return end == text.c_str() ? 1.2 : version;
}

// Reads one part of a listing. The open folder and its set of names live as long as the reader,
// while listing_ gathers the folders of all parts. Each part must therefore name a folder before
// its first item, and a folder cannot be continued in a later part, as its second mention is
// refused.
class TListingReader {
 public:
  TListingReader(std::string_view text, TRemoteListing& listing)
      : lines_(text), listing_(listing) {}

  // Returns true when the part ends with the mark that another one follows, false at the end of
  // the whole listing. Text without either mark is refused, so a file cut off between two lines is
  // noticed too.
  bool Read() {
    std::string_view line;
    if (!lines_.Next(line)) lines_.Damaged("it is empty");
    version_ = ListingVersion(line);
    while (lines_.Next(line)) {
      if (line == kListingEnd || line == kPartEnd) {
        if (lines_.Next(line)) lines_.Damaged("lines follow its end");
        return line == kPartEnd;
      }
      TakeLine(line);
    }
    lines_.Damaged("its end line is missing");
  }

 private:
  void TakeLine(std::string_view line) {
    // Accepted only ahead of the first folder; once a folder is open, the same text is read as an
    // item name.
    if (line == kSeparatorLine && folder_ == nullptr) return;
    if (line.starts_with(kFolderTag)) return StartFolder(line.substr(kFolderTag.size()));
    if (folder_ == nullptr) lines_.Damaged("an item comes before the first folder");
    if (line.starts_with(kErrorTag)) return TakeError(line.substr(kErrorTag.size()));
    TListedItem item;
    item.Name = Decoded(line);
    // Checked before the item is stored, so a name that fails does not reach the traverser.
    if (!base::IsSafeListedName(item.Name)) lines_.Damaged("an item name is not a plain name");
    std::string_view attributes;
    if (!lines_.Next(attributes)) lines_.Damaged("an item lacks its attribute line");
    TakeAttributes(attributes, item);
    // Names compare exactly, so "A.txt" and "a.txt" can stand in one folder.
    if (!names_.insert(item.Name).second) lines_.Damaged("an item is listed twice");
    folder_->Items.push_back(std::move(item));
  }

  void StartFolder(std::string_view text) {
    const WideString folder = Decoded(text);
    // The empty text is the base folder itself. Others start with a backslash, as in "\sub\deep",
    // and the rest after it must be a plain relative path.
    if (!folder.empty()) {
      if (folder.front() != u'\\' || !base::IsPlainRelativePath(folder.substr(1))) {
        lines_.Damaged("a folder is not a plain path below the base");
      }
    }
    const auto [place, added] = listing_.Folders.try_emplace(folder);
    if (!added) lines_.Damaged("a folder is listed twice");
    folder_ = &place->second;
    // Item names need to be unique only within their folder.
    names_.clear();
  }

  void TakeError(std::string_view text) {
    int code = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
    // "53" gives 53, while "0", "-1" and "5x" all give the default.
    folder_->ErrorCode = error == std::errc() && end == text.data() + text.size() && code > 0
                             ? code
                             : kDefaultListingError;
  }

  void TakeAttributes(std::string_view line, TListedItem& item) {
    DWORD attributes = 0, sizeHigh = 0, sizeLow = 0, timeHigh = 0, timeLow = 0;
    // The length is tested first because substr throws when its start lies past the end. The fixed
    // offsets then cut the line: "S:" followed by 00000000 and 00000400 is a size of 1024.
    const bool wellFormed = line.size() == kAttributeLineLength && line.substr(0, 2) == "A:" &&
                            line.substr(10, 2) == "S:" && line.substr(28, 2) == "M:" &&
                            Hex8(line.substr(2, 8), attributes) &&
                            Hex8(line.substr(12, 8), sizeHigh) &&
                            Hex8(line.substr(20, 8), sizeLow) &&
                            Hex8(line.substr(30, 8), timeHigh) && Hex8(line.substr(38, 8), timeLow);
    if (!wellFormed) lines_.Damaged("an attribute line is malformed");
    // A larger high half would turn negative as an Int64 and be mistaken for an unknown size; only
    // the mark for unknown may exceed the limit.
    if (sizeHigh != kSizeUnknownHigh && sizeHigh > 0x7FFFFFFF) {
      lines_.Damaged("a size is out of range");
    }
    if ((std::uint64_t(timeHigh) << 32 | timeLow) > kLatestFileTime) {
      lines_.Damaged("a time is out of range");
    }
    item.Attributes = attributes;
    item.Size = sizeHigh == kSizeUnknownHigh ? -1 : Int64(std::uint64_t(sizeHigh) << 32 | sizeLow);
    item.LastWrite.dwHighDateTime = timeHigh;
    item.LastWrite.dwLowDateTime = timeLow;
  }

  WideString Decoded(std::string_view text) const {
    // Before version 1.3 a line holds the bytes as they are, so decoding there would corrupt a
    // name that contains 0xFF.
    const std::string bytes = version_ >= 1.3 ? base::DecodeFFEscapes(text) : std::string(text);
    WideString wide = pw::Utf8ToWide(bytes);
    // Converting back must give the same bytes. Otherwise the conversion has replaced something,
    // and the name would no longer be the one on the remote side.
    if (pw::WideToUtf8(wide) != bytes) lines_.Damaged("a name is not UTF-8");
    return wide;
  }

  TListingLines lines_;
  TRemoteListing& listing_;
  double version_ = 1.2;
  TListedFolder* folder_ = nullptr;
  std::set<WideString> names_;
};

// The 0xFF escapes of version 1.3 for the bytes a line cannot hold.
std::string EscapedForListing(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // A line feed (10) becomes 0xFF and 42, so it cannot split the line. The second byte is at
    // most 63 for a control character, which keeps it distinct from the doubled 0xFF.
    if (byte == 0xFF) {
      out += "\xFF\xFF";
    } else if (byte < 32) {
      out += '\xFF';
      out += char(byte + 32);
    } else {
      out += c;
    }
  }
  return out;
}

std::string AttributeLine(const TListedItem& item) {
  // A negative size becomes the high half FFFFFFFF with a low half of zero, the form the reader
  // takes as unknown.
  const std::uint64_t size = item.Size < 0 ? 0xFFFFFFFF00000000ULL : std::uint64_t(item.Size);
  char line[kAttributeLineLength + 1];
  std::snprintf(line, sizeof line, "A:%08XS:%08X%08XM:%08X%08X", unsigned(item.Attributes),
                unsigned(size >> 32), unsigned(size & 0xFFFFFFFF),
                unsigned(item.LastWrite.dwHighDateTime), unsigned(item.LastWrite.dwLowDateTime));
  return line;
}

// Writes a folder and then, depth first, the folders below it. The folder line comes even when
// listing fails, followed by the error in place of items, so that CheckListingComplete still finds
// the folder.
void AppendFolder(const TFolderLister& list, const WideString& folder, std::string& text) {
  std::vector<TListedItem> items;
  const int error = list(folder, items);
  text +=
      std::string(kFolderTag) + EscapedForListing(pw::WideToUtf8(folder)) + std::string(kLineEnd);
  if (error != 0) {
    text += std::string(kErrorTag) + std::to_string(error) + std::string(kLineEnd);
    return;
  }
  for (const TListedItem& item : items) {
    text += EscapedForListing(pw::WideToUtf8(item.Name)) + std::string(kLineEnd);
    text += AttributeLine(item) + std::string(kLineEnd);
  }
  // A second loop is needed because the reader gives items to the folder named last: entering a
  // subfolder between two items would move the later ones into it.
  for (const TListedItem& item : items) {
    // A link is listed, never entered.
    if ((item.Attributes & (kDirectory | kLink)) == kDirectory) {
      // The base is the empty text, so a first-level folder becomes "\sub", the leading backslash
      // that StartFolder asks for.
      AppendFolder(list, folder + u"\\" + item.Name, text);
    }
  }
}

// The path with every "/" and "\\" turned into `separator`.
WideString Separated(WideString path, char16_t separator) {
  for (char16_t& c : path) {
    if (c == u'/' || c == u'\\') c = separator;
  }
  return path;
}

}  // namespace

WideString ListingRequestName(std::string_view identifier) {
  return pw::AnsiToWide(std::string(kListingRequestPrefix) + std::string(identifier) +
                        std::string(kExchangeSuffix));
}

WideString ListingFileName(std::string_view identifier) {
  return pw::AnsiToWide(std::string(kListingPrefix) + std::string(identifier) +
                        std::string(kExchangeSuffix));
}

WideString ListingPartName(const WideString& listingName, int part) {
  char number[8];
  // Part 1 gives ".001", appended after the full listing name.
  std::snprintf(number, sizeof number, ".%03d", part);
  return listingName + pw::AnsiToWide(number);
}

// Removes the parts after lastKept, so 0 removes them all. It stops at the first number that is
// missing or cannot be removed, which relies on parts being numbered without gaps.
void DeleteNumberedFiles(TExchangeFolder& folder, int lastKept, const WideString& listingName) {
  // With an empty name the loop would look for files called just ".001" and so on.
  if (listingName.empty()) return;
  for (int part = lastKept + 1; part <= kMostListingParts; ++part) {
    const WideString name = ListingPartName(listingName, part);
    if (!folder.Holds(name) || !folder.Remove(name)) return;
  }
}

Int64 SplitAfterFor(Int64 memorySetting) {
  // A setting of 50,000,000 gives 200,000; one of 10,000,000 would give 40,000 and is raised to
  // 100,000.
  return std::max(memorySetting / 250, kLeastSplitAfter);
}

// Leaves out a split size that is not positive and an empty base path. The end line is written in
// every case, since ParseListingRequest takes a request without it as incomplete.
std::string ListingRequestText(const TListingRequestFile& request) {
  std::string text;
  if (request.SplitAfter > 0) {
    text +=
        std::string(kSplitAfterTag) + std::to_string(request.SplitAfter) + std::string(kLineEnd);
  }
  if (!request.BasePath.empty()) {
    text += std::string(kBasePathTag) + request.BasePath + std::string(kLineEnd);
  }
  return text + std::string(kListingRequestEnd) + std::string(kLineEnd);
}

// Accepts lines ending in LF or CR LF and skips those it does not know. On false, the request may
// already hold the fields read before the text ran out.
bool ParseListingRequest(std::string_view text, TListingRequestFile& request) {
  request = {};
  while (!text.empty()) {
    // A last line without LF ends at the end of the text; both min calls keep npos and the step
    // past the LF within it.
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line == kListingRequestEnd) return true;
    if (line.starts_with(kBasePathTag)) request.BasePath = line.substr(kBasePathTag.size());
    if (line.starts_with(kSplitAfterTag)) {
      const std::string_view number = line.substr(kSplitAfterTag.size());
      std::from_chars(number.data(), number.data() + number.size(), request.SplitAfter);
    }
  }
  return false;
}

// Call once for each part with the same listing, for as long as it returns true. A damaged part
// throws, and the folders read before the damage stay in the listing.
bool AddListingPart(std::string_view text, TRemoteListing& listing) {
  return TListingReader(text, listing).Read();
}

// Meant for the time after the last part, because a folder named in one part may be listed in a
// later one. Links are passed over, as AppendFolder does not enter them.
void CheckListingComplete(const TRemoteListing& listing) {
  for (const auto& [folder, listed] : listing.Folders) {
    for (const TListedItem& item : listed.Items) {
      if ((item.Attributes & (kDirectory | kLink)) != kDirectory) continue;
      if (!listing.Folders.contains(folder + u"\\" + item.Name)) {
        throw EListingDamaged(u"The remote listing is damaged: the folder " + folder + u"\\" +
                              item.Name + u" is named but not listed");
      }
    }
  }
  if (!listing.Folders.contains(WideString())) {
    throw EListingDamaged(
        std::string_view("The remote listing is damaged: the base folder is not listed"));
  }
}

// The text is one whole listing: it closes with the final end mark and is not split into parts.
std::string ListingTextOf(const TFolderLister& list) {
  std::string text = std::string(kHeader) + std::string(kLineEnd);
  AppendFolder(list, WideString(), text);
  return text + std::string(kListingEnd) + std::string(kLineEnd);
}

// --- The listing traverser ----------------------------------------------------------------

tKZRemoteListingTraverse::tKZRemoteListingTraverse(TRemoteListing listing,
                                                   const WideString& basePath,
                                                   base::tKZFolderTraverse* wrapped)
    : tKZWrappingFolderTraverse(wrapped), listing_(std::move(listing)) {
  // FindFirst compares its paths with this text, so it must be written the way the caller writes
  // them.
  BasePath = basePath;
}

// Finds the listing's key for a search path: with base C:\data, "C:\data\sub\*" gives "\sub" and
// "C:\data\*" gives the empty text of the base. It returns false for a path outside the base or a
// mask other than "*", and FindFirst then forwards the search.
bool tKZRemoteListingTraverse::ListedFolderOf(const WideString& pathWithMask,
                                              WideString& folder) const {
  WideString path = pathWithMask;
  WideString base = BasePath;
  if (base::IsRemoteUrl(base)) {
    // The list building may join a URL's folders with "\\".
    base = base::SplitUrl(Separated(base, u'/'), true).Folder;
    path = base::SplitUrl(Separated(path, u'/'), true).Folder;
  }
  path = Separated(path, u'\\');
  base = base::RemoveTrailingSlash(Separated(base, u'\\'));
  // Local folders are case-sensitive here: the listing names them as they are.
  if (!path.starts_with(base)) return false;
  WideString rest = path.substr(base.size());
  if (rest.empty() || rest.front() != u'\\') rest.insert(0, 1, u'\\');
  if (!rest.ends_with(u"\\*")) return false;
  folder = rest.substr(0, rest.size() - 2);
  return true;
}

// Serves a folder from the listing or forwards the search, a choice FindNext and FindClose follow
// through forwarding_. The attribute mask and options count only for a forwarded search; a listed
// folder is served whole.
int tKZRemoteListingTraverse::FindFirst(const WideString& pathWithMask, DWORD attributeMask,
                                        TSearchRecW& record, const base::TListingOptions& options) {
  WideString folder;
  if (!ListedFolderOf(pathWithMask, folder)) {
    return Forward(pathWithMask, attributeMask, record, options);
  }
  // An earlier forwarded search may have left this set, and FindNext would then ask the wrapped
  // traverser.
  forwarding_ = false;
  const auto listed = listing_.Folders.find(folder);
  if (listed == listing_.Folders.end()) {
    serving_ = nullptr;
    // An error keeps an unlisted folder apart from an empty one, for which Serve returns
    // ERROR_NO_MORE_FILES.
    ErrorText = "The folder is not in the remote listing.";
    return ErrorCode = int(pw::ERROR_INVALID_DATA);
  }
  serving_ = &listed->second;
  next_ = 0;
  // The error met on the remote side is passed on as if the folder had been read here.
  if (serving_->ErrorCode != 0) return ErrorCode = serving_->ErrorCode;
  return ErrorCode = Serve(record);
}

int tKZRemoteListingTraverse::FindNext(TSearchRecW& record) {
  if (forwarding_) return wrapped_ ? wrapped_->FindNext(record) : int(pw::ERROR_PATH_NOT_FOUND);
  return Serve(record);
}

// The position is kept in the traverser, not in the record, so one object can serve only one
// listed search at a time: a new FindFirst drops the place of the one before.
int tKZRemoteListingTraverse::Serve(TSearchRecW& record) {
  if (serving_ == nullptr || next_ >= serving_->Items.size()) return pw::ERROR_NO_MORE_FILES;
  const TListedItem& item = serving_->Items[next_++];
  record.Name = item.Name;
  record.Size = item.Size;
  record.Attr = item.Attributes;
  record.FindData = {};
  record.FindData.dwFileAttributes = item.Attributes;
  // The listing carries only the last write time, which has to serve for creation and access as
  // well.
  record.FindData.ftCreationTime = record.FindData.ftLastAccessTime =
      record.FindData.ftLastWriteTime = item.LastWrite;
  // An unknown size of -1 fills both halves with ones; record.Size is where it still reads as -1.
  record.FindData.nFileSizeHigh = DWORD(std::uint64_t(item.Size) >> 32);
  record.FindData.nFileSizeLow = DWORD(std::uint64_t(item.Size) & 0xFFFFFFFF);
  // The Windows find data holds 260 characters with the closing NUL, so a longer name is cut here
  // and stays complete only in record.Name.
  record.FindData.cFileName = item.Name.substr(0, 259);
  return 0;
}

void tKZRemoteListingTraverse::FindClose(TSearchRecW& record) {
  // The wrapped traverser is closed only for a search that was forwarded to it.
  if (forwarding_ && wrapped_) wrapped_->FindClose(record);
  serving_ = nullptr;
}

}  // namespace scan
