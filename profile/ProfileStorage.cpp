// Profiles in the settings store: reading, saving, the run-state save and the comparison
// with the stored form, and the readers of a stored option value.
#include "profile/ProfileStorage.h"

#include <charconv>

#include "base/ByteEscapes.h"
#include "base/IniFiles.h"
#include "base/IniSafeText.h"
#include "base/PasswordScrambler.h"
#include "base/ProductTexts.h"
#include "base/SettingsStore.h"
#include "base/ShellServices.h"
#include "base/TextHelpers.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/CommandLine.h"
#include "platform/win/DateTime.h"
#include "platform/win/FileAttributes.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "profile/OptionColumns.h"
#include "profile/ProfileOptionValue.h"
#include "profile/ProgramLogs.h"
#include "profile/SyncProfileBase.h"

namespace profile {
namespace {

using platform::win::AnsiToWide;
using platform::win::WideToAnsi;

// These section and name strings are the addresses of values already stored. Changing one leaves
// the existing values unread, and the profiles then load as if those settings had never been
// saved.
constexpr char kProfilesSection[] = "Profiles";
constexpr char kMainSection[] = "Main";
constexpr std::u16string_view kDocumentsMarker = u"??MYDOCS??";
constexpr std::u16string_view kBaseFoldersTag = u"B:";
// Reports of runs before this day were kept elsewhere.
constexpr TDateTime kFirstStoredReportDay = 37750;

// Stamps and log lines both take their time from the main loop's clock, so the two can be compared
// with each other.
TDateTime Now() {
  return platform::forms::TheMainLoop().GetClock().Now();
}

// One kind of list value: its name prefix and its section.
struct ListValue {
  const char* prefix;
  const char* section;
};
constexpr ListValue kOptions{"opt_", kProfilesSection};
constexpr ListValue kBaseFolders{"bfs_", "BaseFolderItems"};
constexpr ListValue kFileMasks{"msk_", "FileMasks"};
constexpr ListValue kExcludeMasks{"xcl_", "ExcludeMasks"};
constexpr ListValue kReports{"rep_", "Reports"};
constexpr ListValue kMoveDeletedInto{"mvd_", "MoveDeletedFilesInto"};
constexpr ListValue kMoveDeletedIntoR{"mvr_", "MoveDeletedFilesIntoR"};
constexpr ListValue kExecuteBefore{"xbf_", "ExecuteBefore"};
constexpr ListValue kExecuteAfter{"xaf_", "ExecuteAfter"};
constexpr ListValue kIntermediateRight{"irp_", "IntermediateRightPath"};
constexpr ListValue kFolderMasks{"fms_", "FolderMasks"};
constexpr ListValue kVssWriters{"vss_", "VSSWriters"};
constexpr ListValue kRemoteRfl{"rfl_", "RemoteServiceOptions"};
constexpr ListValue kRemoteRfr{"rfr_", "RemoteServiceOptions"};
constexpr ListValue kRemoteLfl{"lfl_", "RemoteServiceOptions"};
constexpr ListValue kRemoteLfr{"lfr_", "RemoteServiceOptions"};
constexpr ListValue kRunAsUser{"rau_", "RunAsUser"};
constexpr ListValue kRunAsDomain{"rad_", "RunAsUser"};
constexpr ListValue kRunAsPassword{"rap_", "RunAsUser"};
constexpr ListValue kRestrictions{"rst_", "Restrictions"};
constexpr ListValue kDeviatingDatabase{"nfb_", "DeviatingDatabaseNames"};
constexpr ListValue kDatabaseLeft{"dbl_", "DBLeftBasePaths"};
constexpr ListValue kDatabaseRight{"dbr_", "DBRightBasePaths"};
constexpr ListValue kReplaceLeft{"replaceleft_", "CustomSettings"};
constexpr ListValue kReplaceRight{"replaceright_", "CustomSettings"};
constexpr ListValue kSideValue{"opx_", "MoreOptions"};

// The stored values of one profile, under its key name, in their stored forms.
class StoredProfile {
 public:
  explicit StoredProfile(AnsiString key) : key_(std::move(key)) {}
  const AnsiString& Key() const { return key_; }

