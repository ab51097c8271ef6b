// The folder traverser: the one interface through which a side of a profile
// is listed, tested, and has folders made and names changed, whatever the
// side is (a local or network path now; remote servers, the database cache
// and remote listing files decorate or implement it later); and the
// traverser of local and network paths.
//
// A traverser belongs to one thread at a time; only Abort may come from another
// thread. Results are codes and the ErrorCode / ErrorText fields; the local
// traverser throws nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/WideFiles.h"
#include "platform/win/Find.h"
#include "platform/win/Types.h"

namespace base {

using platform::win::AnsiString;
using platform::win::FILETIME;

// What a listing may be asked to do beyond the plain listing; remote
// traversers give them their meaning, local listings ignore them.
struct TListingOptions {
  bool AllowRecursive = false;
  int ZeroOption = 0;
  int ListingOption = 0;
  int ListingMode = 0;
  int LastOption = 1;
};

// RenameFile and RenameFolder results.
enum TRenameResult : int {
  kRenameDone = 0,
  kRenameTargetExists = 1,
  kRenameDeniedOrInUse = 2,
  kRenameFailed = 3,
};

class tKZFolderTraverse {
 public:
  virtual ~tKZFolderTraverse() = default;

  // The code of the last operation that reports one (0 success).
  std::int32_t ErrorCode = 0;
  // The text of the last failure where there is one.
  AnsiString ErrorText;
  // The side's base folder or URL, set by the list building.
  WideString BasePath;
  // A listing may come from the change-tracking database; the local scan sets
  // its own choice before each listing.
  bool UseCache = true;
  // The block size in which the side keeps sizes; 0 when sizes are exact.
  Int64 SizeGranularity = 0;

  // 0 or an error code.
  virtual int SetCurrentFolder(const WideString& path) = 0;
  // A remote traverser forgets the folders it knows first when refresh is set.
  virtual bool FolderExists(const WideString& path, bool refresh) = 0;
  // An existing file, not a folder; retryCount bounds a remote traverser's repeats.
  virtual bool FileExists(const WideString& path, int retryCount) = 0;
  // The first match of "folder\mask": 0, or an error code (18 at the end of
  // a listing, 2 or 3 when nothing is there). The record's attribute word
  // has 0x10 for folders and 0x40 (with 0x400) for symbolic links, which are
  // never followed; its raw entry holds the last-write time.
  virtual int FindFirst(const WideString& pathWithMask, DWORD attributeMask, TSearchRecW& record,
                        const TListingOptions& options) = 0;
  virtual int FindNext(TSearchRecW& record) = 0;
  // Ends the listing and releases what the record holds.
  virtual void FindClose(TSearchRecW& record) = 0;
  // The names of the devices, pipes and sockets that the open listing in `record` passed
  // over since the last call (they are never listed); none where a side has no such items.
  virtual std::vector<WideString> SpecialItemsPassedOver(TSearchRecW& record);
  // Lets a remote traverser list these names ahead of time.
  virtual bool PrefetchFolders(const WideString& names, bool flag1, bool flag2);
  virtual bool PrefetchFolderList(const std::vector<WideString>& names, bool flag1, bool flag2);
  // The long name of an entry known by its short name.
  virtual bool LongNameOf(const WideString& folder, const TSearchRecW& record,
                          WideString& longName);
  // One lookup of the path as given; an invalid handle when nothing matches.
  virtual platform::win::FindHandle RawFindFirst(const WideString& path,
                                                 platform::win::WIN32_FIND_DATAW& entry) = 0;
  virtual void RawFindClose(platform::win::FindHandle& handle) = 0;
  // The time and size the server kept for the file written last.
  virtual bool LastWrittenFileTime(FILETIME& time, Int64& size);
  virtual bool SupportsFileTimes(bool strict);
  // Asks the owner to stop the pending operation and refuse further ones; called from any
  // thread when a run is stopped. It only sets a flag, which the owner polls (a remote side
  // between the blocks of a transfer): nothing the owner uses changes under it.
  void Abort() { abortRequested_.store(true, std::memory_order_relaxed); }
  bool AbortRequested() const { return abortRequested_.load(std::memory_order_relaxed); }
  virtual bool CanResume() = 0;
  virtual bool CanRename() = 0;
  virtual bool CanRenameFolders();
  // False when folders are only prefixes of object names.
  virtual bool SupportsFolders();
  virtual char16_t PathDelimiter();
  virtual bool IsReadOnlySide();
  // Makes the folder and its missing parents (the parent, when the path names
  // a file); true on success.
  virtual bool CreateFolder(const WideString& path, int& count, bool pathNamesFile, bool flag) = 0;
  // A new path, or a bare name in the old one's folder; a TRenameResult.
  virtual int RenameFile(const WideString& oldPath, const WideString& newPathOrName) = 0;
  virtual int RenameFolder(const WideString& oldPath, const WideString& newPathOrName) = 0;
  virtual bool TogglePassiveMode();

 private:
  std::atomic<bool> abortRequested_{false};
};

// Local folders and network shares.
class tKZWindowsFolderTraverse : public tKZFolderTraverse {
 public:
  tKZWindowsFolderTraverse();
  ~tKZWindowsFolderTraverse() override;

  // Reads the start of a listing (at most maxEntries entries) ahead of time, so that
  // other threads can read folders while the owner lists others. ReadAhead and
  // DropReadAhead may be called from any thread at any time; the rest belongs to the
  // owner. The next FindFirst of the same path and attribute mask answers from what was
  // read, with the same codes, and then goes on reading the open listing; a read-ahead
  // is used once. DropReadAhead forgets one, or all of them.
  void ReadAhead(const WideString& pathWithMask, DWORD attributeMask, std::size_t maxEntries);
  void DropReadAhead(const WideString& pathWithMask, DWORD attributeMask);
  void DropReadAhead();
  // The names of the folders (not links; "." and ".." left out) that a read-ahead of this
  // path and mask found, while it waits to be listed; none when there is no such read-ahead.
  std::optional<std::vector<WideString>> ReadAheadFolders(const WideString& pathWithMask,
                                                          DWORD attributeMask);

  int SetCurrentFolder(const WideString& path) override;
  bool FolderExists(const WideString& path, bool refresh) override;
  bool FileExists(const WideString& path, int retryCount) override;
  int FindFirst(const WideString& pathWithMask, DWORD attributeMask, TSearchRecW& record,
                const TListingOptions& options) override;
  int FindNext(TSearchRecW& record) override;
  void FindClose(TSearchRecW& record) override;
  std::vector<WideString> SpecialItemsPassedOver(TSearchRecW& record) override;
  bool LongNameOf(const WideString& folder, const TSearchRecW& record,
                  WideString& longName) override;
  platform::win::FindHandle RawFindFirst(const WideString& path,
                                         platform::win::WIN32_FIND_DATAW& entry) override;
  void RawFindClose(platform::win::FindHandle& handle) override;
  bool CanResume() override { return true; }
  bool CanRename() override { return true; }
  bool CreateFolder(const WideString& path, int& count, bool pathNamesFile, bool flag) override;
  int RenameFile(const WideString& oldPath, const WideString& newPathOrName) override;
  int RenameFolder(const WideString& oldPath, const WideString& newPathOrName) override;

 private:
  struct TReadAhead;
  std::mutex readAheadLock_;
  std::map<std::pair<WideString, DWORD>, std::unique_ptr<TReadAhead>> readAhead_;
  // The read-ahead the owner's open listing answers from.
  std::unique_ptr<TReadAhead> replay_;
};

}  // namespace base
