// The stored options as the profile tool names, shows and takes them: each field of the
// column table by its name, its value as text and the values it takes.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <type_traits>

#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "platform/win/DateTime.h"
#include "platform/win/Exception.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "profile/OptionColumns.h"

namespace profile {
namespace {

using platform::win::TDateTime;

template <class T>
T& Get(const OptionField& field, tSyncProfileBase& p) {
  return std::get<FieldAccess<T>>(field.ref)(p);
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::optional<Int64> ParseWhole(std::string_view text) {
  Int64 value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
  return value;
}

std::optional<double> ParseDecimal(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value)) {
    return {};
  }
  return value;
}

std::string DecimalText(double value) {
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// HH:MM, with :SS when the seconds are not 0.
std::string ClockText(const platform::win::DateTimeParts& parts) {
  char text[16];
  if (parts.second == 0) {
    std::snprintf(text, sizeof text, "%02d:%02d", parts.hour, parts.minute);
  } else {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", parts.hour, parts.minute, parts.second);
  }
  return text;
}

// The parts of the time to the nearest second, as the texts show it.
std::optional<platform::win::DateTimeParts> PartsOf(TDateTime value) {
  try {
    return platform::win::DecodeDateTime(std::round(value * 86400) / 86400);
  } catch (const platform::win::Exception&) {
    return {};
  }
}

std::string DateTimeText(TDateTime value) {
  const auto parts = PartsOf(value);
  if (!parts) return DecimalText(value);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", parts->year, parts->month,
                parts->day, parts->hour, parts->minute, parts->second);
  return text;
}

std::string TimeOfDayText(TDateTime value) {
  const auto parts = PartsOf(value - std::floor(value));
  return parts ? ClockText(*parts) : DecimalText(value);
}

// HH:MM or HH:MM:SS as a fraction of a day.
std::optional<TDateTime> ParseClock(std::string_view text) {
  int hour = 0, minute = 0, second = 0;
  char tail = 0;
  const std::string copy(text);
  const int read = std::sscanf(copy.c_str(), "%2d:%2d:%2d%c", &hour, &minute, &second, &tail);
  TDateTime time = 0;
  if ((read != 2 && read != 3) || !platform::win::TryEncodeTime(hour, minute, second, 0, time)) {
    return {};
  }
  if (read == 2 && copy.find(':', copy.find(':') + 1) != std::string::npos) return {};
  return time;
}

// YYYY-MM-DD, with a clock after a blank, or a day number.
std::optional<TDateTime> ParseDateTime(std::string_view text) {
  if (const auto days = ParseDecimal(text)) return days;
  int year = 0, month = 0, day = 0;
  int consumed = 0;
  const std::string copy(text);
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &consumed) != 3) return {};
  TDateTime date = 0;
  if (!platform::win::TryEncodeDate(year, month, day, date)) return {};
  const std::string_view rest = text.substr(std::size_t(consumed));
  if (rest.empty()) return date;
  if (rest.front() != ' ') return {};
  const auto clock = ParseClock(rest.substr(1));
  if (!clock) return {};
  return date + *clock;
}

constexpr const char* kNotUsed = "not used by this program; kept for the stored record";
constexpr const char* kRunStateNotUsed =
    "not used by this program; kept for the stored record with the results of runs";
constexpr const char* kLocalFlagNotUsed =
    "not used by this program; kept for the stored record through the save of a run's results";