  // Callers take an empty result to mean that no profile is stored under this key.
  AnsiString Options() const {
    return base::ReadSettingTraced(Name(kOptions), kOptions.section, false);
  }
  void WriteOptions(const AnsiString& value) const { Write(kOptions, value); }

  AnsiString Read(const ListValue& v) const {
    return base::ReadSettingTraced(Name(v), v.section, true);
  }
  void Write(const ListValue& v, const AnsiString& value) const {
    base::WriteSettingTraced(Name(v), value, v.section, true, false, 0, false);
  }
  WideString ReadText(const ListValue& v) const { return base::IniStringToWide(Read(v)); }
  void WriteText(const ListValue& v, std::u16string_view text) const {
    Write(v, base::WideToIniString(text, 0));
  }
  // The bytes pass through wide text in both directions, so they get the same ini-text encoding as
  // the other texts.
  AnsiString ReadBytes(const ListValue& v) const { return WideToAnsi(ReadText(v)); }
  void WriteBytes(const ListValue& v, std::string_view bytes) const {
    WriteText(v, AnsiToWide(bytes));
  }
  WideString ReadScrambled(const ListValue& v) const {
    return base::IniStringToWide(base::UnscrambleWithLength(Read(v)));
  }
  // The text is made ini-safe first and scrambled last, so reading must unscramble before it
  // decodes the ini text.
  void WriteScrambled(const ListValue& v, std::u16string_view text) const {
    Write(v, base::ScrambleWithLength(base::WideToIniString(text, 0), true));
  }
  AnsiString ReadVssWriters() const {
    return WideToAnsi(base::IniStringToWide(base::RemoveXMarkersA(Read(kVssWriters))));
  }
  // The markers go on after the ini-text encoding, which is why ReadVssWriters removes them before
  // decoding.
  void WriteVssWriters(std::string_view writers) const {
    Write(kVssWriters, base::AddXMarkersA(base::WideToIniString(AnsiToWide(writers), 0)));
  }
  // The value is widened as it stands, with no ini-text decoding, unlike ReadText.
  WideString ReadPlain(const ListValue& v) const {
    return AnsiToWide(base::ReadSetting(Name(v), v.section, true));
  }

 private:
  AnsiString Name(const ListValue& v) const { return v.prefix + key_; }

