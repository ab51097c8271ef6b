// The profile record tSyncProfileBase: every setting of one synchronisation task with its
// default, the lists it owns, and the small queries the other subsystems ask about it.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/FileTimeCompare.h"
#include "base/MaskLists.h"
#include "platform/win/Types.h"
#include "profile/TimeWindow.h"

namespace profile {

using platform::win::AnsiString;
using platform::win::BYTE;
using platform::win::DWORD;
using platform::win::Int64;
using platform::win::TDateTime;
using platform::win::WideString;

// 31 December 2199: a file date filter without an upper limit.
inline constexpr TDateTime kNoUpperFileDate = 109574.0;
// A relative age limit in days that means "none".
inline constexpr int kNoMaxAgeDays = 365000;

// Protocol settings of one side; the transports read them when a remote side is opened.
// Bits of a side's flag word (TFTPSettings::OptionBits).
namespace option_bits {
inline constexpr int kUtf8Names = 0x01;
inline constexpr int kNoSizeCheck = 0x02;  // and no second delete attempt
// The client certificate's key needs no pass phrase: none is asked for.
inline constexpr int kKeyWithoutPassPhrase = 0x04;
inline constexpr int kReplaceNames = 0x10;
inline constexpr int kReplaceColon = 0x20;
inline constexpr int kCustomPairs = 0x100;
// FTP transfers are compressed with MODE Z where the server offers it. Asked for, not the
// default: servers that compress slowly stall small and large uploads alike.
inline constexpr int kModeZ = 0x200;
}  // namespace option_bits

struct TFTPSettings {
  bool Passive = true;
  bool AsciiTransfer = false;
  bool RenameSupported = false;
  bool ExtraFlag = false;   // server paths are absolute
  int ExtraMode = 0;        // 0..9: how file times are set on the server
  int TransportMethod = 0;  // 1 ICS, 2 Indy, 3 SFTP, 4 WebDAV, 6 S3, 7 HTTP, else CIS FTP
  int ListingMode = 0;      // 0..15, see ListCommandForMode
  int SftpAuthTypes = 0;
  int OptionBits = 0;
  int Port = 0;
  int ProxyType = 0;  // 0..9, 0 = no proxy
  int ProxyPort = 0;
  AnsiString ProxyHost;
  AnsiString ProxyUser;
  AnsiString ProxyPassword;
  int TlsMode = 0;         // 0..2
  int SslMethod = 0;       // 0..3
  int AuthCommand = 0;     // 0..4
  int ExtraValue = 0;      // hours added to the server's listed times
  AnsiString Certificate;  // only the right side's is stored
  AnsiString CertificatePassPhrase;
  // Not stored: the rotation over extra servers counts connections here, and the server
  // last used (0 the main one, n the n-th extra one).
  int ServerRotation = 0;
  int ServerIndex = 0;
};

// The network-share log-on of one side.
struct TNetworkConnection {
  bool Use = false;
  WideString SharePath;
  WideString UserName;
  WideString Password;
  bool ConnectOptionA = false;
  bool ConnectOptionB = false;
  // Not stored: the run connected this side itself, under this local name, and so
  // disconnects it at its end.
  bool ConnectedByRun = false;
  WideString ConnectedName;
};

// SFTP tuning. The constructor leaves it zero; SetAdvancedDefaults and reading a stored
// profile fill it.
struct ProfileSftpSettings {
  BYTE CompressionLevel = 0;  // 0..15
  bool AutoAdjustCiphers = false;
  bool AutoAdjustTransferBlock = false;
  std::int32_t AlgorithmsA = 0;
  BYTE AlgorithmsB = 0;
  BYTE AlgorithmsC = 0;
  std::int32_t AlgorithmsD = 0;
  int DownloadBlockSize = 0;
  int UploadBlockSize = 0;
  int BufferSize = 0;
  int PipelineLength = 0;
  friend bool operator==(const ProfileSftpSettings&, const ProfileSftpSettings&) = default;
};

// One of the four additional daily run times.
struct TAdditionalTime {
  TDateTime Time = 0;
  bool On = false;
};

// The profile record. A profile object is used by one thread at a time.
//
// The class chain continues in the list builder, the run engine and the scheduler's final
// profile class. Each level frees the lists it adds in FreeLists and in its own
// destructor: a C++ destructor cannot reach an override, so this level's destructor frees
// only this level's lists.
class tSyncProfileBase {
 public:
  tSyncProfileBase();
  explicit tSyncProfileBase(const WideString& name);  // CreateNamed
  virtual ~tSyncProfileBase();
  tSyncProfileBase(const tSyncProfileBase&) = delete;
  tSyncProfileBase& operator=(const tSyncProfileBase&) = delete;