// The stored options this program does not read; the record keeps them as they were stored.
const std::set<std::string_view>& NotUsedOptions() {
  static const std::set<std::string_view> names = {
      "EngineOption1058",     "EngineOption1059Bit0", "EngineOption1059Bit1",
      "EngineOption1061Bit0", "EngineOption1061Bit1", "EngineOption1061Bit2",
      "EngineOption1061Bit3", "EngineOption1061Bit4", "EngineOption1070Bit3",
      "EngineOption1070Bit4", "EngineOption1070Bit6", "EngineOption1073",
      "EngineOption1082",     "EngineOption1085",     "EngineOption1086Bit6",
      "EngineOption1087Bit0", "EngineOption1087Bit1", "EngineOption1087Bit2",
      "EngineOption1087Bit6", "EngineOption1108",     "EngineOption1109",
      "EngineOption1110",     "EngineOption1111",     "EngineOption1117",
      "EngineOption1118",     "EngineOption1175Bit0", "EngineOption1175Bit3",
      "EngineOption1175Bit5", "EngineOption1175Bit6", "EngineOption1179Bit0",
      "EngineOption1179Bit1", "EngineOption1179Bit2", "EngineOption1179Bit3",
      "EngineOption1179Bit4", "EngineOption1179Bit5", "EngineOption1179Bit6",
      "EngineOption1184Bit6", "EngineOption1254",     "EngineOption1255",
      "EngineOption1256Bit3", "EngineOption1256Bit4", "EngineOption1256Bit6",
      "EngineOption1260",     "EngineOption1261",     "EngineOption1271Bit0",
      "EngineOption1271Bit1", "EngineOption1271Bit2", "EngineOption1271Bit3",
      "EngineOption1271Bit6", "EngineOption1286",     "EngineOption1325Bit3",
      "EngineOption1325Bit4", "EngineOption1325Bit5", "EngineOption1326",
      "EngineOption1327Bit1", "EngineOption1327Bit3", "EngineOption1327Bit6",
      "EngineOption1328",     "EngineOption1329Bit0", "EngineOption1329Bit1",
      "EngineOption1329Bit3", "EngineOption1329Bit5", "EngineOption1330",
      "EngineOption1331",     "EngineOption1332Bit1", "EngineOption1332Bit2",
      "EngineOption1332Bit3", "EngineOption1359",     "EngineOption1360Bit6",
      "EngineOption1362",     "EngineOption1364",     "EngineOption1365",
      "EngineOption1366",     "EngineOption1367",     "EngineOption1368",
      "EngineOption1369",     "EngineOption1371",     "EngineOption1372Bit1",
      "EngineOption1372Bit2", "EngineOption1372Bit3", "EngineOption1372Bit4",
      "EngineOption1373",     "EngineOption1374Bit3", "EngineOption1374Bit4",
      "EngineOption1374Bit5", "EngineOption1374Bit6", "EngineOption1375",
      "EngineOption1377",     "EngineOption1388Bit0", "EngineOption1388Bit1",
      "EngineOption1388Bit2", "EngineOption1388Bit3", "EngineOption1400Bit1",
      "EngineOption1400Bit4", "EngineOption1654",     "EngineOption1665",
      "EngineOption1666",     "EngineOption1667",     "EngineOption1698",
      "EngineOption1700",     "EngineOption1701",     "EngineOption1736",
      "EngineOption1753",     "EngineOption1754",     "EngineOption1790Bit0",
      "EngineOption1790Bit1", "EngineOption1858",     "EngineOption2044",
      "EngineOption2045",     "EngineOption709",      "EngineOption710",
      "EngineOption711",      "EngineOption713",      "EngineOption714",
      "EngineText1119",       "EngineText1401",       "EngineValue1033",
      "EngineValue1062",      "EngineValue1078",      "EngineValue1081",
      "EngineValue1086",      "EngineValue1113",      "EngineValue1176",
      "EngineValue1180",      "EngineValue1184A",     "EngineValue1184B",
      "EngineValue1185",      "EngineValue1209",      "EngineValue1210",
      "EngineValue1257",      "EngineValue1258",      "EngineValue1272",
      "EngineValue1287",      "EngineValue1300",      "EngineValue1338",
      "EngineValue1340",      "EngineValue1360",      "EngineValue1370",
      "EngineValue1374",      "EngineValue1378",      "EngineValue1383",
      "EngineValue1655",      "EngineValue1664",      "EngineValue1768",
      "EngineValue1773",
  };
  return names;
}

// The meanings of the options both sides have: "{side}" stands for "left" or "right" and
// "{Side}" for "Left" or "Right".
constexpr std::pair<std::string_view, std::string_view> kSideMeanings[] = {
    {"Ftp.TransportMethod",
     "the protocol of a {side} URL: 0 FTP (the default client), 1 FTP (a second client), 2 FTP "
     "(the client the profile tool stores: MFMT times, client certificates, MODE Z), 3 SFTP, 4 "
     "WebDAV, 6 S3, 7 HTTP (read only); any other number the default FTP client"},
    {"Ftp.Port", "the {side} server's port"},
    {"Ftp.ListingMode",
     "the {side} FTP server's listing command: 0 \"LIST\", 1 \"LIST -al\", 2 \"LIST -alR\" "
     "(recursive, with RecursiveListingsAllowed), 3 \"LS -al\", 4 \"LS -alR\", 5 the setting "
     "\"FTPCommand\""},
    {"Ftp.OptionBits",
     "the {side} server side's flags, added up: 1 names in UTF-8, 2 no size check after "
     "transfers, 4 no pass phrase for the client certificate, 8 WebDAV display names, 16 name "
     "replacements, 32 \":\" replaced, 64 \"HOST\" before the FTP log-on, 256 custom "
     "replacement pairs, 512 FTP transfers compressed with MODE Z (method 2, where the server "
     "offers it)"},
    {"Ftp.TlsMode",
     "TLS of the {side} server: 0 no TLS, 1 implicit TLS (from the connection's first byte), 2 "
     "explicit TLS (asked for after the greeting); on S3 above 0 HTTPS"},
    {"Ftp.SslMethod",
     "the SSL version the {side} FTP side asks for: 0 SSLv2, 1 SSLv2/3, 2 SSLv3, 3 TLSv1; only "
     "logged, since TLS 1.2 or newer is always used"},
    {"Ftp.AuthCommand",
     "the {side} FTP side's command for explicit TLS: 0 automatic, 1 \"AUTH TLS\", 2 \"AUTH "
     "SSL\", 3 \"AUTH TLS-C\", 4 \"AUTH TLS-P\""},
    {"Ftp.Passive", "FTP data connections to the {side} server are passive"},
    {"Ftp.AsciiTransfer",
     "FTP transfers to and from the {side} server use the ASCII type instead of binary; on S3 "
     "uploads are made publicly readable"},
    {"Ftp.RenameSupported", "the {side} server can rename and move files and folders"},
    {"Ftp.LeadingSlash",
     "the folder of a {side} URL is an absolute server path rather than one below the folder "
     "the log-on starts in"},
    {"Ftp.TimeSettingMode",
     "how file times are set on the {side} server: FTP 0 only where it says it takes them, 1 "
     "whenever it takes them at all; WebDAV 2 a \"Last-Modified\" header with each upload, 4 "
     "the \"X-Websafe-\" headers"},
    {"Ftp.TimeOffsetHours", "hours added to the file times the {side} server lists"},
    {"Ftp.SftpAuthTypes",
     "the {side} side's log-on, added up: SFTP 2 key pair, 4 password, 16 "
     "keyboard-interactive; HTTP and WebDAV above 0 basic authentication"},
    {"Ftp.ProxyType",
     "the {side} side's proxy: 0 none; FTP 1 \"USER user@host\", 2 \"SITE\", 3 \"OPEN\", 4 "
     "USER and PASS combined, 5 transparent; SFTP, HTTP, WebDAV and S3 above 0 an HTTP proxy"},
    {"Ftp.ProxyHost", "the {side} side's proxy host (with {Side}Ftp.ProxyType above 0)"},
    {"Ftp.ProxyPort", "the {side} side's proxy port"},
    {"Net.SharePath", "the network share connected for the {side} side (with {Side}Net.Use)"},
    {"Net.ConnectOptionA",
     "a connection option of the {side} network log-on; not used by this program; kept for "
     "the stored record"},
    {"Net.ConnectOptionB",
     "a further connection option of the {side} network log-on; not used by this program; "
     "kept for the stored record"},
};

