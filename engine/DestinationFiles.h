// What the copier does with an existing destination before it writes one (its version kept,
// made writable, a numbered or conflict name) and with a conflicting source (renamed to a
// free "-N" name). The destination file itself is written through the destination side
// (base/LocalDestination.h for a local one).
//
// The operations work on the copier's fields, gathered in TDestinationState, on the
// copier's working thread; nothing here throws.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/KZFile.h"
#include "engine/CopyResultCodes.h"
#include "engine/FileRemoval.h"
#include "engine/PartialUpdate.h"
#include "platform/win/Types.h"

namespace engine {

using platform::win::DWORD;

// The copier's fields these operations read and write.
struct TDestinationState {
  WideString SourcePath;
  // Where the source is read from when not SourcePath (a staged or downloaded copy).
  WideString ReadPath;
  WideString DestPath;
  WideString WrittenDestPath;
  WideString SourceBase;
  WideString DestBase;
  bool DestExists = false;
  FILETIME DestTime{};
  bool LeftToRight = true;
  // The source's side moves its files through this machine's file system.
  bool SourceMovesThroughFileSystem = true;
  // The copier writes the destination where it lies: its side writes in place.
  bool DestWrittenInPlace = true;
  bool VersionsHandled = false;
  bool AuxiliaryCopy = false;
  bool ZipFileMode = false;
  bool ClearReadOnly = false;
  // 1 the source failed, 2 the destination.
  int ErrorSide = 0;
  WideString RenamedSourcePath;
  int* DestRenamedCounter = nullptr;
  int* DestFoldersCreatedCounter = nullptr;

  int DestinationSide() const { return LeftToRight ? kRightSide : kLeftSide; }
  int SourceSide() const { return LeftToRight ? kLeftSide : kRightSide; }
};

// The settings these operations share with the copier's options, which the run sets once
// from its profile.
struct TDestinationSettings {
  // A conflicting destination stays; the source's version travels under a free
  // "-N" name, with "$" appended when marked.
  bool MarkConflictRenames = false;
  // The written destination is read back, and one its side altered becomes
  // the source's content.
  bool ReadBackDestination = false;
  // With the database, the time and size a destination really got are read back for it
  // where the profile detects unchanged files on that side.
  bool QuellinOn = false;
  bool DetectUnchangedLeft = false;
  bool DetectUnchangedRight = false;
  bool ReadBackEffectiveTimes = false;
};

// The profile's and the run's settings these operations read.
struct TDestinationOptions : TDestinationSettings {
  int MoveFilesMode = 0;
  std::int32_t MaxNumberedNames = 2;
  bool KeepMultipleVersions = false;
  bool VersionsOnRightOnly = false;
  bool OldVersionsToRecycleBin = false;
  bool FilenameMangling = false;
  bool UseCurrentTimeForDest = false;
  bool RestoreSourceAccessTime = false;
  bool PartialFileUpdating = false;
  bool RemoteChecksums = false;
  bool NoDestTempCopy = false;
  bool KeepIncompleteFiles = false;
  bool ZipCompression = false;
  bool Unattended = true;
  bool CopySecurity = false;
  bool CopyOwner = false;
  bool CopyGroup = false;
  bool CopyPermissions = false;
  bool MapSecurityAccounts = false;
  WideString AccountMapping;
  bool LeftSupportsSecurity = false;
  bool RightSupportsSecurity = false;
  // Held by the run: the "Main" setting and the first pass that retries locked files.
  bool CreateNewByOpeningExisting = false;
  bool SilentShadowPass = false;
};

// What the run and the copier lend: each member may stay empty.
struct TDestinationHooks {
  // The overwrite question of kind 0 for a protected destination; 0 goes on.
  std::function<int(const TDestinationState& state)> AskOverwrite;
  std::function<bool(const WideString& path, int side)> SideFileExists;
  // The real-time monitor ignores the copier's own rename of the path.
  std::function<void(const WideString& path, int side)> IgnoreChange;
};

class TDestinationFiles {
 public:
  TDestinationFiles(TDestinationOptions options, TDestinationHooks hooks, TFileRemoval* removal);

  // Prepares an existing destination before it is written; 0 goes on. In the
  // numbered-names mode, 183 when every numbered name is taken.
  std::int32_t HandleDestinationFile(TDestinationState& state,
                                     std::unique_ptr<base::tKZFile>& fileObj, bool deleteFirst,
                                     bool ignoreZip);
  // DestPath becomes the first free numbered name; false when none is free.
  bool FindFreeDestName(TDestinationState& state);
  // Gives source and destination a free "-N" name and renames the source.
  bool RenameConflictingFile(TDestinationState& state);

 private:
  bool SideFileExists(const WideString& path, int side) const;

  TDestinationOptions options_;
  TDestinationHooks hooks_;
  TFileRemoval* removal_;
};

}  // namespace engine