  // --- Lifecycle and lists -------------------------------------------------------------

  // Frees and clears the base-folder items, the selection item lists and the mask lists.
  // The list builder overrides it and calls this one.
  virtual void FreeLists();
  void FreeMaskLists();
  // Sets Sftp to the SFTP defaults.
  void SetAdvancedDefaults();
  // Whether base-folder and selection items are kept relative to the base folders. This
  // level keeps items as written; the final profile class answers yes.
  virtual bool UsesRelativeItems() const { return false; }
  // Stamps MachineName and VolumeSerial with this computer's identity: the name when
  // forced or blank, the serial of "C:\" (then "D:\", "E:\") when forced or 0.
  virtual void StampMachine(bool forced);

  // --- Queries ----------------------------------------------------------------------------

  bool CopySecurity() const;
  bool CopyOwner() const;
  bool CopyGroup() const;
  bool CopyPermissions() const;
  bool CompareSecurity(bool forced) const;
  bool CompareOwner(bool forced) const;
  bool CompareGroup(bool forced) const;
  bool ComparePermissions(bool forced) const;
  bool MapSecurityAccounts() const;
  int SecurityOptionValue() const;
  bool SecurityFixupEnabled() const { return false; }
  bool SyncFileShares() const;
  bool FileSharesOption02() const;
  bool FileSharesOption04() const;
  bool ShareSelectedFoldersOnly() const;
  bool FileSharesOption08() const;
  bool UsesFileEncryption() const;
  bool IsZipEncryption() const;
  bool UsesDatabase() const;
  bool DatabaseOptionFlag() const;
  bool DatabaseCheckNeeded(bool forced) const;
  // AgeLimitHours as whole seconds, halves away from zero; ERangeError beyond 32 bits.
  int AgeLimitSeconds() const;
  // "Checkpoints: " + this profile's label + "/" + the copy engine's label.
  AnsiString CheckpointsText() const;

  // --- Age limits and schedule -----------------------------------------------------------

  // Recomputes FileDateFrom and FileDateTo from the relative age limits as of now; with
  // no relative limit the absolute dates stay.
  void AgeLimitsToDateFilters(TDateTime now);
  // The interval in days.
  double IntervalInDays() const;
  bool IsRealTime() const { return MonitorFolders || MonitorAvailability; }
  // LaunchMissedRuns, not Monthly, and a whole-day interval without hours, minutes, seconds.
  bool IsDailyInterval() const;
  // Whether a daily profile missed a run that is due at the time.
  bool MissedRunDue(TDateTime time) const;
  // Whether the stored schedule time must be recomputed against the reference time; may
  // set TooFarAhead.
  bool ShouldLaunch(bool full, TDateTime stored, TDateTime reference);
  // Whether a timed profile that never ran has reached the first run it was stored with by
  // the reference time: that run is made, never skipped as a missed one.
  bool FirstRunDue(TDateTime reference) const;

  // --- Next run (NextRun.cpp) ---------------------------------------------------------------

  // Computes the next run from the time (in and out) and the reference time (0: now plus
  // 15 seconds) and stores it in NextRun; launchMissed is written only where a daily rule
  // decides it, so the caller initialises it. Clears TimerOn when no time can be found.
  // Does nothing in a runner process.
  void FindNextProfileTime(TDateTime& time, bool rescheduling, bool& launchMissed,
                           bool keepNearDailyTime, bool afterRun, TDateTime reference);
  // Moves the time to the earliest additional time inside the window that comes before it
  // and not before the reference.
  void ApplyAdditionalTimes(TDateTime& time, TDateTime reference) const;
  // For a whole-day interval: the day's run time on the time's date; with step, whole
  // intervals later until not before the minimum and inside the window (361 tries).
  void FindNextProfileTimeAfter(TDateTime& time, bool step, TDateTime minimum) const;
  // Whether a scheduled run now lies outside its window; stop: the caller decides whether
  // to stop a running profile, so StopOutsideWindow must be on too.
  bool IsOutsideTimeWindow(bool stop) const;
  // Adds the random delay to a kept NextRun that stands at the daily time.
  void ApplyRandomDelay();

  // --- Masks and subfolder selection (MaskSelection.cpp) ---------------------------------------