std::string Replaced(std::string text, std::string_view token, std::string_view by) {
  for (std::size_t at = text.find(token); at != std::string::npos;
       at = text.find(token, at + by.size())) {
    text.replace(at, token.size(), by);
  }
  return text;
}

// The meaning of an option both sides have; nothing for another name.
std::optional<std::string> SideMeaning(std::string_view name) {
  for (const std::string_view side : {"Left", "Right"}) {
    if (!name.starts_with(side)) continue;
    for (const auto& [suffix, meaning] : kSideMeanings) {
      if (name.substr(side.size()) != suffix) continue;
      const std::string lower = Lower(side);
      return Replaced(Replaced(std::string(meaning), "{side}", lower), "{Side}", side);
    }
  }
  return std::nullopt;
}

// One line for the fields whose names do not tell enough.
const std::map<std::string_view, const char*>& Meanings() {
  static const std::map<std::string_view, const char*> meanings = {
      {"LeftPath", "the left side's folder or URL"},
      {"LeftNet.Use", "the left side is reached through a network log-on"},
      {"RightNet.Use", "the right side is reached through a network log-on"},
      {"LeftNet.UserName", "the left network log-on's user (kept while LeftNet.Use is yes)"},
      {"RightNet.UserName", "the right network log-on's user (kept while RightNet.Use is yes)"},
      {"LeftNet.Password", "the left network log-on's password (kept while LeftNet.Use is yes)"},
      {"RightNet.Password", "the right network log-on's password (kept while RightNet.Use is yes)"},
      {"LeftFtp.ProxyUser", "the left side's proxy user (kept while LeftNet.Use is no)"},
      {"RightFtp.ProxyUser", "the right side's proxy user (kept while RightNet.Use is no)"},
      {"LeftFtp.ProxyPassword", "the left side's proxy password (kept while LeftNet.Use is no)"},
      {"RightFtp.ProxyPassword", "the right side's proxy password (kept while RightNet.Use is no)"},
      {"RecursiveListingsAllowed",
       "a server side may be listed recursively in one listing (with ListingMode 2 or 4; no: "
       "mode 2 lists as 1 and mode 4 as 3)"},
      {"EngineOption1329Bit2",
       "not used by this program; kept for the stored record while UseFileAgeFilter is yes"},
      {"ZipPackagesK",
       "a second kind of ZIP packages; not used by this program; kept for the stored record "
       "while UseZipPackages is yes"},
      {"ZipMaxFiles", "most files in one ZIP package (0: no limit)"},
      {"ZipMaxFileSize",
       "bytes: larger files are copied as they are rather than packed (0: no limit)"},
      {"ZipVolumeSize",
       "bytes: a ZIP package is completed at this size, and above 1024 bytes split into volumes "
       "of it (\".z01\", \".z02\" ... and the \".zip\" last; 0: no limit)"},
      {"ZipSinglePackage",
       "one ZIP package of a fixed name in the right folder, updated in place with newer files"},
      {"ZipRenewPackage", "an existing package of that name is replaced by the run's first one"},
      {"ZipNameFromProfile", "ZIP packages are named after the profile, not \"Backup <number>\""},
      {"PackageTransferMode",
       "ZIP packages go to the right side's folder \"Incoming PendrelSync Packages\" for a "
       "program there to unpack"},
      {"UnpackZipFiles", "ZIP files that arrive on a side are unpacked there"},
      {"LeftListingRemote",
       "the left side is listed by \"pendrelsync --remote-service\" running beside its files"},
      {"RightListingRemote",
       "the right side is listed by \"pendrelsync --remote-service\" running beside its files"},
      {"RemoteChecksums",
       "with PartialFileUpdating, the right-side files' slice checksums come from \"pendrelsync "
       "--remote-service\" running beside them"},
      {"UseDeviatingDatabaseName", "the database has a name of its own (follows the name)"},
      {"HasDatabaseBasePaths", "the database keeps base paths of its own (follows them)"},
      {"RightPath", "the right side's folder or URL"},
      {"PartialFileUpdating",
       "a changed file is updated by writing only its changed slices (needs the database or "
       "RemoteChecksums)"},
      {"CopyLeftToRight", "new and changed files are copied from left to right"},
      {"CopyRightToLeft", "new and changed files are copied from right to left"},
      {"ExactMirror",
       "the destination is made an exact mirror: what the source lacks is deleted (in an "
       "unattended run only with AllowDeletions=yes)"},
      {"AllowDeletions",
       "an unattended run (every \"/RUN=\" and timed run) deletes what the profile deletes (no: "
       "each deletion is left undone as a missing confirmation, and the run fails)"},
      {"AllowOverwriteReadOnly",
       "an unattended run overwrites a read-only destination (no: the file is not copied, and "
       "the run fails)"},
      {"AllowOverwriteLarger",
       "an unattended run overwrites a destination larger than its source, as when a file "
       "became smaller (no: \"Larger file is not being overwritten\", and the run fails)"},
      {"DetectMoves", "files moved on one side are moved on the other instead of copied anew"},
      {"DetectRenames", "files renamed on one side are renamed on the other"},
      {"UseQuellin", "the change-tracking database is kept: changes and deletions are told apart"},
      {"DetectUnchangedLeft",
       "with UseQuellin, a left file unchanged since the last run follows the right side; the "
       "time a server keeps for an upload to the left is read back for the database"},
      {"DetectUnchangedRight",
       "with UseQuellin, a right file unchanged since the last run follows the left side; the "
       "time a server keeps for an upload to the right is read back for the database"},
      {"KeepIncompleteFiles",
       "an interrupted transfer to or from a server keeps its partial file, which the next copy "
       "resumes"},
      {"CompareFolderTimes",
       "differing folder times are carried over in a one-way profile, and the folders a run "
       "changed get their source folders' times again"},
      {"PrecheckCopyability",
       "\"Copy Only If All Files Copyable\": before copying, every source is read and every "
       "destination written as a test; one that fails stops the run before anything is copied"},
      {"VerifyAfterRun",
       "after the run both sides are listed again and the files that differ are reported"},
      {"RealTimeSkipTempFiles",
       "a real-time run leaves out hidden files and the temporary files of editors (the Main "
       "setting \"TemporaryFileMasks\" names them)"},
      {"QuellinMode",
       "what the database does with a file deleted on one side: 0 the other side keeps it, 1 "
       "and 4 it is deleted there too after a check (1 only with MoveDeletedFiles and folders "
       "for both sides), 2 reads as 1; other values leave the planned action"},
      {"KeepBackupVersions", "older versions of replaced and deleted files are kept"},
      {"FilenameMangling", "versions are kept under names with a version tag"},
      {"MoveDeletedFiles", "deleted files are moved into a folder instead of deleted"},
      {"UseFolderMasks", "folders are selected by FolderMasks"},
      {"FileMasks", "the files included, as masks separated by \";\" (empty: all)"},
      {"ExcludeMasks", "the files and folders left out, as masks separated by \";\""},
      {"FolderMasks", "the folders included, as masks (read while UseFolderMasks is yes)"},
      {"UseSubfolderSelection", "only the selected subfolders are synchronised"},
      {"UseFileAgeFilter", "files are filtered by their age or date"},
      {"MaxAgeDays",
       "with UseFileAgeFilter, files older than this many days are left out (365000: no limit)"},
      {"MinAgeDays",
       "with UseFileAgeFilter, files younger than this many days are left out (0: no limit)"},
      {"AgeLimitHours", "hours: positive a minimum age, negative a maximum age (0: none)"},
      {"FileDateFrom", "files last written before this date are left out"},
      {"FileDateTo", "files last written after this date are left out"},
      {"IgnoreOneSidedFiles", "files that exist on one side only are left alone"},
      {"IgnoreTwoSidedFiles", "files that exist on both sides are left alone"},
      {"BinaryComparison", "files are compared by content, not only by size and time"},
      {"UseTimeTolerance", "times that differ by at most TimeToleranceSeconds count as equal"},
      {"TimeToleranceSeconds", "seconds two file times may differ and still count as equal"},
      {"IgnoreHourOffsets", "times that differ by whole hours up to MaxHourOffset count as equal"},
      {"MaxHourOffset", "the largest whole-hour offset IgnoreHourOffsets forgives"},
      {"FlatRightSide", "all files are copied into the right base folder, without subfolders"},
      {"CreateNewFolderEachTime", "each run copies into a new folder"},
      {"MoveFilesMode",
       "0: copy; 1 to 4: move files instead of copying them (from 2 on, a file equal on both "
       "sides is moved too)"},
      {"CopierCount", "how many files are copied at once (1 to 100)"},
      {"TimerOn", "the profile runs on its schedule"},
      {"NextRun", "when the scheduled profile runs next"},
      {"NextFullRun", "when the next full run is due"},
      {"ScheduleTime", "the time the schedule counts from"},
      {"IntervalDays", "days between scheduled runs"},
      {"IntervalHours", "hours between scheduled runs"},
      {"IntervalMinutes", "minutes between scheduled runs"},
      {"IntervalSeconds", "seconds between scheduled runs (0 to 59)"},
      {"IntervalFromRunEnd", "the interval counts from the end of the last run"},
      {"RandomDelayMinutes", "up to this many minutes are added to each scheduled time"},
      {"LaunchMissedRuns", "a scheduled run that was missed runs at the next start"},
      {"Monthly", "the schedule repeats monthly"},
      {"AlignToSchedule", "scheduled times keep to the schedule's grid"},
      {"AdditionalTimes[0]", "an additional daily run time"},
      {"AdditionalTimes[1]", "an additional daily run time"},
      {"AdditionalTimes[2]", "an additional daily run time"},
      {"AdditionalTimes[3]", "an additional daily run time"},
      {"TimeWindow.WindowOn", "scheduled runs start only within the time window"},
      {"TimeWindow.WindowStart", "the time window's start"},
      {"TimeWindow.WindowEnd", "the time window's end"},
      {"TimeWindow.StopOutsideWindow", "a run stops when it leaves the time window"},
      {"TimeWindow.WindowWorkdaysOnly", "the time window applies Monday to Friday only"},
      {"TimeWindow.Weekdays", "days the profile runs on: bit 0 Monday .. bit 6 Sunday (127 all)"},
      {"MonitorFolders", "the profile runs when files change in its folders"},
      {"MonitorAvailability", "the profile runs when its folders become available"},
      {"RunUponLogOff",
       "the profile runs when the user logs off (the session's end reaches the scheduler as "
       "SIGTERM or SIGHUP)"},
      {"RunUponShutdown",
       "the profile runs at log-on: a scheduler started with \"/STARTUP\" runs it first (the "
       "stored bit of a log-on run, whatever the name says)"},
      {"LastRun", "when the profile last ran (run state)"},
      {"RunStateTime", "when the run state was last stored (run state)"},
      {"ModifiedStamp", "when the settings were last changed (run state)"},
      {"MachineName", "the machine that stored the profile"},
      {"VolumeSerial", "the serial number of the volume that stored the profile"},
      {"ObeySpeedLimit", "copying keeps to SpeedLimit"},
      {"SpeedLimit", "the copy speed limit in MB per second"},
      {"EncryptionMode",
       "0 none, 1 file encryption with 3DES, 2 file encryption with AES, 3 ZIP password, 4, 5, "
       "6 ZIP AES with 128, 192, 256 bits"},
      {"EncryptionPassword", "the encryption or ZIP password"},
      {"UseZipPackages", "files are copied into ZIP packages"},
      {"ZipCompression", "files are compressed into ZIP files"},
      {"RestrictLeftToRight",
       "files that match the stored Restrictions masks are not copied from left to right; not "
       "used by this program, which keeps it and the masks for the stored record"},
      {"RestrictRightToLeft",
       "files that match the stored Restrictions masks are not copied from right to left; not "
       "used by this program, which keeps it and the masks for the stored record"},
      {"AlternateDataStreams", "alternate data streams are copied"},
      {"UseVssWriters", "volume shadow copies are used"},
      {"SecurityOptions",
       "security settings, 0 or added up with the marker 64: 1 owner copied, 2 owner compared, "
       "4 group copied, 8 group compared, 16 permissions copied, 32 permissions compared"},
      {"ShareOptions",
       "network shares, 0 or added up with the marker 1: 2 the shares of the base folders are "
       "synchronised, 4 their paths compared, 8 their permissions compared, 16 only the shares of "
       "selected folders, 32 share paths mapped between the sides"},
      {"UseRestoreTargetDate",
       "files are restored as they were at RestoreTargetDate; not used by this program; kept "
       "for the stored record"},
      {"RestoreTargetDate",
       "the date files are restored as; not used by this program; kept for the stored record"},
      {"RunAsUserEnabled", "the profile runs as another user (follows the run-as user)"},
      // Remote sides.
      {"RightFtp.Certificate",
       "the right side's client certificate or SFTP key: its name in the certificate list "
       "(\"none\": none)"},
      {"RightFtp.CertificatePassPhrase", "the pass phrase of the right side's certificate or key"},
      {"UseRemoteServiceOptions",
       "the list section RemoteServiceOptions names the listing folder and options of "
       "\"pendrelsync --remote-service\" for each side"},
      // SFTP.
      {"Sftp.CompressionLevel", "SFTP compression: 0 off, 1 to 9 on"},
      {"Sftp.AutoAdjustCiphers",
       "the SFTP client adjusts its ciphers; not used by this program; kept for the stored record"},
      {"Sftp.AutoAdjustTransferBlock",
       "SFTP reads and writes in blocks of the client's own size instead of DownloadBlockSize "
       "and UploadBlockSize"},
      {"Sftp.EncryptionAlgorithms",
       "the ciphers SFTP offers, added up: 262144 aes256-ctr, 131072 aes192-ctr, 65536 "
       "aes128-ctr, 32 aes256-cbc, 64 aes192-cbc, 128 aes128-cbc, 1 3des-cbc, 2 blowfish-cbc, "
       "8192 cast128-cbc (the SFTP settings apply only while all four algorithm masks are above "
       "0)"},
      {"Sftp.KeyExchangeAlgorithms",
       "the key exchanges SFTP offers, added up: 2 curve25519-sha256, 4 ecdh-sha2-nistp256, 8 "
       "ecdh-sha2-nistp384, 16 ecdh-sha2-nistp521, 32 diffie-hellman-group-exchange-sha256, 64 "
       "diffie-hellman-group14-sha256"},
      {"Sftp.PublicKeyAlgorithms",
       "the host keys SFTP accepts, added up: 32 ssh-ed25519, 4 ecdsa-sha2-nistp256, 8 "
       "ecdsa-sha2-nistp384, 16 ecdsa-sha2-nistp521, 128 rsa-sha2-512, 64 rsa-sha2-256, 2 "
       "ssh-rsa, 1 ssh-dss"},
      {"Sftp.MacAlgorithms",
       "the MACs SFTP offers, added up: 256 hmac-sha2-256, 1 hmac-sha1, 2 hmac-sha1-96, 32 "
       "hmac-ripemd160, 128 hmac-ripemd160@openssh.com, 4 hmac-md5, 8 hmac-md5-96"},
      {"Sftp.DownloadBlockSize",
       "bytes asked for in one SFTP read request (without AutoAdjustTransferBlock)"},
      {"Sftp.UploadBlockSize",
       "bytes sent in one SFTP write request (without AutoAdjustTransferBlock)"},
      {"Sftp.BufferSize",
       "the SFTP buffer size; not used by this program; kept for the stored record"},
      {"Sftp.PipelineLength",
       "SFTP requests sent ahead; not used by this program; kept for the stored record"},
      // Security, volumes and the time window.
      {"SecurityAccountMapping",
       "how accounts are mapped when security is copied to the right (with SecurityOptions2 2)"},
      {"SecurityOptions2",
       "more security settings, 0 or added up with the marker 32: 2 accounts are mapped by "
       "SecurityAccountMapping when security is copied; 4, 8, 16 a value from 0 to 7 for "
       "inherited security"},
      {"RightVolumeName",
       "the name the right side's volume must have (empty: any); a run on another volume warns"},
      {"TimeWindow.EngineFlag",
       "a further flag of the time window; not used by this program; kept for the stored record"},
      // Unattended runs and the safety checks.
      {"UnattendedMode",
       "a run started by hand runs unattended too, as a timed run does: AllowDeletions and the "
       "AllowOverwrite options decide what it may do"},
      {"SourceWins",
       "in a one-way profile the source wins: a destination newer than its source is replaced "
       "(in an unattended run only with AllowOverwriteNewer=yes); no: copies against the "
       "copying direction are dropped"},
      {"AllowOverwriteNewer",
       "an unattended run replaces a destination newer than its source, as SourceWins does (no: "
       "\"Newer file is not being replaced\")"},
      {"DeletePercentLimit",
       "percent: an unattended run that would delete a larger share of a side's files deletes "
       "nothing and says so (100: no limit; any value outside 0 to 100 reads as 90)"},
      {"OverallDeletePercentLimit",
       "percent: a run started by a user that would delete a larger share of a side's files "
       "asks first (0 to 99; negative or 100: it does not ask)"},
      {"FolderDeletePercentLimit",
       "percent: a run started by a user that would delete all of a folder's files, or a larger "
       "share of them, asks first (negative: no question for single folders)"},
      {"FolderChecksOn",
       "the per-folder deletion question is on; this program takes that from "
       "FolderDeletePercentLimit (0 or more) and does not read this flag"},
      // Schedule and real time.
      {"StartWithCompleteRun",
       "a real-time profile's first run compares both sides completely before single changes "
       "are copied (the profile tool stores yes)"},
      {"EngineOption1025",
       "cleared with the interval when a stored interval is out of range; not used by this "
       "program; kept for the stored record"},
      {"EngineOption1070Bit2",
       "the profile never runs at log-off or log-on, whatever RunUponLogOff and "
       "RunUponShutdown say"},
      // Selection and the database.
      {"EngineValue1363",
       "0 to 3; 3: everything below a moved base folder counts as selected by the subfolder "
       "selection"},
      {"EngineOption1400Bit2",
       "the left base-folder items are taken as written, not relative to the left base folder"},
      {"EngineOption1400Bit3",
       "the right base-folder items are taken as written, not relative to the right base folder"},
      {"EngineOption1270",
       "the database option of exact-mirror profiles and of QuellinMode 1 and 4; not used by "
       "this program; kept for the stored record"},
      {"EngineOption1060",
       "exclusive access to local files while a server side is listed; not used by this "
       "program; kept for the stored record"},
      // Kept as they were when a run stores its results.
      {"EngineOption1059Bit6", kRunStateNotUsed},
      {"EngineValue1083", kRunStateNotUsed},
      {"EngineValue1084", kRunStateNotUsed},
      {"EngineValue1177", kRunStateNotUsed},
      {"EngineOption1735", kRunStateNotUsed},
      {"EngineOption1334", kLocalFlagNotUsed},
      {"EngineOption1335", kLocalFlagNotUsed},
      {"EngineOption1336", kLocalFlagNotUsed},
      {"EngineOption1337", kLocalFlagNotUsed},
      {"EngineOption1699", kLocalFlagNotUsed},
      {"EngineOption2046",
       "not used by this program; kept for the stored record (values that ended after column "
       "2045 kept UseZipPackages here)"},
  };
  return meanings;
}

