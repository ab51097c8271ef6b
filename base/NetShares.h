// The network shares of the base folders: listing the shares of the computer
// that holds a base folder as pseudo entries of the file list, and creating,
// updating and deleting one share on a computer.
#pragma once

#include <functional>
#include <vector>

#include "platform/win/Find.h"
#include "platform/win/NetworkShares.h"
#include "platform/win/Types.h"

namespace base {

using platform::win::SHARE_INFO_502;
using platform::win::WideString;
using platform::win::WIN32_FIND_DATAW;

// Attribute bit that marks a share's pseudo entry.
inline constexpr platform::win::DWORD kShareEntryAttribute = 0x20000000;

// What the listing found out about the base folder's shares.
struct TShareListing {
  // As listed; a pseudo entry's size is its position here, counted from 1.
  std::vector<SHARE_INFO_502> Shares;
  // The local folder behind the base folder: the base folder itself for a
  // drive path, the share's path and the sub-path for a network path, else empty.
  WideString ShareBaseFolder;
  // The base folder's network form: itself for a drive path,
  // "\\computer\share\sub" for a network path.
  WideString ShareBaseNetPath;
};

// Decides whether a share's folder gets an entry when a profile shares selected
// folders only; empty when every disk share does.
using TShareSelection = std::function<bool(const WideString& sharePath)>;

// The pseudo entry of the share at position (from 1) of the listing.
WIN32_FIND_DATAW SharePseudoEntry(const SHARE_INFO_502& share, int position);

// Lists the shares of the computer that holds basePath into the listing and
// adds one pseudo entry per disk share (selected ones only with a selection)
// to the file list when one is given; addedCount grows by the entries added,
// which are also returned. A failed listing is logged and adds nothing.
int ListRelevantShares(std::vector<WIN32_FIND_DATAW>* fileList, const WideString& basePath,
                       int& addedCount, TShareListing& listing, const TShareSelection& selection);

// Creates the share (as listed on the source side) for sharePath on the
// computer that holds targetBase, or updates it when it is found there and
// recreate is not asked for; with recreate a share found there is deleted
// first. True when the last call succeeded; results go to the run log.
bool CreateOrUpdateNetShare(const WideString& targetBase, const WideString& sharePath,
                            SHARE_INFO_502 share, bool foundOnTarget, bool recreate);

// Deletes the share on the computer that holds basePath; the result goes to the run log.
void DeleteNetShare(const WideString& basePath, const SHARE_INFO_502& share);

}  // namespace base
