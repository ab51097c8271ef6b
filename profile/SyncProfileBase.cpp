// The profile record: construction, owned lists, queries, age limits and the staleness test.
#include "profile/SyncProfileBase.h"

#include <cmath>
#include <limits>

#include "base/BasicUtils.h"
#include "base/FileSecurity.h"
#include "base/KZCheckpoints.h"
#include "base/ProgramSwitches.h"
#include "base/SystemUtils.h"
#include "platform/win/Exception.h"
#include "platform/win/Text.h"
#include "profile/ProfileUnit.h"

namespace profile {
namespace {

// Ten seconds as a fraction of a day, the unit of TDateTime.
constexpr double kLaunchTolerance = 10.0 / 86400.0;
// Stored schedule times below this day are no times at all.
constexpr TDateTime kFirstStoredTime = 30000;

constexpr int kCopyOwner = 0x01, kCompareOwner = 0x02;
constexpr int kCopyGroup = 0x04, kCompareGroup = 0x08;
constexpr int kCopyPermissions = 0x10, kComparePermissions = 0x20;
// This and kShareFolders have the same value as kCompareOwner but are tested in other words,
// SecurityOptions2 and ShareOptions.
constexpr int kMapAccounts = 0x02;
constexpr int kShareFolders = 0x02;

// True when at least one bit of the mask is set, not all of them; HasPair therefore tests its two
// bits separately.
bool Has(int bits, int mask) {
  return (bits & mask) != 0;
}

// The product of the security bits of a pair: the copy bit and its compare bit.
bool HasPair(int bits, int copyBit, int compareBit) {
  return Has(bits, copyBit) && Has(bits, compareBit);
}

}  // namespace

tSyncProfileBase::tSyncProfileBase() {
  // Checkpoints are recorded very often: keep their copies free of allocation.
  CheckpointLabel.reserve(kMaxCheckpointLength);
}

// Delegates to the default constructor so that a named profile reserves its label buffer too.
tSyncProfileBase::tSyncProfileBase(const WideString& name) : tSyncProfileBase() {
  ProfileName = name;
}

tSyncProfileBase::~tSyncProfileBase() {
  tSyncProfileBase::FreeLists();
}

void tSyncProfileBase::FreeLists() {
  LeftBaseItems.clear();
  RightBaseItems.clear();
  IncludeItems.clear();
  IncludeItemsSorted.clear();
  ExcludeItems.clear();
  FreeMaskLists();
}

// Drops the compiled masks alone; the exact paths in the include and exclude item lists stay until
// FreeLists.
void tSyncProfileBase::FreeMaskLists() {
  IncludeMaskList.reset();
  ExcludeMaskList.reset();
}

void tSyncProfileBase::SetAdvancedDefaults() {
  Sftp.CompressionLevel = 9;
  Sftp.AutoAdjustCiphers = true;
  Sftp.AutoAdjustTransferBlock = true;
  Sftp.AlgorithmsA = 2013261823;  // 0x77FFEFFF
  Sftp.AlgorithmsB = 7;
  Sftp.AlgorithmsC = 255;
  Sftp.AlgorithmsD = 16383;
  Sftp.DownloadBlockSize = 8192;
  Sftp.UploadBlockSize = 32768;
  Sftp.BufferSize = 131072;
  Sftp.PipelineLength = 32;
}

void tSyncProfileBase::StampMachine(bool forced) {
  // A name made up of blanks counts as missing.
  if (forced || base::TrimBlanks(MachineName).empty()) {
    MachineName = platform::win::WideToAnsi(base::ComputerName());
  }
  if (forced || VolumeSerial == 0) {
    const AnsiString alternatives[] = {"D:\\", "E:\\"};
    // Called for its side effect: the serial number read on the next line is the one this lookup
    // leaves behind, so the two calls must stay together.
    base::GetVolumeNameA("C:\\", alternatives);
    VolumeSerial = base::LastVolumeSerialNumber();
  }
}

// --- Queries ----------------------------------------------------------------------------------

bool tSyncProfileBase::CopySecurity() const {
  return base::FileSecurityAvailable &&
         Has(SecurityOptions, kCopyOwner | kCopyGroup | kCopyPermissions);
}

bool tSyncProfileBase::CopyOwner() const {
  return base::FileSecurityAvailable && Has(SecurityOptions, kCopyOwner);
}

bool tSyncProfileBase::CopyGroup() const {
  return base::FileSecurityAvailable && Has(SecurityOptions, kCopyGroup);
}

bool tSyncProfileBase::CopyPermissions() const {
  return base::FileSecurityAvailable && Has(SecurityOptions, kCopyPermissions);
}

bool tSyncProfileBase::CompareSecurity(bool forced) const {
  // Unless forced, exactly one copy direction must be on; with both or neither the answer is
  // false. Copy and compare bits need not belong together here: 0x09 (copy owner, compare group)
  // gives true, while CompareOwner and CompareGroup, which want matching pairs, give false.
  return CopySecurity() && (forced || CopyLeftToRight != CopyRightToLeft) &&
         Has(SecurityOptions, kCompareOwner | kCompareGroup | kComparePermissions);
}

bool tSyncProfileBase::CompareOwner(bool forced) const {
  return base::FileSecurityAvailable && (forced || CopyLeftToRight != CopyRightToLeft) &&
         HasPair(SecurityOptions, kCopyOwner, kCompareOwner);
}

bool tSyncProfileBase::CompareGroup(bool forced) const {
  return base::FileSecurityAvailable && (forced || CopyLeftToRight != CopyRightToLeft) &&
         HasPair(SecurityOptions, kCopyGroup, kCompareGroup);
}

bool tSyncProfileBase::ComparePermissions(bool forced) const {
  return base::FileSecurityAvailable && (forced || CopyLeftToRight != CopyRightToLeft) &&
         HasPair(SecurityOptions, kCopyPermissions, kComparePermissions);
}

bool tSyncProfileBase::MapSecurityAccounts() const {
  return CopySecurity() && Has(SecurityOptions2, kMapAccounts);
}

int tSyncProfileBase::SecurityOptionValue() const {
  // Takes bits 2 to 4 as a number from 0 to 7, leaving out the account-mapping bit below them:
  // 0x16 gives 5.
  return (SecurityOptions2 >> 2) & 7;
}

bool tSyncProfileBase::SyncFileShares() const {
  return base::FileSecurityAvailable && Has(ShareOptions, kShareFolders);
}

bool tSyncProfileBase::FileSharesOption02() const {
  // The numbers in the FileSharesOption names are not the masks: 02, 04 and 08 test 0x04, 0x08 and
  // 0x20.
  return SyncFileShares() && Has(ShareOptions, 0x04);
}

bool tSyncProfileBase::FileSharesOption04() const {
  return SyncFileShares() && Has(ShareOptions, 0x08);
}

bool tSyncProfileBase::ShareSelectedFoldersOnly() const {
  return SyncFileShares() && Has(ShareOptions, 0x10);
}

bool tSyncProfileBase::FileSharesOption08() const {
  return SyncFileShares() && Has(ShareOptions, 0x20);
}

bool tSyncProfileBase::UsesFileEncryption() const {
  return EncryptionMode == 1 || EncryptionMode == 2;
}

bool tSyncProfileBase::IsZipEncryption() const {
  return EncryptionMode >= 3 && EncryptionMode <= 6;
}

int ZipEncryptionMethod(const tSyncProfileBase& profile) {
  const int mode = profile.EncryptionMode;
  // Mode 5 gives 2, for 192 bits. Mode 3 gives 0 although IsZipEncryption accepts it, as it is a
  // ZIP password without AES.
  return mode >= 4 && mode <= 6 ? mode - 3 : 0;
}

bool tSyncProfileBase::UsesDatabase() const {
  return ExactMirror || EngineOption1072F;
}

bool tSyncProfileBase::DatabaseOptionFlag() const {
  if (ExactMirror) return EngineOption1270;
  if (UseQuellin && (QuellinMode == 1 || QuellinMode == 4)) return EngineOption1270;
  return false;
}

bool tSyncProfileBase::DatabaseCheckNeeded(bool forced) const {
  // Unless forced, this holds only in unattended mode. It then takes either a winning source that
  // may overwrite newer files, or an exact mirror whose deletions are allowed and not turned into
  // moves.
  return (EngineOption1067 || forced) && ((EngineOption1072F && EngineOption1076) ||
                                          (ExactMirror && AllowDeletions && !MoveDeletedFiles));
}

int tSyncProfileBase::AgeLimitSeconds() const {
  const double seconds = std::round(AgeLimitHours * 3600.0);
  // The negated comparison also catches NaN, which compares false with everything. The test must
  // come before the conversion, since converting an out-of-range double to int is undefined. As an
  // example, -1.5 hours pass as -5400.
  if (!(std::fabs(seconds) <= double(std::numeric_limits<std::int32_t>::max()))) {
    throw platform::win::ERangeError("Range check error");
  }
  return int(seconds);
}

AnsiString tSyncProfileBase::CheckpointsText() const {
  return "Checkpoints: " + CheckpointLabel + "/" + EngineCheckpointLabel();
}

// --- Checkpoints ---------------------------------------------------------------------------

void tSyncProfileBase::SetCheckpoint(std::string_view label) noexcept {
  // Safe outside the try block of this noexcept method: a substr from position 0 cannot throw,
  // even for an empty label.
  label = label.substr(0, kMaxCheckpointLength);
  try {
    if (base::TraceEnabled) base::TraceCheckpoint(label);
    CheckpointLabel.assign(label);
  } catch (...) {  // Recording a checkpoint never fails the work it marks.
  }
}

void tSyncProfileBase::SetCheckpointW(std::u16string_view label) noexcept {
  char bytes[kMaxCheckpointLength];
  // The cut comes before the copy so that the loop stays inside the fixed buffer. The bytes carry
  // no terminator, hence the explicit length in the view.
  const std::size_t length = std::min(label.size(), kMaxCheckpointLength);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = char(label[i] & 0xFF);
  SetCheckpoint(std::string_view(bytes, length));
}

// --- Age limits and schedule ---------------------------------------------------------------

void tSyncProfileBase::AgeLimitsToDateFilters(TDateTime now) {
  const double hours = AgeLimitHours;
  // With no day limits the sign of the hours picks the end that is bounded: 36 sets FileDateTo to
  // now - 1.5, and -36 sets FileDateFrom to now - 1.5. Zero hours leave both dates untouched.
  if (MaxAgeDays == kNoMaxAgeDays && MinAgeDays == 0) {
    if (hours > 0) {
      FileDateFrom = 0;
      FileDateTo = now - hours / 24;
    } else if (hours < 0) {
      FileDateFrom = now + hours / 24;
      FileDateTo = kNoUpperFileDate;
    }
  } else if (hours != 0) {
    // Beside a day limit the hours only lengthen it, whatever their sign: MaxAgeDays 7 with 12
    // hours gives a FileDateFrom of now - 7.5.
    const double days = std::fabs(hours) / 24;
    if (MaxAgeDays == kNoMaxAgeDays) {
      FileDateFrom = 0;
      FileDateTo = now - MinAgeDays - days;
    } else {
      FileDateFrom = now - MaxAgeDays - days;
      FileDateTo = kNoUpperFileDate;
    }
  } else {
    // kNoMaxAgeDays can arrive here together with a minimum age. It needs no special case: a
    // present-day date less 365000 days lies far below day 0 and so sets no practical lower limit.
    FileDateFrom = MaxAgeDays > 0 ? now - MaxAgeDays : 0;
    FileDateTo = MinAgeDays > 0 ? now - MinAgeDays : kNoUpperFileDate;
  }
}

double tSyncProfileBase::IntervalInDays() const {
  // The floating divisors keep the fractions: 1 day, 6 hours and 30 minutes give 1 + 6.5 / 24,
  // about 1.27.
  return IntervalDays + (IntervalHours + IntervalMinutes / 60.0 + IntervalSeconds / 3600.0) / 24;
}

bool tSyncProfileBase::IsDailyInterval() const {
  return LaunchMissedRuns && !Monthly && IntervalDays >= 1 && IntervalHours == 0 &&
         IntervalMinutes == 0 && IntervalSeconds == 0;
}

bool tSyncProfileBase::MissedRunDue(TDateTime time) const {
  if (!IsDailyInterval() || ModifiedStamp == 0) return false;
  // The random delay is turned from minutes into days, 1440 to the day, and widens the time a run
  // may take to come.
  double grace = IntervalDays + RandomDelayMinutes / 1440.0;
  double day = std::trunc(LastRun + grace);
  TDateTime fix = 0;
  // Days on which the window allows no run must not count as missed, so each one skipped extends
  // the grace by a day. With LastRun 100.5, a one-day interval, no delay, and days 101 and 102
  // barred, grace grows from 1 to 3.
  while (day < time && !WeekdayAllowed(TimeWindow, fix, day)) {
    day += 1;
    grace += 1;
  }
  // Whole days are compared, so the time of day plays no part. In the example above day 103 is not
  // yet late (3 > 3 fails) but day 104 is, provided the profile was last modified on day 101 or
  // earlier; a recent change holds the answer back.
  return std::trunc(time) - std::trunc(LastRun) > grace &&
         std::trunc(time) - std::trunc(ModifiedStamp) >= grace;
}

// The tests run in order and the first that applies decides, so moving one changes the outcome for
// times that meet several.
bool tSyncProfileBase::ShouldLaunch(bool full, TDateTime stored, TDateTime reference) {
  if (IsRealTime() && !full) return reference + kLaunchTolerance < stored;
  TDateTime fix = 0;
  if (stored < kFirstStoredTime) return true;
  // A time already reached, or at most ten seconds ahead, is stale. The exception is a daily
  // profile whose reference lies inside the window: it goes on to the tests below.
  if (stored <= reference + kLaunchTolerance &&
      (!InTimeWindow(TimeWindow, fix, true, reference) || !IsDailyInterval())) {
    return true;
  }
  if (MissedRunDue(stored) && reference + kLaunchTolerance < stored) return true;
  // The stored time precedes a run that has since been made, so it is out of date.
  if (stored < LastRun && LastRun < reference) return true;
  if (!InTimeWindow(TimeWindow, fix, true, stored)) return true;
  // Without alignment a future time inside the window is kept, however far ahead it lies.
  if (!AlignToSchedule) return false;
  // More than one interval ahead is too far: with a one-day interval and reference 100.0, a stored
  // 101.5 is recomputed and 100.5 is kept. The flag is set here and not cleared by later calls.
  if (reference + kLaunchTolerance + IntervalInDays() < stored) {
    TooFarAhead = true;
    return true;
  }
  return false;
}

}  // namespace profile