bool UrlHoldsPassword(std::u16string_view path) {
  return base::IsRemoteUrl(path) && !base::SplitUrl(path, false).Password.empty();
}

}  // namespace

bool HoldsPassword(const OptionField& field, tSyncProfileBase& profile) {
  return field.kind == OptionKind::Secret ||
         (field.kind == OptionKind::Path && UrlHoldsPassword(Get<WideString>(field, profile)));
}

const std::vector<OptionField>& ListSectionFields() {
  static const std::vector<OptionField> fields = {
      {"FileMasks", +[](tSyncProfileBase& p) -> WideString& { return p.FileMasks; },
       OptionKind::Text},
      {"ExcludeMasks", +[](tSyncProfileBase& p) -> WideString& { return p.ExcludeMasks; },
       OptionKind::Text},
      {"FolderMasks", +[](tSyncProfileBase& p) -> WideString& { return p.FolderMasks; },
       OptionKind::Text},
  };
  return fields;
}

const std::vector<OptionField>& SideValueFields() {
  static const std::vector<OptionField> fields = {
      {"DetectUnchangedLeft", +[](tSyncProfileBase& p) -> bool& { return p.DetectUnchangedLeft; },
       OptionKind::Flag},
      {"DetectUnchangedRight", +[](tSyncProfileBase& p) -> bool& { return p.DetectUnchangedRight; },
       OptionKind::Flag},
      {"KeepIncompleteFiles", +[](tSyncProfileBase& p) -> bool& { return p.KeepIncompleteFiles; },
       OptionKind::Flag},
      {"ZipMaxFiles", +[](tSyncProfileBase& p) -> std::int32_t& { return p.ZipMaxFiles; },
       OptionKind::Number, 0, 2147483647},
      {"ZipMaxFileSize", +[](tSyncProfileBase& p) -> Int64& { return p.ZipMaxFileSize; },
       OptionKind::Number, 0, 9223372036854775807},
      {"ZipVolumeSize", +[](tSyncProfileBase& p) -> Int64& { return p.ZipVolumeSize; },
       OptionKind::Number, 0, 9223372036854775807},
      {"ZipSinglePackage", +[](tSyncProfileBase& p) -> bool& { return p.ZipSinglePackage; },
       OptionKind::Flag},
      {"ZipRenewPackage", +[](tSyncProfileBase& p) -> bool& { return p.ZipRenewPackage; },
       OptionKind::Flag},
      {"ZipNameFromProfile", +[](tSyncProfileBase& p) -> bool& { return p.ZipNameFromProfile; },
       OptionKind::Flag},
      {"PackageTransferMode", +[](tSyncProfileBase& p) -> bool& { return p.PackageTransferMode; },
       OptionKind::Flag},
      {"UnpackZipFiles", +[](tSyncProfileBase& p) -> bool& { return p.UnpackZipFiles; },
       OptionKind::Flag},
      {"LeftListingRemote", +[](tSyncProfileBase& p) -> bool& { return p.LeftListingRemote; },
       OptionKind::Flag},
      {"RightListingRemote", +[](tSyncProfileBase& p) -> bool& { return p.RightListingRemote; },
       OptionKind::Flag},
      {"RemoteChecksums", +[](tSyncProfileBase& p) -> bool& { return p.RemoteChecksums; },
       OptionKind::Flag},
      {"CompareFolderTimes", +[](tSyncProfileBase& p) -> bool& { return p.CompareFolderTimes; },
       OptionKind::Flag},
      {"PrecheckCopyability", +[](tSyncProfileBase& p) -> bool& { return p.PrecheckCopyability; },
       OptionKind::Flag},
      {"VerifyAfterRun", +[](tSyncProfileBase& p) -> bool& { return p.VerifyAfterRun; },
       OptionKind::Flag},
      {"RealTimeSkipTempFiles",
       +[](tSyncProfileBase& p) -> bool& { return p.RealTimeSkipTempFiles; }, OptionKind::Flag},
  };
  return fields;
}