  AnsiString key_;
};

// Saving goes through this key. ReadFromReg also tries the unencoded name, so a profile found that
// way gets an entry under the encoded key at its next save, and that entry is found first from
// then on.
StoredProfile StoredUnderEncodedName(std::u16string_view profileName) {
  return StoredProfile(base::EncodeIniValueName(profileName));
}

// Base-folder items as stored: tagged, with the user's documents folder as a marker, so
// that the items follow the user to another machine.
WideString StoredBaseFolderItems(const WideString& items) {
  WideString text = items;
  const WideString documents = base::GetMyDocumentsFolder();
  // Without a known documents folder there is nothing to search for, so the items are stored with
  // their full paths.
  if (!documents.empty()) base::ReplaceAllExact(text, documents, kDocumentsMarker);
  return WideString(kBaseFoldersTag) + text;
}
WideString BaseFolderItemsOfStored(WideString text) {
  // Just one tag is taken off. Items that themselves begin with B: are stored with a second one in
  // front, so they survive the round trip. Text without the tag is accepted as it is.
  if (text.starts_with(kBaseFoldersTag)) text.erase(0, kBaseFoldersTag.size());
  base::ReplaceAllExact(text, kDocumentsMarker, base::GetMyDocumentsFolder());
  return text;
}

// The value without the columns a settings comparison leaves out.
AnsiString SettingsColumns(AnsiString value) {
  for (const OptionColumns& columns : RunStateColumns()) {
    // Columns count from 1. A value that ends before the range has nothing to remove there.
    if (columns.first > value.size()) continue;
    // A range of 3 to 5 erases three characters from index 2. Each erase moves the rest of the
    // value to the left, so the order of the ranges in RunStateColumns matters.
    value.erase(columns.first - 1, columns.last - columns.first + 1);
  }
  return value;
}

void TimerLogSchedule(std::u16string_view what, const tSyncProfileBase& profile) {
  if (!TimerLogging()) return;
  using platform::win::DateTimeToStr;
  TimerLogW(DateTimeToStr(Now()) + WideString(what) + profile.ProfileName + u", NextRun: " +
            DateTimeToStr(profile.NextRun) + u", NextFull: " + DateTimeToStr(profile.NextFullRun));
}

// The settings kept beside the option value, as "Name=1;Name=0;Name=250".
AnsiString SideValueText(tSyncProfileBase& profile) {
  AnsiString text;
  for (const OptionField& field : SideValueFields()) {
    if (!text.empty()) text += ';';
    text += AnsiString(field.name) + '=' +
            std::visit(
                [&](auto reach) -> std::string {
                  using T = std::remove_reference_t<decltype(reach(profile))>;
                  if constexpr (std::is_arithmetic_v<T>) {
                    return std::to_string(Int64(reach(profile)));
                  } else {
                    return {};
                  }
                },
                field.ref);
  }
  return text;
}

void SetSideValue(const OptionField& field, tSyncProfileBase& profile, std::string_view text) {
  std::visit(
      [&](auto reach) {
        using T = std::remove_reference_t<decltype(reach(profile))>;
        if constexpr (std::is_same_v<T, bool>) {
          // Just the exact text 1 switches a flag on; anything else, even 2 or true, switches it
          // off.
          reach(profile) = text == "1";
        } else if constexpr (std::is_arithmetic_v<T>) {
          Int64 number = 0;
          // When the text does not start with a number, or the number overflows, from_chars leaves
          // the initial 0 in place.
          std::from_chars(text.data(), text.data() + text.size(), number);
          // A number outside the field's limits becomes 0 and is not clamped: with limits 1 and
          // 100, the text 250 gives 0, not 100.
          reach(profile) = number < field.low || number > field.high ? T(0) : T(number);
        }
      },
      field.ref);
}

// Names the text does not hold are off (0); names this program does not know are passed over.
void ReadSideValueText(std::string_view text, tSyncProfileBase& profile) {
  // The reset comes first because the profile object may still hold values from an earlier read.
  // An empty text therefore switches the arithmetic fields off.
  for (const OptionField& field : SideValueFields()) SetSideValue(field, profile, "0");
  while (!text.empty()) {
    // For A=1;B=0 the first round cuts at 3 and drops four characters, leaving B=0. The last pair
    // has no semicolon, so both positions are limited to the text size to keep remove_prefix
    // within bounds.
    const std::size_t end = std::min(text.find(';'), text.size());
    const std::string_view pair = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    const std::size_t equals = pair.find('=');
    // A piece without an equals sign is skipped. If a name occurs twice, the later pair wins.
    if (equals == std::string_view::npos) continue;
    for (const OptionField& field : SideValueFields()) {
      if (pair.substr(0, equals) == field.name)
        SetSideValue(field, profile, pair.substr(equals + 1));
    }
  }
}

// The two flags must be brought up to date from the texts before this call, as SaveToReg and
// SaveRunState do. When either base path is set both are written, so that an emptied side replaces
// its old stored value.
void WriteDatabaseNames(const StoredProfile& stored, const tSyncProfileBase& profile) {
  if (profile.UseDeviatingDatabaseName) {
    stored.WriteText(kDeviatingDatabase, profile.DeviatingDatabaseName);
  }
  if (profile.HasDatabaseBasePaths) {
    stored.WriteText(kDatabaseLeft, profile.DatabaseLeftBasePath);
    stored.WriteText(kDatabaseRight, profile.DatabaseRightBasePath);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void tSyncProfileBase::RefreshSettingsFile() {
  const auto ini = base::KZUseIniRead.load();
  if (auto* memory = dynamic_cast<base::TKZMemIniFile*>(ini.get())) {
    memory->Modified = false;
    memory->LoadValues();
  }
}

void FlushSettingsIni(bool /*first*/, bool reRaise) {
  const auto ini = base::KZUseIni.load();
  auto* memory = dynamic_cast<base::TKZMemIniFile*>(ini.get());
  if (!memory) return;
  // Setting the archive attribute alone clears the others, among them read-only, which would make
  // the write fail.
  platform::win::SetFileAttributesW(memory->FileName(), platform::win::FILE_ATTRIBUTE_ARCHIVE);
  try {
    memory->UpdateFile();
  } catch (const platform::win::Exception& error) {
    // Without reRaise a failed write is only logged and the caller carries on. Exceptions of other
    // types pass through in either case.
    if (reRaise) throw;
    TimerLogW(u"Settings file not written: " + error.Message());
  }
}

// Returns false when no option value is stored under either name, or when Decode rejects it. In
// the second case the texts read before Decode have already been replaced in the object.
bool tSyncProfileBase::ReadFromReg(bool /*flag*/) {
  RefreshSettingsFile();
  StoredProfile stored = StoredUnderEncodedName(ProfileName);
  AnsiString options = stored.Options();
  if (options.empty()) {
    stored = StoredProfile(WideToAnsi(ProfileName));  // as older programs named it
    options = stored.Options();
  }
  if (options.empty()) return false;

  // Read first: old layouts fill empty masks from the option value.
  BaseFolderItems = BaseFolderItemsOfStored(stored.ReadText(kBaseFolders));
  FileMasks = stored.ReadText(kFileMasks);
  ExcludeMasks = stored.ReadText(kExcludeMasks);
  LastResult = platform::win::Utf8ToWide(stored.Read(kReports));
  if (!Decode(options)) return false;

  // The flags tested from here on must already hold the decoded values, so these reads cannot move
  // above Decode. Where a flag is off, the member keeps what it held before.
  if (MoveDeletedFiles) {
    MoveDeletedFilesInto = stored.ReadText(kMoveDeletedInto);
    MoveDeletedFilesIntoR = stored.ReadText(kMoveDeletedIntoR);
  }
  ExecuteBefore = stored.ReadText(kExecuteBefore);
  ExecuteAfter = stored.ReadText(kExecuteAfter);
  IntermediateRightPath = stored.ReadText(kIntermediateRight);
  if (UseFolderMasks) FolderMasks = stored.ReadText(kFolderMasks);
  if (UseVssWriters) VssWriters = stored.ReadVssWriters();
  if (UseRemoteServiceOptions) {
    RemoteServiceRfl = stored.ReadBytes(kRemoteRfl);
    RemoteServiceRfr = stored.ReadBytes(kRemoteRfr);
    RemoteServiceLfl = stored.ReadBytes(kRemoteLfl);
    RemoteServiceLfr = stored.ReadBytes(kRemoteLfr);
  }
  // A user already present in the object is kept along with its domain and password; the three are
  // read as a set or not at all.
  if (RunAsUserEnabled && RunAsUser.empty()) {
    RunAsUser = stored.ReadScrambled(kRunAsUser);
    RunAsDomain = stored.ReadScrambled(kRunAsDomain);
    RunAsPassword = stored.ReadScrambled(kRunAsPassword);
  }
  if (RestrictLeftToRight || RestrictRightToLeft) Restrictions = stored.ReadText(kRestrictions);
  ExpandPathMacros(LeftPath, LeftPathExpanded);
  ExpandPathMacros(RightPath, RightPathExpanded);
  if (UseDeviatingDatabaseName) DeviatingDatabaseName = stored.ReadText(kDeviatingDatabase);
  if (HasDatabaseBasePaths) {
    DatabaseLeftBasePath = stored.ReadText(kDatabaseLeft);
    DatabaseRightBasePath = stored.ReadText(kDatabaseRight);
  }
  ReplaceLeft = stored.ReadPlain(kReplaceLeft);
  ReplaceRight = stored.ReadPlain(kReplaceRight);
  // A profile with no such value yields an empty text, which puts these fields to 0.
  ReadSideValueText(stored.Read(kSideValue), *this);
  TimerLogSchedule(u" In ReadFromReg, got ", *this);
  return true;
}

void tSyncProfileBase::SaveToReg() {
  if (ProfileName.empty()) return;
  const StoredProfile stored = StoredUnderEncodedName(ProfileName);
  StampMachine(false);
  // The flags are derived from the texts before EncodeOptions runs, because ReadFromReg consults
  // them to decide which texts to read back. A database name made only of blanks counts as none.
  UseDeviatingDatabaseName = !base::TrimBlanksWide(DeviatingDatabaseName).empty();
  HasDatabaseBasePaths = !DatabaseLeftBasePath.empty() || !DatabaseRightBasePath.empty();
  // These two values belong to the whole store, not to one profile, so the last save decides them.
  base::WriteSetting("ProductName", base::ProductName(), kMainSection, true, false, 0, false);
  base::WriteSetting("MainEXEName",
                     WideToAnsi(platform::win::WindowsFormOf(platform::win::ParamStr(0))),
                     kMainSection, true, false, 0, false);
  RunAsUserEnabled = !RunAsUser.empty();

  AnsiString options = EncodeOptions(true);
  // The comparison reads the stored form, so it must come before the writes below. Only a real
  // change of settings gets a new modification stamp, and the options are then encoded again
  // because the first text was made with the old one.
  if (CompareStoredProfile(options, stored.Key())) {
    ModifiedStamp = Now();
    options = EncodeOptions(true);
  }
  // The log takes its figures from the encoded text, not from the members, and so shows what is
  // really about to be stored.
  if (TimerLogging()) {
    TimerLogW(platform::win::DateTimeToStr(Now()) + u" Saving Profile " + ProfileName +
              u", ScheduledNormally=" + (IsTimerOnInOptionString(options) ? u"1" : u"0") +
              u", next=" + platform::win::DateTimeToStr(NextRunFromOptionString(options)));
  }
  stored.WriteOptions(options);

  stored.WriteText(kBaseFolders, StoredBaseFolderItems(BaseFolderItems));
  stored.WriteText(kFileMasks, FileMasks);
  stored.WriteText(kExcludeMasks, ExcludeMasks);
  // The result text is stored as UTF-8 without the ini-text encoding; ReadFromReg and
  // StoredReports both rely on that.
  stored.Write(kReports, platform::win::WideToUtf8(LastResult));
  if (MoveDeletedFiles && !MoveDeletedFilesInto.empty()) {
    stored.WriteText(kMoveDeletedInto, MoveDeletedFilesInto);
  }
  if (MoveDeletedFiles && !MoveDeletedFilesIntoR.empty()) {
    stored.WriteText(kMoveDeletedIntoR, MoveDeletedFilesIntoR);
  }
  stored.WriteText(kExecuteBefore, ExecuteBefore);
  stored.WriteText(kExecuteAfter, ExecuteAfter);
  stored.WriteText(kIntermediateRight, IntermediateRightPath);
  // Masks are stored even while their flag is off, so switching the flag off does not lose them.
  if (!FolderMasks.empty()) stored.WriteText(kFolderMasks, FolderMasks);
  // With the flag on, an empty list is written as well, so that clearing the list replaces the
  // stored one.
  if (!VssWriters.empty() || UseVssWriters) stored.WriteVssWriters(VssWriters);
  if (!RemoteServiceRfl.empty() || !RemoteServiceRfr.empty() || UseRemoteServiceOptions) {
    stored.WriteBytes(kRemoteRfl, RemoteServiceRfl);
    stored.WriteBytes(kRemoteRfr, RemoteServiceRfr);
    stored.WriteBytes(kRemoteLfl, RemoteServiceLfl);
    stored.WriteBytes(kRemoteLfr, RemoteServiceLfr);
  }
  if (!RunAsUser.empty()) {
    stored.WriteScrambled(kRunAsUser, RunAsUser);
    stored.WriteScrambled(kRunAsDomain, RunAsDomain);
    stored.WriteScrambled(kRunAsPassword, RunAsPassword);
  }
  if (!Restrictions.empty()) stored.WriteText(kRestrictions, Restrictions);
  WriteDatabaseNames(stored, *this);
  stored.Write(kSideValue, SideValueText(*this));
  TimerLogSchedule(u" In SaveToReg, wrote ", *this);
  FlushSettingsIni(true, false);
}

// Writes the option value, and the database names if restoreRunState is set, but none of the other
// list values. With reRead the stored options become the base, and the chosen groups of members
// are put back over them, so settings saved elsewhere in the meantime survive. Without reRead the
// members are written as they are.
bool tSyncProfileBase::SaveRunState(bool restoreLocalFlags, bool restoreRunState, bool keepNextRuns,
                                    bool reRead, bool write) {
  if (ProfileName.empty()) return false;
  const StoredProfile stored = StoredUnderEncodedName(ProfileName);
  RefreshSettingsFile();
  if (reRead) {
    // Decode overwrites the members, so those that may have to be put back are copied first.
    const bool option1059Bit6 = EngineOption1059Bit6;
    const TDateTime nextRun = NextRun, nextFullRun = NextFullRun, lastRun = LastRun;
    const BYTE value1083 = EngineValue1083, value1084 = EngineValue1084;
    const TDateTime runStateTime = RunStateTime;
    const int value1177 = EngineValue1177;
    const bool option1334 = EngineOption1334, option1335 = EngineOption1335;
    const bool option1336 = EngineOption1336, option1337 = EngineOption1337;
    const bool option1699 = EngineOption1699;
    const AnsiString options = stored.Options();
    // A profile no longer in the store is not created again by a run-state save. The members are
    // still unchanged here.
    if (options.empty()) return false;
    Decode(options);
    if (restoreRunState) {
      StampMachine(false);
      EngineOption1059Bit6 = option1059Bit6;
      EngineValue1083 = value1083;
      EngineValue1084 = value1084;
      LastRun = lastRun;
      RunStateTime = runStateTime;
      EngineValue1177 = value1177;
    }
    // The next run times are restored separately from the rest of the run state, so a caller can
    // keep its run results and still take over a schedule that was changed in the store.
    if (keepNextRuns) {
      NextRun = nextRun;
      NextFullRun = nextFullRun;
    }
    if (restoreLocalFlags) {
      EngineOption1334 = option1334;
      EngineOption1335 = option1335;
      EngineOption1336 = option1336;
      EngineOption1337 = option1337;
      EngineOption1699 = option1699;
    }
  }
  if (write) {
    HasDatabaseBasePaths = !DatabaseLeftBasePath.empty() || !DatabaseRightBasePath.empty();
    UseDeviatingDatabaseName = !base::TrimBlanksWide(DeviatingDatabaseName).empty();
    stored.WriteOptions(EncodeOptions(true));
    if (restoreRunState) WriteDatabaseNames(stored, *this);
    FlushSettingsIni(true, false);
  }
  return true;
}

// Returns true when the settings differ from the stored ones. The key name must already be
// encoded, because it is used as it stands. Texts behind a switched-off flag are not compared,
// since ReadFromReg would not read them either.
bool tSyncProfileBase::CompareStoredProfile(const AnsiString& newValue, const AnsiString& keyName,
                                            bool* newer) {
  const StoredProfile stored(keyName);
  const AnsiString storedValue = stored.Options();
  // The answer is filled in before the first early return. A missing stamp on either side counts
  // as newer, while equal stamps do not.
  if (newer) {
    const auto newStamp = ModifiedStampOfOptionValue(newValue);
    const auto storedStamp = ModifiedStampOfOptionValue(storedValue);
    *newer = !newStamp || !storedStamp || *newStamp > *storedStamp;
  }
  if (SettingsColumns(newValue) != SettingsColumns(storedValue)) return true;

  const auto differs = [&stored](const ListValue& v, std::u16string_view field) {
    return stored.ReadText(v) != field;
  };
  if (differs(kFileMasks, FileMasks) || differs(kExcludeMasks, ExcludeMasks)) return true;
  if (stored.Read(kSideValue) != SideValueText(*this)) return true;
  if (MoveDeletedFiles && (differs(kMoveDeletedInto, MoveDeletedFilesInto) ||
                           differs(kMoveDeletedIntoR, MoveDeletedFilesIntoR))) {
    return true;
  }
  if (UseFolderMasks && differs(kFolderMasks, FolderMasks)) return true;
  if (UseVssWriters && stored.ReadVssWriters() != VssWriters) return true;
  if (UseRemoteServiceOptions && (stored.ReadBytes(kRemoteRfl) != RemoteServiceRfl ||
                                  stored.ReadBytes(kRemoteRfr) != RemoteServiceRfr ||
                                  stored.ReadBytes(kRemoteLfl) != RemoteServiceLfl ||
                                  stored.ReadBytes(kRemoteLfr) != RemoteServiceLfr)) {
    return true;
  }
  if (!RunAsUser.empty() && (stored.ReadScrambled(kRunAsUser) != RunAsUser ||
                             stored.ReadScrambled(kRunAsDomain) != RunAsDomain ||
                             stored.ReadScrambled(kRunAsPassword) != RunAsPassword)) {
    return true;
  }
  if ((RestrictLeftToRight || RestrictRightToLeft) && differs(kRestrictions, Restrictions)) {
    return true;
  }
  return differs(kBaseFolders, StoredBaseFolderItems(BaseFolderItems));
}

// ---------------------------------------------------------------------------------------------

namespace {

// The byte of a column; nothing when the value ends before it.
std::optional<int> ColumnCode(std::string_view value, std::size_t column) {
  if (value.size() < column) return std::nullopt;
  return BYTE(value[column - 1]);
}

bool CodeIs(std::optional<int> code, char c) {
  return code && *code == BYTE(c);
}

// The column of the run upon log-off and shutdown.
std::size_t RunUponColumn() {
  static const std::size_t column = OptionColumnOf("RunUponLogOff");
  return column;
}

// A missing column reads as a bit that is not set.
bool CodeBit(std::optional<int> code, int bit) {
  return code && ((*code >> bit) & 1) != 0;
}

}  // namespace

TDateTime LastRunFromOptionString(std::string_view value) {
  return LastRunOfOptionValue(value);
}

TDateTime NextRunFromOptionString(std::string_view value) {
  return NextRunOfOptionValue(value);
}

// A value too short to hold the column counts as timer off.
bool IsTimerOnInOptionString(std::string_view value) {
  static const std::size_t timerOn = OptionColumnOf("TimerOn");
  return value.size() >= timerOn && base::JNToBool(value.substr(timerOn - 1, 1));
}

bool IsScheduledInOptionString(std::string_view value) {
  if (IsTimerOnInOptionString(value)) return true;
  const auto logOff = ColumnCode(value, RunUponColumn());
  if (CodeIs(logOff, 'J')) return true;
  // The letters must be ruled out before the bits are read. N is 0x4E, whose bit 1 is set, so
  // without this test a plain no would count as scheduled.
  if (!CodeIs(logOff, 'N') && (CodeBit(logOff, 0) || CodeBit(logOff, 1))) return true;
  static const std::size_t monitor = OptionColumnOf("MonitorFolders");
  const auto realTime = ColumnCode(value, monitor);
  // Format characters compare in ASCII order, where 9 comes before the colon, then the question
  // mark, then A. The bits of this column count only from format ? onwards.
  return OptionFormatChar(value) >= '?' && (CodeBit(realTime, 0) || CodeBit(realTime, 1));
}

bool StoredEngineOption1070Bit2(std::string_view value) {
  static const std::size_t moves = OptionColumnOf("EngineOption1070Bit2");
  return OptionFormatChar(value) >= 'A' && CodeBit(ColumnCode(value, moves), 2);
}

bool RunsUponLogOffInOptionString(std::string_view value) {
  // This option overrides the log-off and shutdown bits, so both readers test it first.
  if (StoredEngineOption1070Bit2(value)) return false;
  const auto code = ColumnCode(value, RunUponColumn());
  // Formats up to 9 may hold a letter here. J is 0x4A with bit 0 clear, so read as bits it would
  // wrongly mean no. Later formats go straight to the bit: 1 is 0x31 and gives true, 2 is 0x32 and
  // gives false.
  if (OptionFormatChar(value) <= '9') {
    if (CodeIs(code, 'J')) return true;
    if (CodeIs(code, 'N')) return false;
  }
  return CodeBit(code, 0);
}

bool RunsUponShutdownInOptionString(std::string_view value) {
  // Older formats have no shutdown setting to read: J and N both have bit 1 set, so either letter
  // would pass for a yes.
  if (StoredEngineOption1070Bit2(value) || OptionFormatChar(value) < ':') return false;
  return CodeBit(ColumnCode(value, RunUponColumn()), 1);
}

WideString StoredReports(std::string_view value, std::u16string_view profileName) {
  // A last run on or before that day gives an empty text without touching the store.
  if (LastRunFromOptionString(value) <= kFirstStoredReportDay) return {};
  return platform::win::Utf8ToWide(StoredUnderEncodedName(profileName).Read(kReports));
}

}  // namespace profile
