// The remote listing exchange: a side is listed by a second instance of the program on the
// machine that holds its files. The run leaves a request file in the side's listing folder,
// the other instance answers with a listing file there, and the listing traverser serves the
// side's listing from that file in front of the side's own traverser.
//
// The listing file is untrusted input: it is read whole and checked before anything is taken
// from it (names that climb or hold separators or NULs, sizes and times out of range, broken
// records, folders without their block, a missing end), and a damaged listing is refused
// with EListingDamaged, which fails the side.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/FolderTraverse.h"
#include "platform/win/Exception.h"
#include "scan/ListingExchangeFolder.h"
#include "scan/WrappingFolderTraverse.h"

namespace scan {

using base::TSearchRecW;
using platform::win::AnsiString;
using platform::win::DWORD;
using platform::win::FILETIME;
using platform::win::Int64;
using platform::win::WideString;

// A listing that must not be used; the message says what is wrong and where.
class EListingDamaged : public platform::win::Exception {
 public:
  using Exception::Exception;
};

inline constexpr std::string_view kListingRequestPrefix = "VRLD.listingrequest.$$$.";
inline constexpr std::string_view kListingPrefix = "VRLD.listing.$$$.";
inline constexpr std::string_view kExchangeSuffix = ".$$$";
// The last line of every request.
inline constexpr std::string_view kListingRequestEnd = "VRLD.listingrequest.$$$.end";
// The largest listing file (or part) that is read.
inline constexpr Int64 kMaxListingFileSize = Int64(1) << 30;

WideString ListingRequestName(std::string_view identifier);
WideString ListingFileName(std::string_view identifier);
// The numbered part `part` (1, 2, ...) of a listing: ".001", ".002", ... up to ".999".
inline constexpr int kMostListingParts = 999;
WideString ListingPartName(const WideString& listingName, int part);
// Removes the numbered parts of `listingName` in `folder` that follow part `lastKept`, one
// after the other until one is missing or cannot be removed: the parts of a listing that a
// run stopped reading are not left beside the user's files.
void DeleteNumberedFiles(TExchangeFolder& folder, int lastKept, const WideString& listingName);

// What a request asks besides the listing.
struct TListingRequestFile {
  // Listing parts of at most this many entries; 0 without the line.
  Int64 SplitAfter = 0;
  // The base path as the other instance sees it; empty without the line.
  AnsiString BasePath;
};

// The request's text, lines ending in CR LF.
std::string ListingRequestText(const TListingRequestFile& request);
// The request a text holds; false when it is no request (its end line is missing).
bool ParseListingRequest(std::string_view text, TListingRequestFile& request);
// "SPLITAFTER:" for a memory setting: a 250th of it, at least 100000.
Int64 SplitAfterFor(Int64 memorySetting);

// One item of a listed folder.
struct TListedItem {
  WideString Name;
  DWORD Attributes = 0;
  Int64 Size = 0;  // -1 when not known
  FILETIME LastWrite{};
};

// One folder of a listing: its items, or the error that kept it from being listed.
struct TListedFolder {
  std::vector<TListedItem> Items;
  int ErrorCode = 0;
};

// A whole listing, its folders keyed by the path below the base ("" the base, "\a\b").
struct TRemoteListing {
  std::map<WideString, TListedFolder> Folders;
};

// Adds one listing file (or numbered part) to `listing`. True when the part ends in
// ":::PARTEND" and the listing goes on in the next part, false at ":::END". Raises
// EListingDamaged for anything but a well-formed listing.
bool AddListingPart(std::string_view text, TRemoteListing& listing);
// The checks that need the whole listing: every listed sub-folder has its block.
void CheckListingComplete(const TRemoteListing& listing);

// The listing file of a folder tree (the answering side), version 1.3; the folders' items
// are found through `list`, which answers the items of a folder below the base or an error.
using TFolderLister =
    std::function<int(const WideString& relativeFolder, std::vector<TListedItem>& items)>;
std::string ListingTextOf(const TFolderLister& list);

// Lists a side from a listing and hands every other operation (and every listing outside
// the side's base) to the side's own traverser, which it wraps without owning. Renames are
// refused: the run removes the wrapper before it changes anything.
class tKZRemoteListingTraverse : public tKZWrappingFolderTraverse {
 public:
  tKZRemoteListingTraverse(TRemoteListing listing, const WideString& basePath,
                           base::tKZFolderTraverse* wrapped);

  // A folder the listing lacks answers 13 (invalid data), never "empty".
  int FindFirst(const WideString& pathWithMask, DWORD attributeMask, TSearchRecW& record,
                const base::TListingOptions& options) override;
  int FindNext(TSearchRecW& record) override;
  void FindClose(TSearchRecW& record) override;

 private:
  // The folder below the base that the path asks for; false when the listing cannot serve it.
  bool ListedFolderOf(const WideString& pathWithMask, WideString& folder) const;
  int Serve(TSearchRecW& record);

  TRemoteListing listing_;
  const TListedFolder* serving_ = nullptr;
  size_t next_ = 0;
};

}  // namespace scan