std::vector<const OptionField*> StoredOptionFields() {
  std::vector<const OptionField*> fields;
  for (const OptionColumn& c : OptionColumnTable()) {
    for (const OptionField& field : c.fields) fields.push_back(&field);
  }
  for (const OptionField& field : ListSectionFields()) fields.push_back(&field);
  for (const OptionField& field : SideValueFields()) fields.push_back(&field);
  return fields;
}

const OptionField* FindOptionField(std::string_view name) {
  for (const OptionField* field : StoredOptionFields()) {
    if (name == field->name || (field->formerName && name == field->formerName)) return field;
  }
  return nullptr;
}

const OptionColumn* FindColumnOfField(const OptionField& field) {
  for (const OptionColumn& c : OptionColumnTable()) {
    if (!c.fields.empty() && &field >= &c.fields.front() && &field <= &c.fields.back()) return &c;
  }
  return nullptr;
}

const OptionColumn& ColumnOfField(const OptionField& field) {
  if (const OptionColumn* c = FindColumnOfField(field)) return *c;
  throw platform::win::Exception(std::string("no column keeps ") + field.name);
}

std::size_t OptionColumnOf(std::string_view fieldName) {
  const OptionField* field = FindOptionField(fieldName);
  if (!field) throw platform::win::Exception("no option field " + std::string(fieldName));
  return ColumnOfField(*field).column;
}