  // Compiles FileMasks (or the "/MASK=" text) and ExcludeMasks into the mask lists and the
  // item lists. Raises EWideMaskException for a mask that cannot be compiled.
  void BuildMaskLists();
  // One mask text as a list, with its exact paths taken out as items; none when nothing
  // is left. Unreadable mask files, and one named again, are reported in the run log.
  std::unique_ptr<base::TMaskObjectList> BuildMaskList(WideString text, bool include);
  // Takes an exact path out of a mask piece as an include or exclude item (true); a path
  // with wildcards stays a mask, made relative to the left side (false).
  bool TakeExactItem(WideString& piece, bool include);
  // The path or one of its parent folders is an include item.
  bool IncludeItemMatches(std::u16string_view path) const;
  // The nearest ancestor that is an item, or whose name is an exclude mask, lets the path in.
  bool ItemNotExcluded(std::u16string_view path) const;
  // Whether the folder is selected; excluded (when given) tells whether an exclude mask
  // matched it or, with checkParents, one of its parents.
  bool FolderExcluded(std::u16string_view name, std::u16string_view relativePath,
                      bool useFolderMasks, bool checkParents, bool* excluded = nullptr) const;
  // 0 not included, 1 included, 2 included by a forced item (no exclusion test).
  int SelectedFolderIncluded(std::u16string_view folderPath, std::u16string_view name,
                             bool isFolder, bool alternativeBase, bool rightSide,
                             bool fullPath) const;
  // Whether a path below the profile's former base folders belongs to the selection.
  bool RelocateBasePath(std::u16string_view path) const;
  // Whether an item passes the file masks (a folder: the folder masks) and no exclude mask,
  // with checkParents its parent folders too; an exact include item always passes. The
  // detail, when given, is 1 when an exclude mask or item matched, else 0.
  bool PassesMasks(std::u16string_view name, std::u16string_view relativePath, DWORD* detail,
                   bool checkParents, bool isFolder) const;

  // An exclude mask matches the item, or with checkParents one of its parent folders.
  bool ExcludedByMasks(std::u16string_view name, std::u16string_view relativePath,
                       bool checkParents) const;

  // --- Checkpoints --------------------------------------------------------------------------

  // Records the label (cut to 255 bytes), tracing it first while tracing is on. Never throws.
  void SetCheckpoint(std::string_view label) noexcept;
  void SetCheckpointA(std::string_view label) noexcept { SetCheckpoint(label); }
  // The low bytes of the characters.
  void SetCheckpointW(std::u16string_view label) noexcept;
  void Checkpoint(std::string_view label) noexcept { SetCheckpoint(label); }

  // --- Summary ---------------------------------------------------------------------------------

  // Appends the readable summary of the profile to the text.
  void ProfileSummaryText(bool withSchedule, bool withLastRun, WideString& text);

  // --- Path macros and base-folder items --------------------------------------------------

  // Expands the profile's macros ($LEFTPATH, $RIGHTPATH, $PROFILENAME and, while the
  // environment is held, the user's folders), then the program-wide ones. A date of 0 is now.
  void ExpandPathMacros(const WideString& text, WideString& result, TDateTime date = 0) const;
  // Fills the left and right item lists and their per-item arrays from BaseFolderItems.
  void LoadBaseFolderItems(bool upperCase);

  // --- Stored form (ProfileOptionValue.cpp, ProfileStorage.cpp) ------------------------------

  // The option value of 2046 bytes; with wrapCredentials the credentials of remote paths
  // are stored scrambled. Normalises a few fields in place first (empty paths, the right
  // certificate, run times rounded to the minute, date filters of relative age limits).
  AnsiString EncodeOptions(bool wrapCredentials);
  // Fills the fields from an option value of any layout; false, touching nothing, for a
  // value of 1066 bytes or fewer, and false for a value whose port columns hold a port no
  // server can have (its fields are filled all the same).
  bool Decode(const AnsiString& value);
  // Reads the profile named ProfileName from the settings store; false when none is stored.
  // The flag has no effect.
  bool ReadFromReg(bool flag = false);
  // Saves every setting; ModifiedStamp moves only when a setting changed.
  void SaveToReg();
  // Stores the results of a run without overwriting settings changed meanwhile.
  bool SaveRunState(bool restoreLocalFlags, bool restoreRunState, bool keepNextRuns, bool reRead,
                    bool write);
  // Whether the settings differ from those stored under the key; newer, when given, tells
  // whether the new value's ModifiedStamp is the later one.
  bool CompareStoredProfile(const AnsiString& newValue, const AnsiString& keyName,
                            bool* newer = nullptr);
  // Reloads an in-memory settings file from disk, so that other programs' changes are seen.
  void RefreshSettingsFile();

  // --- Deletions log ---------------------------------------------------------------------------

  // One line in the deletions log; nothing while it is off.
  void LogDeletion(std::string_view record);

