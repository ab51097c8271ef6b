// How a run removes files from a side: keeping older versions, moving into
// the folder for deleted files, the recycle bin, plain deletion, removing
// emptied folders, and pruning older versions of decorated names.
//
// Every file operation goes through the side object of the file's side; what
// differs by side (the recycle bin, numbered versions, whether a move replaces
// a file) is the side's answer. Runs on the run's thread; nothing here throws.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "base/FolderTraverse.h"
#include "platform/win/Types.h"

namespace engine {

using platform::win::FILETIME;
using platform::win::Int64;
using platform::win::WideString;

inline constexpr int kLeftSide = 0;
inline constexpr int kRightSide = 1;

// The profile's settings for removing and versioning, as the run reads them.
struct TRemovalOptions {
  bool KeepMultipleVersions = false;
  std::int32_t MaxNumberedNames = 2;
  bool VersionsInFolder = false;
  bool VersionsFolderPerFolder = false;
  bool VersionsFolderTree = false;
  WideString VersionsFolder;
  bool VersionsOnRightOnly = false;
  bool OldVersionsToRecycleBin = false;
  bool DeleteOldVersionsPermanently = false;
  bool DeleteToRecycleBin = false;
  bool MoveDeletedFilesIntoFolder = false;
  // The expanded folders for deleted files per side and whether each can be used.
  WideString DeletedFilesFolder[2];
  bool DeletedFilesFolderUsable[2] = {false, false};
  bool AlternateDataStreams = false;
  WideString AppleDoublePrefix;
  bool LogWithTimes = false;
  bool ChangeListing = false;
  bool BriefLog = false;
  bool RetryDecorated = false;
  std::int32_t DeletePercentLimit = 10;
  bool LeftToRight = true;
  bool RightToLeft = false;
  // The current base paths of both sides.
  WideString LeftBase;
  WideString RightBase;
  // The program setting "UnattendedDeleteAllIsOK_IfDelPercIs100" of section "Main" reads "YES".
  bool UnattendedDeleteAllSetting = false;
};

// What the run lends the removal: each member may stay empty.
struct TRemovalHooks {
  // The path as the side writes it (a shadow-copy or run-as mapping); default: unchanged.
  std::function<WideString(const WideString& path, int side)> MapPathForWriting;
  // The side holds the file; default: a local existence test.
  std::function<bool(const WideString& path, int side)> SideFileExists;
  // The real-time monitor ignores the run's own change of the path until the call ends (+30 s).
  std::function<void(const WideString& path, int side)> IgnoreChange;
  std::function<void(bool showDetails, const WideString& folder, const WideString& name)>
      ShowDeleting;
  std::function<void(const WideString& line)> AddChangeListLine;
  std::function<void(Int64 code)> LogResultCode;
  // The side objects of the left and right side; a side not given holds local files.
  base::tKZFolderTraverse* Sides[2] = {nullptr, nullptr};
};

class TFileRemoval {
 public:
  TFileRemoval(TRemovalOptions options, TRemovalHooks hooks);

  struct TDeleteRequest {
    WideString Path;
    WideString Base;
    int* FoldersCreated = nullptr;
    int* Renamed = nullptr;
    int* Deleted = nullptr;
    // Keep versions, write the log and change-list lines.
    bool Bookkeeping = true;
    bool ShowDetails = false;
    bool ToRecycleBin = false;
    // Never into the folder for deleted files, never a kept version.
    bool Permanent = false;
    FILETIME FileTime{};
    int Side = kRightSide;
    // Deletes the AppleDouble companion of another deletion: no log line, no companion.
    bool Companion = false;
  };
  // 0 when the file is gone (or kept as a version, or moved away); else an
  // error code. A file that could not be moved into the folder for deleted
  // files, or into the recycle bin, stays and the deletion fails: it is never
  // deleted for good in their place.
  Int64 DeleteFile(const TDeleteRequest& request);

  // Removes an empty folder of the side; empty on success, else the reason. With
  // the folder for deleted files on, the folder is mirrored there.
  WideString RemoveFolder(const WideString& path, int side);

  // Whether an unattended run may delete every file of a side.
  bool UnattendedDeleteAllAllowed();
  const TRemovalOptions& Options() const { return options_; }

  // Renames the file into version 1 (shifting older ones along, the oldest
  // deleted for good), next to the file or in the versions folder; true when
  // it was moved. With prune, a versions folder keeps MaxNumberedNames files.
  bool KeepDestinationVersion(const WideString& path, const WideString& base, int* foldersCreated,
                              int* renamed, const FILETIME& fileTime, bool prune, int side);
  // The folder that takes the versions of a right-side path (made when needed;
  // new folders count into foldersCreated).
  WideString GetVersionsFolder(const WideString& path, const WideString& base, int* foldersCreated);
  // The name version n of a file gets: folder + "\" + name + ".$n$" + extension.
  static WideString VersionName(const WideString& folder, const WideString& path, int n);

  struct TCleanUpRequest {
    std::int32_t Keep = 0;
    bool ToRecycle = false;
    // The names of the file found on the destination, current name included or not.
    std::vector<WideString>* OlderNames = nullptr;
    WideString EntryName;
    // The destination's folder and path, the right base and the entry's folder below it.
    WideString DestinationFolder;
    WideString DestinationPath;
    WideString RightBase;
    WideString EntryFolder;
    FILETIME RightTime{};
    // Names move here before they are deleted when given.
    WideString HoldingFolder;
  };
  // Deletes the oldest of the older names beyond Keep; returns how many went.
  int CleanUpOlderVersions(const TCleanUpRequest& request);

 private:
  // The path below the base without a leading "\"; empty when it is not below it.
  static WideString BelowBase(const WideString& path, const WideString& baseFolder);
  WideString VersionsFolderOf(const WideString& folder, const WideString& base, bool perFolder,
                              int* foldersCreated, int side);
  base::tKZFolderTraverse& Side(int side);
  bool MoveIntoDeletedFilesFolder(const TDeleteRequest& request, const WideString& path);
  // Moves the file over one at the target, through the side; where the side cannot move
  // files, nothing moves. The thread's last error tells why nothing moved.
  bool MoveOnSide(const TDeleteRequest& request, const WideString& path, const WideString& target);
  void LogDeletion(const TDeleteRequest& request, Int64 result);
  WideString MapForWriting(const WideString& path, int side) const;
  bool SideFileExists(const WideString& path, int side) const;
  // A version on a side that does not number them: renamed to a name with the file's time,
  // numbered after it while taken; none is shifted along or pruned.
  bool KeepVersionOnSide(base::tKZFolderTraverse& side, const WideString& path,
                         const WideString& folder, int* renamed, const FILETIME& fileTime);
  static WideString VersionNameOnSide(base::tKZFolderTraverse& side, const WideString& folder,
                                      const WideString& path, const FILETIME& fileTime, int n);
  bool MoveIntoVersionsFolder(const TCleanUpRequest& request, const WideString& name);

  TRemovalOptions options_;
  TRemovalHooks hooks_;
};

}  // namespace engine
