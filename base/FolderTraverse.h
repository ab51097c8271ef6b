// The folder traverser: the one interface through which the engine lists,
// tests and changes a side of a profile, whatever the side is (a local or
// network path; remote servers, the database cache and remote listing files
// implement or decorate it): listings, transfers, file and folder operations,
// and the answers to what the side can do. And the traverser of local and
// network paths.
//
// A traverser belongs to one thread at a time; only Abort may come from another
// thread. Results are codes and the ErrorCode / ErrorText fields; only the
// transfers raise. An operation a side cannot do fails with
// ERROR_NOT_SUPPORTED (50) and a text that says so.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/SideStreams.h"
#include "base/SliceDigests.h"
#include "base/Streams.h"
#include "base/WideFiles.h"
#include "platform/win/Exception.h"
#include "platform/win/Find.h"
#include "platform/win/Types.h"

namespace base {

class tLocalDestination;

using platform::win::AnsiString;
using platform::win::FILETIME;

// A transfer's progress goes to the copier that asked for it.
class tTransferCopier {
 public:
  virtual void UpdateTransferProgress(Int64 done, Int64 total, Int64 base) = 0;

 protected:
  ~tTransferCopier() = default;
};

// A side refused an operation it does not offer; Code() is ERROR_NOT_SUPPORTED.
class ESideNotSupported : public platform::win::Exception {
 public:
  explicit ESideNotSupported(const WideString& operation);
};

// The arguments of a transfer, one set for its three entry points; each leaves unset what
// does not apply to it.
struct TTransferArguments {
  // The local source of an upload, or the side's source of a download.
  WideString Source;
  // Local data in place of the local file: an upload's source or a download's destination.
  TStream* Stream = nullptr;
  // Uploads: afterwards LastWrittenFileTime tells the destination's size.
  bool RecordSize = false;
  // The source's modification time: part of the partial name, set on an uploaded file,
  // filled by a download. None when times are not carried.
  FILETIME* SourceFileTime = nullptr;
  // A position the caller already knows to resume from; -1 when none. Used once.
  Int64 ResumePosition = -1;
  // Transfer under a partial name and give the file its name when it is complete.
  bool PartialName = false;
  // Resume an interrupted transfer of the same destination.
  bool Resume = false;
  // The side's destination of an upload, or the local destination file of a download.
  WideString Destination;
  tTransferCopier* Copier = nullptr;
  // Uploads: the destination may exist already (it is replaced through a backup name).
  bool TargetExists = false;
  // Downloads: the source's size as listed (0 unknown); uploads take the source's size.
  Int64 ExpectedSize = 0;
  // Uploads with partial updating: the side writes only the slices these call changed.
  tSliceDigests* Slices = nullptr;
};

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

  // --- Transfers: raise on failure (ESideNotSupported where the side has none). ---
  // Uploads the local Source file, or the Stream when one is given, to the Destination.
  virtual void PutFile(TTransferArguments& arguments);
  // Downloads the side's Source into the local Destination file.
  virtual void GetFile(TTransferArguments& arguments);
  // Downloads the side's Source into the Stream.
  virtual void GetToStream(TTransferArguments& arguments);

  // --- Streams: raise on failure (ESideNotSupported where the side has none). ---
  // The file's bytes, from its start.
  virtual std::unique_ptr<TStream> OpenRead(const WideString& path);
  // A new file that only its Commit gives the request's name (base/SideStreams.h).
  virtual std::unique_ptr<tSideOutput> OpenWrite(const TWriteRequest& request);
  // Copies a file of the side to another name on it without its bytes passing through the
  // caller, where the side has a fast way between the two: false with ERROR_NOT_SUPPORTED
  // and nothing written where it has none (the caller goes through the streams). The copy
  // is committed as an output of the request is; without the request's permissions it gets
  // the source's.
  virtual bool CopyWithin(const WideString& source, const TWriteRequest& destination);

  // --- The local destination. ---
  // A file of the side that the caller writes block by block where it lies (a side that
  // writes in place) and that takes the name `path` only by its commit (base/LocalDestination.h);
  // raises ESideNotSupported on a side that does not write its files in place.
  virtual std::unique_ptr<tLocalDestination> OpenLocalDestination(const WideString& path);

  // --- One file or folder: false (or -1) with ErrorCode and ErrorText on failure. ---
  // The size and last-write time of the file; false when it is not there or not known.
  virtual bool GetFileSizeAndTime(const WideString& path, Int64& size, FILETIME& lastWrite);
  virtual bool DeleteFile(const WideString& path);
  // Removes an empty folder.
  virtual bool RemoveFolder(const WideString& path);
  // A missing time is left as it is.
  virtual bool SetFileTime(const WideString& path, const FILETIME* creation,
                           const FILETIME* lastAccess, const FILETIME* lastWrite);
  virtual bool SetFileAttributes(const WideString& path, DWORD attributes);
  // The bytes free for this user on the side that holds the path; -1 when not known.
  virtual Int64 GetFreeSpace(const WideString& path);
  // The folder's last-write time where the side keeps folder times; none otherwise.
  virtual std::optional<FILETIME> FolderTime(const WideString& path);
  // Counts a change of the side's used space into a free space it keeps itself.
  virtual void AdjustFreeSpace(Int64 change);