  // === Identity and sides ===
  WideString ProfileName;
  WideString LeftPath;
  WideString RightPath;
  WideString LeftPathExpanded;
  WideString RightPathExpanded;
  WideString BaseFolderItems;
  std::vector<WideString> LeftBaseItems;
  std::vector<WideString> RightBaseItems;
  WideString ReplaceLeft;
  WideString ReplaceRight;
  WideString RightVolumeName;
  AnsiString MachineName;
  DWORD VolumeSerial = 0;
  WideString DotUnderscorePrefix = u"._";

  // === Direction and mirroring ===
  bool CopyLeftToRight = false;
  bool CopyRightToLeft = false;
  bool ExactMirror = false;
  bool EngineOption1072F = false;
  bool& SourceWins() { return EngineOption1072F; }
  bool SourceWins() const { return EngineOption1072F; }
  bool MoveDeletedFiles = false;
  WideString MoveDeletedFilesInto;
  WideString MoveDeletedFilesIntoR;

  // === Rules and filters ===
  WideString FileMasks;
  // The "/MASK=" text of the program's command line (up to 300 characters), which replaces
  // FileMasks for the run; never stored.
  std::optional<AnsiString> MaskOverride;
  WideString ExcludeMasks;
  // Compiled from the mask texts; none while the text is empty.
  std::unique_ptr<base::TMaskObjectList> IncludeMaskList;
  std::unique_ptr<base::TMaskObjectList> ExcludeMaskList;
  // Exact paths from the include masks (insertion order, and sorted upper-cased for lookups)
  // and the exclude masks.
  std::vector<WideString> IncludeItems;
  std::vector<WideString> IncludeItemsSorted;
  std::vector<WideString> ExcludeItems;
  bool ItemsPresent = false;
  bool UseFolderMasks = false;
  WideString FolderMasks;
  WideString Restrictions;
  bool RestrictLeftToRight = false;
  bool RestrictRightToLeft = false;
  int MaxAgeDays = kNoMaxAgeDays;
  int MinAgeDays = 0;
  double AgeLimitHours = 0;  // positive: minimum age, negative: maximum age
  TDateTime FileDateFrom = 0;
  TDateTime FileDateTo = 0;
  bool UseTimeTolerance = true;
  int TimeToleranceSeconds = 2;
  bool IgnoreHourOffsets = true;
  int MaxHourOffset = 1;
  base::TTimeMatchRules TimeMatchRules() const {
    return {UseTimeTolerance, TimeToleranceSeconds, IgnoreHourOffsets, MaxHourOffset};
  }

  // Base-folder items per side (see LoadBaseFolderItems); never stored.
  std::vector<bool> LeftItemRecursive;
  std::vector<bool> RightItemRecursive;
  std::vector<bool> LeftItemForced;
  std::vector<bool> RightItemForced;
  std::vector<WideString> LeftItemFiles;  // "|" + names + "|", or empty
  std::vector<WideString> RightItemFiles;
  // Replaces LeftPathExpanded as the base of the left items when not empty.
  WideString AlternativeLeftBase;
  // The logged-on user's environment, valid while EnvironmentHeld (set by the scheduler).
  bool EnvironmentHeld = false;
  WideString HeldUserName;
  WideString HeldUserProfile;
  WideString HeldLocalAppData;
  WideString HeldAppData;
  // Set by the list builder before it compiles the masks; used with MoveDeletedFiles.
  WideString ExtraExclusionLeft;
  WideString ExtraExclusionRight;
  bool ExtraExclusionLeftOn = false;
  bool ExtraExclusionRightOn = false;
  // Bases the subfolder selection maps between when a profile's folders were moved.
  WideString AlternativeFormerBase;
  WideString AlternativeCurrentBase;
  WideString FormerLeftBase;
  WideString CurrentLeftBase;
  WideString FormerRightBase;
  WideString CurrentRightBase;

  // === Comparison and copying ===
  bool DetectMoves = false;
  bool DetectRenames = true;
  bool UseSubfolderSelection = false;
  bool IgnoreOneSidedFiles = false;
  bool IgnoreTwoSidedFiles = false;
  bool FlatRightSide = false;
  bool BinaryComparison = false;
  bool PartialFileUpdating = false;
  bool KeepBackupVersions = false;
  bool FilenameMangling = false;
  bool ZipCompression = false;
  bool CreateNewFolderEachTime = false;
  int MoveFilesMode = 0;  // 0..4
  bool AlternateDataStreams = false;
  bool UseFileAgeFilter = false;
  bool UseRestoreTargetDate = false;
  TDateTime RestoreTargetDate = 0;
  int CopierCount = 0;  // 1..100 once read