const char* OptionKindName(OptionKind kind) {
  switch (kind) {
    case OptionKind::Flag:
      return "flag";
    case OptionKind::Number:
      return "number";
    case OptionKind::Real:
      return "real";
    case OptionKind::DateTime:
      return "date-time";
    case OptionKind::TimeOfDay:
      return "time";
    case OptionKind::AdditionalTime:
      return "time-or-off";
    case OptionKind::Text:
      return "text";
    case OptionKind::Path:
      return "path";
    case OptionKind::Secret:
      return "password";
  }
  return "";
}

std::string AcceptedValuesText(const OptionField& field) {
  switch (field.kind) {
    case OptionKind::Flag:
      return "yes or no";
    case OptionKind::Number:
      return "a whole number from " + std::to_string(field.low) + " to " +
             std::to_string(field.high) +
             (field.requiredBits == 0
                  ? ""
                  : " that is 0 or holds the bits of " + std::to_string(field.requiredBits));
    case OptionKind::Real:
      return "a number such as 2.5";
    case OptionKind::DateTime:
      return "a date and time as YYYY-MM-DD HH:MM:SS (or YYYY-MM-DD, or a day number)";
    case OptionKind::TimeOfDay:
      return "a time of day as HH:MM";
    case OptionKind::AdditionalTime:
      return "a time of day as HH:MM, or off";
    case OptionKind::Text:
      if (const OptionColumn* c = FindColumnOfField(field)) {
        return "a text of at most " + std::to_string(c->width) + " bytes";
      }
      return "a text";
    case OptionKind::Path:
      return "a folder, or a URL without a password, of at most " +
             std::to_string(ColumnOfField(field).width) + " bytes";
    case OptionKind::Secret:
      return "a password, read from standard input";
  }
  return "";
}

