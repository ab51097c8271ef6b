// The listings FTP servers send for LIST: the common item container of all
// transports, the dialects we read (Unix "ls -l" with "ls -lR" sections,
// DOS/IIS, VMS) with their automatic detection, and ParseListing, which every
// FTP transport runs on the raw reply text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/Types.h"
#include "transports/FTPErrors.h"

namespace transports {

using platform::win::AnsiString;
using platform::win::TDateTime;

enum class TIdDirItemType {
  ditDirectory = 0,
  ditFile = 1,
  ditSymbolicLink = 2,
  ditSymbolicLinkDir = 3,
  ditBlockDev = 4,
  ditCharDev = 5,
  ditFIFO = 6,
  ditSocket = 7,
};

struct TIdFTPListItem {
  AnsiString FileName;         // bytes as the server sent them
  std::int64_t Size = -1;      // negative: unknown
  TDateTime ModifiedDate = 0;  // UTC (transports/README.md, "Times")
  TIdDirItemType ItemType = TIdDirItemType::ditFile;
  // The size is a rounded figure (an HTTP index page's "1.2M").
  bool ApproximateSize = false;
};

using TIdFTPListItems = std::vector<TIdFTPListItem>;

// The time of day given to entries that carry a date without a time: the
// traverser leaves such times alone when it shifts listing times by an offset.
TDateTime DateOnlyTimeOfDay();

// One listing dialect. Parse takes the whole listing or nothing: false on a
// line that is neither an entry nor a line the dialect may carry besides.
class TListingParser {
 public:
  virtual ~TListingParser() = default;
  virtual const char* Name() const = 0;
  // On failure, failedLine is the index of the line it could not read.
  virtual bool Parse(const std::vector<std::string_view>& lines, TDateTime now,
                     TIdFTPListItems& items, std::size_t& failedLine) const = 0;
  // The line has the fields of the dialect's entries, whatever their values.
  virtual bool LooksLikeEntry(std::string_view /*line*/) const { return false; }
};

const TListingParser& UnixListingParser();
const TListingParser& DosListingParser();
const TListingParser& VmsListingParser();

// A listing none of the dialects reads. Dropping the lines instead would make
// the files on them look deleted on the server.
class EListingNotUnderstood : public EKZFTPError {
 public:
  using EKZFTPError::EKZFTPError;
};

// Reads the lines with the dialect remembered from the connection's last
// listing first, then with each known one; remembers the one that read them.
// Year-less dates are taken as the latest such date not after now. Throws
// EListingNotUnderstood when no dialect reads every line: naming the entry when a line
// has a dialect's fields but a size or date no file can have, else the line.
TIdFTPListItems DetectAndParse(const std::vector<std::string_view>& lines, TDateTime now,
                               AnsiString& listFormat, const TListingParser*& listParser);

// What ParseListing reads and updates of a transport: the listing and what the
// connection remembers from one listing to the next.
struct TListingState {
  std::unique_ptr<TIdFTPListItems> Listing;
  AnsiString ListFormat;
  const TListingParser* ListParser = nullptr;
  AnsiString CurrentFolder;
  bool RecursiveListing = false;
  bool ListingHasPaths = false;
};

// Replaces the state's listing by the items of a LIST reply. The status report
// is called with "Processing " before a recursive listing is read, when given.
void ParseListing(std::string_view text, TListingState& state, TDateTime now,
                  const std::function<void(const AnsiString&)>& reportStatus = {});

}  // namespace transports