  // === Copier: conflict renames and read-back; not stored yet ===
  bool MarkConflictRenames = false;  // names made by renaming conflicting files end in "$"
  // After each copy the destination's time and size are read back and a slightly
  // altered destination is adopted as the source's content.
  bool ReadBackDestination = false;

  // === Folder listing: what a side's listing keeps, skips and folds; not stored yet ===
  bool IncludeSubfolders = true;
  // Symbolic links and other reparse points are listed (as links); off: skipped.
  bool FollowReparsePoints = false;
  bool EnterUnmatchedFolders = false;
  bool MasksOnRelativePaths = false;
  bool LeftSkipDemangling = false;
  bool RightSkipDemangling = false;
  // Taking the right side's names apart also removes "(N)" version numbers.
  bool RightRepeatDemangling = false;
  bool SkipVersionsFolder = false;
  WideString VersionsFolder;
  // The versions folder stands only at the base (a tree of its own there).
  bool VersionsFolderTree = false;
  // A stored version dated at or before the limit wins over newer ones.
  bool FileDateLimitOn = false;
  TDateTime FileDateLimit = 0;
  bool RemoveVersioningTags = false;
  // The program's own work files are listed like any other file.
  bool ListWorkFiles = false;
  // Folders made or matched keep their own times.
  bool KeepFolderTimes = false;

  // === Schedule ===
  bool TimerOn = false;
  TDateTime NextRun = 0;
  TDateTime ScheduleTime = 0;
  TDateTime NextFullRun = 0;
  std::array<TAdditionalTime, 4> AdditionalTimes{};
  int IntervalDays = 0;
  int IntervalHours = 0;
  int IntervalMinutes = 0;
  int IntervalSeconds = 0;
  int RandomDelayMinutes = 0;
  bool LaunchMissedRuns = true;
  bool Monthly = false;
  bool AlignToSchedule = true;
  bool IntervalFromRunEnd = false;
  ProfileTimeWindow TimeWindow;
  bool MonitorFolders = false;
  bool MonitorAvailability = false;
  bool RunUponLogOff = false;
  bool RunUponShutdown = false;

  // === Run record ===
  TDateTime LastRun = 0;
  TDateTime PreviousLastRun = 0;
  WideString LastResult;
  TDateTime RunStateTime = 0;
  TDateTime ModifiedStamp = 0;
  AnsiString CheckpointLabel;  // at most 255 bytes
  bool TooFarAhead = false;
  bool ChangeListRun = false;  // set by the list builder while it works from a change list
  bool ScheduledRun = false;   // set by the run engine from its start argument
  bool Unattended = false;

  // === Security and shares ===
  int SecurityOptions = 0;
  int SecurityOptions2 = 0;
  WideString SecurityAccountMapping;
  int ShareOptions = 0;

  // === Encryption and packages ===
  int EncryptionMode = 0;  // 0 none, 1-2 file encryption, 3 ZIP password, 4-6 ZIP AES
  WideString EncryptionPassword;
  bool UseZipPackages = false;
  bool ZipPackagesK = false;
  // How the files of a package profile are collected (0 for a limit: none).
  std::int32_t ZipMaxFiles = 0;
  Int64 ZipMaxFileSize = 0;
  Int64 ZipVolumeSize = 0;
  bool ZipSinglePackage = false;
  bool ZipRenewPackage = false;
  bool ZipNameFromProfile = false;
  bool PackageTransferMode = false;
  bool UnpackZipFiles = false;

  // === Remote sides, network log-on and transfer ===
  TFTPSettings LeftFtp;
  TFTPSettings RightFtp;
  TNetworkConnection LeftNet;
  TNetworkConnection RightNet;
  ProfileSftpSettings Sftp;
  bool ObeySpeedLimit = false;
  double SpeedLimit = 0;  // MB per second
  bool UseRemoteServiceOptions = false;
  AnsiString RemoteServiceRfl;
  AnsiString RemoteServiceRfr;
  AnsiString RemoteServiceLfl;
  AnsiString RemoteServiceLfr;
  // A side is listed by an instance of the program beside its files (listing requests).
  bool LeftListingRemote = false;
  bool RightListingRemote = false;
  // Partial updating takes the right-side file's slice checksums from an instance beside it.
  bool RemoteChecksums = false;
  bool UseVssWriters = false;
  AnsiString VssWriters;
  // The listing command of a listing mode 5, read once per profile object.
  AnsiString FtpListCommand;

