// What the copier does around the destination and source files of one
// request: an existing destination (its version kept, made writable, a
// numbered or conflict name), opening or creating the destination, an
// unfinished destination, the temporary copy used by partial updating and
// putting it in place, times, attributes and security afterwards, checking
// and reading back the destination's time, and reading the source's times.
//
// Local destinations. The operations work on the copier's fields, gathered
// in TDestinationState, on the copier's working thread; nothing here throws.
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
  std::unique_ptr<base::tKZFile> DestFile;
  std::unique_ptr<base::tKZFile> SourceFile;
  std::unique_ptr<base::tKZFileStat> SourceStat;
  std::unique_ptr<base::tKZFileStat> OriginalSourceStat;
  bool DestExists = false;
  FILETIME SourceTime{};
  FILETIME DestTime{};
  Int64 SourceSize = 0;
  Int64 DestSize = 0;
  DWORD EntryFlags = 0;
  bool LeftToRight = true;
  // The source's side moves its files through this machine's file system.
  bool SourceMovesThroughFileSystem = true;
  // The copier writes the destination where it lies: its side writes in place.
  bool DestWrittenInPlace = true;
  bool VersionsHandled = false;
  bool AuxiliaryCopy = false;
  bool ZipFileMode = false;
  bool ClearReadOnly = false;
  bool AppendToDest = false;
  WideString DestTempCopyPath;
  WideString StagedFilePath;
  WideString DownloadedSourcePath;
  WideString EncryptedFilePath;
  WideString WorkFilePath;
  FILETIME EffectiveTimeRight{};
  FILETIME EffectiveTimeLeft{};
  Int64 EffectiveSizeRight = 0;
  Int64 EffectiveSizeLeft = 0;
  // 1 the source failed, 2 the destination.
  int ErrorSide = 0;
  bool DestTouched = false;
  Int64 BytesDone = 0;
  Int64 ResumeStart = 0;
  WideString RenamedSourcePath;
  // 9 while the temporary copy of the destination is made.
  int CopyActivity = 0;
  int* DestRenamedCounter = nullptr;
  int* DestFoldersCreatedCounter = nullptr;
  TPartialUpdateLogic PartialUpdate;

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
  std::function<WideString(const WideString& path, int side)> MapPathForReading;
  // The real-time monitor ignores the copier's own rename of the path.
  std::function<void(const WideString& path, int side)> IgnoreChange;
  std::function<void(const WideString& text)> ShowWarning;
  std::function<void(const WideString& text)> ShowStatus;
  // The host's cancel flag, and what a cancel found here tells the run.
  const std::atomic<bool>* Cancel = nullptr;
  std::function<void()> OnCancelled;
  // Puts the source's access time back (the copier's own step).
  std::function<void(const WideString& path)> RestoreSourceTimes;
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
  bool CreateOrAppendDest(TDestinationState& state);
  void HandleIncompleteFile(TDestinationState& state);
  void ReportReadError(TDestinationState& state, Int64& code);
  void ReportSourceError(TDestinationState& state, Int64& code);
  // Makes or reuses the temporary copy of the destination for partial updating.
  std::int32_t CreateTempCopyOfDest(TDestinationState& state);
  // Puts the finished temporary copy in the destination's place in one step.
  bool FinishTempFile(TDestinationState& state, Int64& code);
  bool SetDestTimes(TDestinationState& state, bool all);
  void VerifyDestTimestamp(TDestinationState& state, bool again);
  bool GetSourceTimes(TDestinationState& state, base::tKZFile* fileObj);
  void EnsureSourceStat(TDestinationState& state, const WideString& path);
  void CleanUp(TDestinationState& state);

 private:
  bool SideFileExists(const WideString& path, int side) const;
  void ApplyAttributes(const WideString& path, const base::tKZFileStat& stat, bool full);
  void ApplySecurity(TDestinationState& state, const WideString& path);
  void ResetDestinationTime(TDestinationState& state, const WideString& path);
  void RecordEffectiveTime(TDestinationState& state, const WideString& path);

  TDestinationOptions options_;
  TDestinationHooks hooks_;
  TFileRemoval* removal_;
};

}  // namespace engine