  // --- What the side can do. ---
  // Its files are files of this machine that the engine opens, copies and times itself;
  // a side without them is reached through the transfers and operations above.
  virtual bool HoldsLocalFiles();
  // Renames move files between folders.
  virtual bool CanMoveFiles();
  // The questions below are answered yes by a side that holds local files, unless it says
  // otherwise.
  // Whether a file can be read or written is learnt ahead of a copy by opening it.
  virtual bool ChecksCopyabilityByOpening();
  // Moves go to this machine's file system, which also moves between drives and replaces
  // a target; the side's own renames move otherwise.
  virtual bool MovesThroughFileSystem();
  // Its paths are paths of this machine: a file's folder is what precedes its last backslash.
  virtual bool FoldersAreLocalPaths();
  // A deleted file can go to the recycle bin.
  virtual bool OffersRecycleBin();
  // An empty listing is an empty folder, so a run may delete every file it mirrors unattended.
  virtual bool EmptyListingsAreTrusted();
  // Its files are read where they lie, block by block at any position, without being fetched
  // whole first.
  virtual bool ReadsInPlace();
  // Its files are written where they lie, block by block: a copy may append to one, update its
  // changed slices, keep a copy of it beside it and read back the time it got; a side without
  // this takes a whole file through its transfers or streams.
  virtual bool WritesInPlace();

  // --- Moving files within the side, and older versions (the local side's in
  // base/LocalSideFiles.cpp). ---
  // Moves a file to another path of the side, never over a file or folder there; the new
  // path's folder must exist. False with ErrorCode: ERROR_ALREADY_EXISTS (183) when the new
  // path is taken, ERROR_FILE_NOT_FOUND (2) when the file is not there, ERROR_NOT_SUPPORTED
  // for another folder on a side that cannot move files (CanMoveFiles), else the side's reason.
  virtual bool MoveFile(const WideString& from, const WideString& to);
  // Moves a file to another path of the side, making the folders the new path needs (their
  // number added to foldersMade), over a file there where the side's moves replace one
  // (MovesThroughFileSystem). False with ErrorCode when the file did not move.
  virtual bool MoveReplacing(const WideString& from, const WideString& to, int& foldersMade);
  // Moves the file into the user's recycle bin, where the side offers one (OffersRecycleBin);
  // false with ErrorCode and ErrorText (the reason for the user) when it could not.
  virtual bool MoveToRecycleBin(const WideString& path);
  // The older versions of a file take numbered names (name.$1$.ext, ...) shifted along at
  // each new one, the oldest deleted, and a versions folder is pruned by their number; a
  // side without this gives each version a name with the file's time, and shifts none.
  virtual bool NumbersOlderVersions();

 protected:
  // The answer of a side that does not offer the operation: false with ERROR_NOT_SUPPORTED.
  bool NotSupported(std::u16string_view operation);
  // False with the code in ErrorCode and its text in ErrorText.
  bool Refused(std::int32_t code);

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
  bool GetFileSizeAndTime(const WideString& path, Int64& size, FILETIME& lastWrite) override;
  bool DeleteFile(const WideString& path) override;
  bool RemoveFolder(const WideString& path) override;
  bool SetFileTime(const WideString& path, const FILETIME* creation, const FILETIME* lastAccess,
                   const FILETIME* lastWrite) override;
  bool SetFileAttributes(const WideString& path, DWORD attributes) override;
  Int64 GetFreeSpace(const WideString& path) override;
  std::optional<FILETIME> FolderTime(const WideString& path) override;
  // Reads open the file by name; an output is written under "<name>.$$$" (another "$" while
  // that is taken, never emptying it), open to its owner only until committed; CopyWithin
  // hands the kernel whole ranges (shared blocks where the file system can).
  std::unique_ptr<TStream> OpenRead(const WideString& path) override;
  std::unique_ptr<tSideOutput> OpenWrite(const TWriteRequest& request) override;
  bool CopyWithin(const WideString& source, const TWriteRequest& destination) override;
  bool HoldsLocalFiles() override { return true; }
  // Moves through the file system where MovesThroughFileSystem (else by the renames);
  // MoveReplacing deletes a file it could not replace and moves once more.
  bool MoveFile(const WideString& from, const WideString& to) override;
  bool MoveReplacing(const WideString& from, const WideString& to, int& foldersMade) override;
  bool MoveToRecycleBin(const WideString& path) override;

 private:
  // Keeps the thread's last error (or the fallback when there is none) and its text.
  bool Failed(DWORD fallback);

  struct TReadAhead;
  std::mutex readAheadLock_;
  std::map<std::pair<WideString, DWORD>, std::unique_ptr<TReadAhead>> readAhead_;
  // The read-ahead the owner's open listing answers from.
  std::unique_ptr<TReadAhead> replay_;
};

// The side object given, or this thread's traverser of local files where none is.
tKZFolderTraverse& SideOrLocal(tKZFolderTraverse* side);

}  // namespace base