  // === Run-as user and commands ===
  bool RunAsUserEnabled = false;
  WideString RunAsUser;
  WideString RunAsDomain;
  WideString RunAsPassword;
  WideString ExecuteBefore;
  WideString ExecuteAfter;
  WideString IntermediateRightPath;

  // === Change tracking ===
  bool UseQuellin = false;
  int QuellinMode = 0;
  bool UseDeviatingDatabaseName = false;
  WideString DeviatingDatabaseName;
  WideString DatabaseLeftBasePath;
  WideString DatabaseRightBasePath;
  bool HasDatabaseBasePaths = false;
  // Further uses of the database whose option-value column is not known yet: not stored, off
  // unless the caller switches them on for a run.
  bool CacheDestinationListing = false;  // the destination side is listed from the database
  bool CacheSourceListing = false;       // the source side is listed from the database
  bool VerifyCachedListing = false;      // ... and read again where it differs from the other
  bool MirrorUsesDatabase = false;       // exact-mirror deletions consult the database
  // Partial updating writes into the destination, never into a clone of it.
  bool NoDestTempCopy = false;
  // Options of the passes after the pair decisions whose option-value column is not known
  // yet: not stored, at these defaults unless the caller sets them for a run.
  WideString DirectionMasks;            // files outside these masks follow the two drop rules
  bool MaskDropsToRight = false;        // outside the masks: no copies to the right
  bool MaskDropsToLeft = false;         // outside the masks: no copies to the left
  bool SkipDoubleCheck = false;         // mirror deletions are not re-checked on disk
  double MirrorDeleteDelay = 0;         // days a destination-only file waits before deletion
  double MirrorDeleteAge = 0;           // days after which a vanished file is deleted at once
  bool FlatRightNewestWins = false;     // flat right side: the newest of equal names is kept
  int MoveDetectionMode = 0;            // 2: moves are marked for confirmation
  bool SafetyPromptUnattended = false;  // the safety check asks also in unattended runs