std::string OptionMeaning(const OptionField& field) {
  const auto found = Meanings().find(field.name);
  if (found != Meanings().end()) return found->second;
  if (auto meaning = SideMeaning(field.name)) return *meaning;
  if (NotUsedOptions().contains(field.name)) return kNotUsed;
  const OptionColumn& c = ColumnOfField(field);
  std::string where = "kept in column " + std::to_string(c.column);
  if (field.bit >= 0) where += " bit " + std::to_string(field.bit);
  return where;
}

std::string OptionValueText(const OptionField& field, tSyncProfileBase& profile) {
  return std::visit(
      [&](auto reach) -> std::string {
        using T = std::remove_reference_t<decltype(reach(profile))>;
        const T& value = reach(profile);
        if constexpr (std::is_same_v<T, bool>) {
          return value ? "yes" : "no";
        } else if constexpr (std::is_same_v<T, double>) {
          if (field.kind == OptionKind::DateTime) return DateTimeText(value);
          if (field.kind == OptionKind::TimeOfDay) return TimeOfDayText(value);
          return DecimalText(value);
        } else if constexpr (std::is_arithmetic_v<T>) {
          return std::to_string(Int64(value));
        } else if constexpr (std::is_same_v<T, TAdditionalTime>) {
          return value.On ? TimeOfDayText(value.Time) : "off";
        } else if constexpr (std::is_same_v<T, WideString>) {
          return platform::win::WideToUtf8(value);
        } else {
          return std::string(value);
        }
      },
      field.ref);
}

std::optional<std::string> SetOptionFromText(const OptionField& field, tSyncProfileBase& profile,
                                             std::string_view text) {
  const auto refused = [&field, text] {
    return std::string(field.name) + " does not take \"" + std::string(text) + "\"; it takes " +
           AcceptedValuesText(field);
  };
  switch (field.kind) {
    case OptionKind::Flag: {
      const std::string word = Lower(text);
      if (word != "yes" && word != "no") return refused();
      Get<bool>(field, profile) = word == "yes";
      return {};
    }
    case OptionKind::Number: {
      const auto number = ParseWhole(text);
      if (!number || *number < field.low || *number > field.high) return refused();
      if (*number != 0 && (*number & field.requiredBits) != field.requiredBits) return refused();
      std::visit(
          [&](auto reach) {
            using T = std::remove_reference_t<decltype(reach(profile))>;
            if constexpr (std::is_arithmetic_v<T>) reach(profile) = T(*number);
          },
          field.ref);
      return {};
    }
    case OptionKind::Real:
    case OptionKind::DateTime:
    case OptionKind::TimeOfDay: {
      const auto value = field.kind == OptionKind::Real       ? ParseDecimal(text)
                         : field.kind == OptionKind::DateTime ? ParseDateTime(text)
                                                              : ParseClock(text);
      if (!value) return refused();
      Get<double>(field, profile) = *value;
      return {};
    }
    case OptionKind::AdditionalTime: {
      if (Lower(text) == "off") {
        Get<TAdditionalTime>(field, profile) = TAdditionalTime{};
        return {};
      }
      const auto time = ParseClock(text);
      if (!time) return refused();
      Get<TAdditionalTime>(field, profile) = TAdditionalTime{*time, true};
      return {};
    }
    case OptionKind::Path: {
      const WideString typed = platform::win::Utf8ToWide(text);
      if (UrlHoldsPassword(typed)) {
        return std::string(field.name) +
               " does not take a URL with a password: a password is never taken from the " +
               "command line, where other users can read it; give the URL without a password";
      }
      // A folder is stored in its Windows form, as --show's Linux path reads back.
      if (!base::IsRemoteUrl(typed) && std::holds_alternative<FieldAccess<WideString>>(field.ref)) {
        const WideString stored = platform::win::WindowsFormOf(typed);
        const OptionColumn* c = FindColumnOfField(field);
        if (c && platform::win::WideToUtf8(stored).size() > std::size_t(c->width)) return refused();
        Get<WideString>(field, profile) = stored;
        return {};
      }
      [[fallthrough]];
    }
    case OptionKind::Text:
    case OptionKind::Secret: {
      const OptionColumn* c = FindColumnOfField(field);
      if (c && text.size() > std::size_t(c->width)) return refused();
      if (std::holds_alternative<FieldAccess<WideString>>(field.ref)) {
        Get<WideString>(field, profile) = platform::win::Utf8ToWide(text);
      } else {
        Get<AnsiString>(field, profile) = AnsiString(text);
      }
      return {};
    }
  }
  return refused();
}

}  // namespace profile