  // === Engine options: stored and returned here, given their effect by the list builder,
  // the run engine and the scheduler; named after the option-value column that keeps them ===
  bool EngineOption709 = false;
  bool EngineOption710 = false;
  bool EngineOption711 = false;
  bool EngineOption713 = false;
  bool EngineOption714 = false;
  int EngineValue985 = 10;
  // Whether deleting this share of a side's files (in percent) asks first; never while the
  // limit is negative or 100.
  bool DeletionShareAsks(double percent) const {
    return EngineValue985 >= 0 && EngineValue985 <= 99 && EngineValue985 < percent;
  }
  bool EngineOption986 = true;
  int EngineValue987 = 40;
  // The same for the share of one folder's files; never while the limit is negative.
  bool FolderDeletionChecked() const { return EngineValue987 >= 0; }
  bool FolderDeletionShareAsks(int percent) const { return EngineValue987 < percent; }
  bool EngineOption1025 = false;
  Int64 EngineValue1033 = Int64(1) << 40;
  bool EngineOption1058 = false;
  bool EngineOption1059Bit0 = false;
  bool EngineOption1059Bit1 = false;
  bool EngineOption1059Bit6 = false;
  bool EngineOption1060 = false;
  bool EngineOption1061Bit0 = false;
  bool EngineOption1061Bit1 = false;
  bool EngineOption1061Bit2 = false;
  bool EngineOption1061Bit3 = false;
  bool EngineOption1061Bit4 = false;
  int EngineValue1062 = 0;
  bool EngineOption1066 = false;
  bool RecursiveListingsAllowed() const { return EngineOption1066; }
  bool EngineOption1067 = false;
  bool& UnattendedMode() { return EngineOption1067; }
  bool EngineOption1070Bit2 = false;
  bool EngineOption1070Bit3 = false;
  bool EngineOption1070Bit4 = false;
  bool EngineOption1070Bit6 = false;
  bool EngineOption1073 = true;
  // Unattended runs may overwrite a read-only destination, and one larger than its source.
  bool AllowOverwriteReadOnly = true;  // column 1074
  bool AllowOverwriteLarger = true;    // column 1075
  bool EngineOption1076 = false;
  bool& AllowOverwriteNewer() { return EngineOption1076; }
  bool AllowDeletions = false;  // column 1077: unattended runs may delete
  int EngineValue1078 = 0;
  int EngineValue1081 = 1;
  bool EngineOption1082 = false;
  BYTE EngineValue1083 = 0;
  BYTE EngineValue1084 = 0;
  bool EngineOption1085 = false;
  int EngineValue1086 = 2;  // 0..2
  bool EngineOption1086Bit6 = false;
  bool EngineOption1087Bit0 = false;
  bool EngineOption1087Bit1 = false;
  bool EngineOption1087Bit2 = false;
  bool EngineOption1087Bit6 = false;
  bool EngineOption1108 = false;
  bool EngineOption1109 = false;
  bool EngineOption1110 = true;
  bool EngineOption1111 = true;
  int EngineValue1113 = 0;
  bool EngineOption1117 = false;
  bool EngineOption1118 = false;
  WideString EngineText1119;  // 49 characters stored as UTF-8
  bool EngineOption1175Bit0 = false;
  bool EngineOption1175Bit3 = false;
  bool EngineOption1175Bit5 = false;
  bool EngineOption1175Bit6 = false;
  int EngineValue1176 = 0;  // 0..100
  int EngineValue1177 = 0;  // 0..100
  bool EngineOption1179Bit0 = true;
  bool EngineOption1179Bit1 = true;
  bool EngineOption1179Bit2 = true;
  bool EngineOption1179Bit3 = false;
  bool EngineOption1179Bit4 = true;
  bool EngineOption1179Bit5 = true;
  bool EngineOption1179Bit6 = true;
  int EngineValue1180 = 1000;
  int EngineValue1184A = 0;  // 0..3
  int EngineValue1184B = 0;  // 0..3
  bool EngineOption1184Bit6 = false;
  int EngineValue1185 = 0;  // 0..3
  int EngineValue1209 = 0;
  int EngineValue1210 = 0;
  bool EngineOption1254 = false;
  bool EngineOption1255 = false;
  // A real-time profile whose resource is back asks for a complete run.
  bool EngineOption1256Bit2 = false;
  bool EngineOption1256Bit3 = false;
  bool EngineOption1256Bit4 = false;
  bool EngineOption1256Bit6 = false;
  int EngineValue1257 = 0;
  int EngineValue1258 = 0;
  int EngineValue1259 = 90;
  // The share of a side's files (in percent) above which an unattended run deletes nothing;
  // 100 never holds deletions back.
  int UnattendedDeletionLimit() const {
    return EngineValue1259 < 0 || EngineValue1259 > 100 ? 90 : EngineValue1259;
  }
  bool EngineOption1260 = false;
  bool EngineOption1261 = false;
  bool EngineOption1270 = true;
  bool EngineOption1271Bit0 = false;
  bool EngineOption1271Bit1 = false;
  bool EngineOption1271Bit2 = false;
  bool EngineOption1271Bit3 = false;
  bool EngineOption1271Bit6 = false;
  int EngineValue1272 = 0;
  bool EngineOption1286 = false;
  Int64 EngineValue1287 = 0;
  Int64 EngineValue1300 = 0;
  bool EngineOption1325Bit3 = false;
  bool EngineOption1325Bit4 = false;
  bool EngineOption1325Bit5 = false;
  bool EngineOption1326 = false;
  bool EngineOption1327Bit1 = false;
  bool EngineOption1327Bit3 = false;
  bool EngineOption1327Bit6 = false;
  bool EngineOption1328 = false;
  bool EngineOption1329Bit0 = false;
  bool EngineOption1329Bit1 = false;
  bool EngineOption1329Bit2 = false;
  bool EngineOption1329Bit3 = true;
  bool EngineOption1329Bit5 = false;
  bool EngineOption1330 = false;
  bool EngineOption1331 = false;
  bool EngineOption1332Bit1 = false;
  bool EngineOption1332Bit2 = false;
  bool EngineOption1332Bit3 = true;
  bool EngineOption1334 = true;
  bool EngineOption1335 = true;
  bool EngineOption1336 = true;
  bool EngineOption1337 = true;
  int EngineValue1338 = 1;  // 0..3
  int EngineValue1340 = 1;
  bool EngineOption1359 = false;
  int EngineValue1360 = 0;  // 0..7
  bool EngineOption1360Bit6 = false;
  bool EngineOption1362 = false;
  int EngineValue1363 = 2;  // 0..3
  bool EngineOption1364 = false;
  bool EngineOption1365 = false;
  bool EngineOption1366 = false;
  bool EngineOption1367 = false;
  bool EngineOption1368 = false;
  bool EngineOption1369 = false;
  int EngineValue1370 = 1;  // 0..9
  bool EngineOption1371 = false;
  bool EngineOption1372Bit1 = false;
  bool EngineOption1372Bit2 = false;
  bool EngineOption1372Bit3 = false;
  bool EngineOption1372Bit4 = false;
  bool EngineOption1373 = false;
  int EngineValue1374 = 5;  // 0..7
  bool EngineOption1374Bit3 = false;
  bool EngineOption1374Bit4 = true;
  bool EngineOption1374Bit5 = false;
  bool EngineOption1374Bit6 = false;
  bool EngineOption1375 = false;
  bool EngineOption1377 = false;
  TDateTime EngineValue1378 = 14.0;
  TDateTime EngineValue1383 = 14.0;
  bool EngineOption1388Bit0 = true;
  bool EngineOption1388Bit1 = false;
  bool EngineOption1388Bit2 = false;
  bool EngineOption1388Bit3 = false;
  bool EngineOption1400Bit1 = false;
  bool EngineOption1400Bit2 = false;  // left base-folder items are not made relative
  bool EngineOption1400Bit3 = false;  // right base-folder items are not made relative
  bool EngineOption1400Bit4 = false;
  AnsiString EngineText1401;  // 253 bytes
  bool EngineOption1654 = false;
  int EngineValue1655 = 3;
  int EngineValue1664 = 2;  // 0..4
  bool EngineOption1665 = false;
  bool EngineOption1666 = false;
  bool EngineOption1667 = false;
  bool EngineOption1698 = false;
  bool EngineOption1699 = true;
  bool EngineOption1700 = true;
  bool EngineOption1701 = true;
  bool EngineOption1735 = false;
  bool EngineOption1736 = false;
  bool EngineOption1753 = true;
  bool EngineOption1754 = false;
  int EngineValue1768 = 25000;
  Int64 EngineValue1773 = Int64(1) << 40;
  bool EngineOption1790Bit0 = false;
  bool EngineOption1790Bit1 = false;
  bool EngineOption1858 = true;
  bool EngineOption2044 = false;
  bool EngineOption2045 = false;
  bool EngineOption2046 = false;

  // === Pair decision, change tracking and item filters: settings whose option-value column
  // is not known yet. Not stored; at these defaults unless the caller sets them for a run ===
  bool ExactTimes = false;              // times compared without the 2-second tolerance
  bool IgnoreTimeWhenSameSize = false;  // equal sizes count as equal files whatever the times
  bool CompareBySize = false;           // without a database the larger file wins
  bool CompareBySizeWhenEmpty = false;  // ... when one of the two is empty
  bool CopyUnchangedOneWay = false;     // a one-way profile copies unchanged pairs too
  bool CompareAttributes = false;       // differing attributes give their own action
  bool ArchiveBitOnly = false;          // only files with the archive attribute are copied
  bool FolderMasksInherit = false;
  bool SyncEmptyFolders = true;    // empty folders are made where the copy direction goes
  bool DeleteNonMatching = false;  // needs the Main setting "AllowDeleteNonMatching" too
  bool AdjustNameCase = false;
  bool AttributeFilterOn = false;
  bool IncludeHiddenFiles = true;
  bool IncludeHiddenFolders = true;
  bool AttrSelectNone = true;
  bool AttrSelectHidden = false;
  bool AttrSelectArchive = true;
  bool AttrSelectSystem = false;
  bool AttrSelectReadOnly = true;
  bool SizeFilterOn = false;
  Int64 MinFileSize = 0;
  Int64 MaxFileSize = 0;
  bool DateFilterFolders = false;  // the date filter (UseFileAgeFilter) applies to folders
  int QuellinConflictMode = 0;  // 0 conflict, 1 to the right, 2 to the left, 3 keep both, 6 noted
  bool QuellinDetectBothChanged = true;
  // Kept beside the option value (its columns have no room for them).
  bool DetectUnchangedLeft = false;
  bool DetectUnchangedRight = false;
  // Interrupted transfers keep their partial file, which the next copy resumes.
  bool KeepIncompleteFiles = false;
  // Differing folder times give their own action; after the copying, the folders a one-way
  // run changed get their source folders' times again.
  bool CompareFolderTimes = false;
  // "Copy Only If All Files Copyable": the run copies nothing unless every file can be copied.
  bool PrecheckCopyability = false;
  // A verification report of both sides follows the run.
  bool VerifyAfterRun = false;
  // Real-time runs pass over hidden files and the names of the "TemporaryFileMasks" setting,
  // and take a save through a temporary name for a change of the file itself.
  bool RealTimeSkipTempFiles = false;
  bool QuellinNewOnBothConflict = false;
  bool QuellinNewOnBothDateCheck = false;
  bool RealTimeRun = false;  // the run works from the real-time change list
  bool MirrorOptionsOn() const { return ExactMirror; }
};

// 1, 2, 3 for ZIP AES with 128, 192, 256 bits; 0 for any other encryption mode.
int ZipEncryptionMethod(const tSyncProfileBase& profile);

}  // namespace profile
