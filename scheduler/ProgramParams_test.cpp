// The command-line switch table: every switch, value positions and limits, the run queue
// and where "/INI=" points.
#include "scheduler/ProgramParams.h"

#include <gtest/gtest.h>

#include "platform/win/Text.h"

namespace scheduler {
namespace {

// The default folder matters only to tests that pass "/INI="; every other value ignores it.
TProgramParams Parse(std::vector<WideString> arguments, WideString folder = u"C:\\work\\bin") {
  return ProcessParams(arguments, folder);
}

// One row pairs a switch with one flag it must set; a switch that sets two flags, such as "/M" or
// "/S", takes two rows.
struct FlagCase {
  const char16_t* argument;
  bool TProgramParams::*field;
};

TEST(ProcessParams, EveryExactSwitchSetsItsFlagAndNothingElseMatchesItsNeighbours) {
  const FlagCase cases[] = {
      {u"/AUTOSTART", &TProgramParams::AutoStart},
      {u"/AUTOSTART", &TProgramParams::Minimise},
      {u"/SHUTDOWN", &TProgramParams::ShutdownAfterwards},
      {u"/M", &TProgramParams::Minimise},
      {u"/M", &TProgramParams::UFlag},
      {u"/U", &TProgramParams::UFlag},
      {u"/O", &TProgramParams::OFlag},
      {u"/R", &TProgramParams::RFlag},
      {u"/S", &TProgramParams::SFlag},
      {u"/S", &TProgramParams::UFlag},
      {u"/P", &TProgramParams::PFlag},
      {u"/NOTRAY", &TProgramParams::NoTray},
      {u"/T", &TProgramParams::ThreadRunner},
      {u"/I", &TProgramParams::InThisProcess},
      {u"/LOGST", &TProgramParams::LogSt},
      {u"/LOGSEC", &TProgramParams::LogSec},
      {u"/LOGTIMING", &TProgramParams::LogTiming},
      {u"/LOGSHARES", &TProgramParams::LogShares},
      {u"/LOGLIST", &TProgramParams::LogList},
      {u"/GUITIMING", &TProgramParams::GuiTiming},
      {u"/LOGFTP", &TProgramParams::LogFtp},
      {u"/NODEMANGLE", &TProgramParams::NoDemangle},
      {u"/ASKPASSWORDS", &TProgramParams::AskForPasswords},
      {u"/INSTALLTIMER", &TProgramParams::InstallTimer},
      {u"/INSTALLSERVICE", &TProgramParams::InstallTimer},
      {u"/INSTALLSCHEDULER", &TProgramParams::InstallScheduler},
      {u"/logsec", &TProgramParams::LogSec},  // compared upper-cased
  };
  // Each row is parsed on its own, so a flag cannot be left over from an earlier switch.
  for (const auto& c : cases) {
    EXPECT_TRUE(Parse({c.argument}).*c.field) << platform::win::WideToUtf8(c.argument);
  }
  // Exact switches are not prefixes: a longer argument sets nothing.
  const auto none = Parse({u"/MX", u"/LOGSECX", u"/TIMERASAPP", u"/PX"});
  // "/TIMERASAPP" begins with "/T" and "/LOGSECX" with "/LOGSEC", so matching exact switches as
  // prefixes would set ThreadRunner or LogSec here.
  EXPECT_FALSE(none.Minimise || none.LogSec || none.ThreadRunner || none.PFlag);
}

TEST(ProcessParams, NoMinimizeUndoesAnEarlierMinimiseAndALaterOneWins) {
  // "/NOMINIMIZE" is the one table switch that clears a flag, which makes the order of arguments
  // visible.
  EXPECT_FALSE(Parse({u"/M", u"/NOMINIMIZE"}).Minimise);
  // "/AUTOSTART" sets Minimise as well as AutoStart, so coming last it turns minimising on again.
  EXPECT_TRUE(Parse({u"/NOMINIMIZE", u"/AUTOSTART"}).Minimise);
}

struct ValueCase {
  const char16_t* prefix;
  WideString TProgramParams::*field;
  // Mirrors the rule's maxLength, so a row has to change together with the table.
  size_t limit;  // 0: the whole rest
};

// Covers both kinds of value: those cut at 300 characters and those taken to the end of the
// argument.
TEST(ProcessParams, ValuesStartAfterTheSwitchKeepTheirCaseAndAreCutAtTheirLimit) {
  const ValueCase cases[] = {
      {u"/IMPORT=", &TProgramParams::ImportFile, 300},
      {u"/LOGPATH=", &TProgramParams::LogFolder, 300},
      {u"/LEFT=", &TProgramParams::LeftOverride, 300},
      {u"/RIGHT=", &TProgramParams::RightOverride, 300},
      {u"/MASK=", &TProgramParams::MaskOverride, 300},
      {u"/CHANGE=", &TProgramParams::ChangeList, 0},
      {u"/SETENCRPASS=", &TProgramParams::GlobalEncryptionPhrase, 0},
      {u"/SETSUBDOMAIN=", &TProgramParams::GlobalSubdomain, 0},
      {u"/SETFTPUSER=", &TProgramParams::GlobalUser, 0},
      {u"/SETFTPPASS=", &TProgramParams::GlobalPassword, 0},
      {u"/EXPORTRIGHTPATHS=", &TProgramParams::ExportRightPaths, 0},
  };
  // 402 characters long, clearly over the limit: a cut value keeps "Ab" and 298 of the "x"
  // characters, an uncut one keeps them all. The mixed-case start also shows that the value is not
  // taken from the upper-cased copy.
  const WideString longValue = u"Ab" + WideString(400, u'x');
  for (const auto& c : cases) {
    const auto name = platform::win::WideToUtf8(c.prefix);
    // A wrong valueStart in the table would show here as a lost first letter or a leading "=".
    EXPECT_EQ(Parse({WideString(c.prefix) + u"MixedCase"}).*c.field, u"MixedCase") << name;
    const auto cut = Parse({WideString(c.prefix) + longValue}).*c.field;
    // A limit of 0 must not reach substr, which would then expect an empty value.
    EXPECT_EQ(cut, c.limit ? longValue.substr(0, c.limit) : longValue) << name;
  }
  // A lower-case switch is recognised; its value still keeps its case.
  EXPECT_EQ(Parse({u"/import=Data.INI"}).ImportFile, u"Data.INI");
  // The flag comes from the account switches alone; an ordinary text switch must leave it off.
  EXPECT_TRUE(Parse({u"/SETFTPUSER=ann"}).GlobalAccountGiven);
  EXPECT_FALSE(Parse({u"/IMPORT=x"}).GlobalAccountGiven);
}

TEST(ProcessParams, LogFileAlsoNamesTheLogFolder) {
  const auto params = Parse({u"/LOGFILE=/var/log/sync/run.log"});
  // The file name stays exactly as typed while the folder is derived from the Windows form, so the
  // two differ in their slashes.
  EXPECT_EQ(params.LogFile, u"/var/log/sync/run.log");
  EXPECT_EQ(params.LogFolder, u"C:\\var\\log\\sync");
}

TEST(ProcessParams, RunNamesQueueInOrderAndRunXIsToldApartFromRun) {
  // The second switch is in lower case and its name holds a space: the switch is still recognised,
  // and the name is queued whole.
  const auto two = Parse({u"/RUN=Docs", u"/run=My Photos"});
  EXPECT_EQ(two.RunQueue, (std::vector<WideString>{u"Docs", u"My Photos"}));
  EXPECT_TRUE(two.RunnerMode && two.AutoStart);
  // Both switches fill the same queue, so this flag is the only trace that "/RUNX=" was used.
  EXPECT_FALSE(two.RunXGiven);

  const auto runX = Parse({u"/RUNX=Mail"});
  EXPECT_EQ(runX.RunQueue, (std::vector<WideString>{u"Mail"}));
  EXPECT_TRUE(runX.RunXGiven && runX.RunnerMode && runX.AutoStart);

  // Mixing the two switches must not reorder or split the queue.
  const auto mixed = Parse({u"/RUNX=A", u"/RUN=B"});
  EXPECT_EQ(mixed.RunQueue, (std::vector<WideString>{u"A", u"B"}));

  // "/RUNNER" shares its first letters with "/RUN=" but has no "=" there, so nothing is queued and
  // runner mode stays off.
  const auto plain = Parse({u"/RUNNER", u"/TIMERASAPP"});
  EXPECT_TRUE(plain.RunQueue.empty());
  EXPECT_FALSE(plain.RunnerMode);

  // The limit applies to each queued name: 350 characters are cut to 300.
  EXPECT_EQ(Parse({u"/RUN=" + WideString(350, u'n')}).RunQueue.front().size(), 300u);
}

TEST(ProcessParams, IniPathsResolveAgainstTheCurrentFolder) {
  // Calls ResolveIniPath directly, so each row can choose its own current folder. The rows cover a
  // step up, a drive-relative path, absolute drive and network paths, repeated ".\", more "..\"
  // than there are folders, and a root folder that ends in a backslash.
  struct Case {
    const char16_t* value;
    const char16_t* folder;
    const char16_t* expected;
  } const cases[] = {
      {u"..\\cfg\\my.ini", u"D:\\work\\bin", u"D:\\work\\cfg\\my.ini"},
      {u"\\cfg\\my.ini", u"D:\\work\\bin", u"D:\\cfg\\my.ini"},
      {u"E:\\x\\my.ini", u"D:\\work\\bin", u"E:\\x\\my.ini"},
      {u"\\\\nas\\share\\my.ini", u"D:\\work", u"\\\\nas\\share\\my.ini"},
      {u".\\.\\my.ini", u"D:\\work\\bin", u"D:\\work\\bin\\my.ini"},
      {u"..\\..\\..\\my.ini", u"D:\\work\\bin", u"D:\\my.ini"},
      {u"my.ini", u"D:\\", u"D:\\my.ini"},
      // Typed as on Linux.
      {u"/etc/sync/my.ini", u"C:\\home\\ann", u"C:\\etc\\sync\\my.ini"},
      {u"../cfg/my.ini", u"C:\\home\\ann\\bin", u"C:\\home\\ann\\cfg\\my.ini"},
      {u"cfg/my.ini", u"C:\\home\\ann", u"C:\\home\\ann\\cfg\\my.ini"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveIniPath(c.value, c.folder), c.expected) << platform::win::WideToUtf8(c.value);
  }
  // The second value replaces the first before anything is resolved. Were each resolved in turn
  // against the last result, the "../" would leave its mark; instead "b.ini" lands directly in
  // "C:\w\x".
  EXPECT_EQ(Parse({u"/INI=../a.ini", u"/INI=b.ini"}, u"C:\\w\\x").IniFilePath, u"C:\\w\\x\\b.ini");
}

TEST(FirstUnknownArgument, KnowsEverySwitchTheProgramReadsAndNamesTheFirstOtherOne) {
  // The mode switches as typed, the switch table in any case, variables as NAME=value.
  // clang-format off
  const std::vector<WideString> known = {
      u"/TIMERASAPP", u"/P", u"/STARTUP", u"/SHOW", u"/INSTALL", u"/UNINSTALL", u"/USER=ann",
      u"/PASS=secret", u"/NOSTART", u"/CLICK", u"/STOP", u"/CLEARREG", u"/SIMAUTORESTART",
      u"/INI=x.ini", u"/ini=x.ini", u"/RUN=Docs", u"/run=Docs", u"/RUNX=Docs", u"/T", u"/I",
      u"/M", u"/S", u"/U", u"/O", u"/R", u"/IMPORT=a", u"/LOGPATH=/var/log", u"/LOGFILE=a.log",
      u"/CHANGE=a;b", u"/SHUTDOWN", u"/NOTRAY", u"/AUTOSTART", u"/LOGFTP", u"/LOGST",
      u"/LOGSEC", u"/LOGTIMING", u"/LOGSHARES", u"/LOGLIST", u"/GUITIMING", u"/NODEMANGLE",
      u"/NOMINIMIZE", u"/ASKPASSWORDS", u"/INSTALLTIMER", u"/INSTALLSERVICE",
      u"/INSTALLSCHEDULER", u"/LEFT=a", u"/RIGHT=b", u"/MASK=*.txt", u"/SETFTPUSER=u",
      u"/SETFTPPASS=p", u"/SETENCRPASS=e", u"/SETSUBDOMAIN=s", u"/EXPORTRIGHTPATHS=f",
      u"TEMP=/tmp/x", u"temp=/tmp/x", u"COMPUTERNAME=box", u"USER_DOMAIN2=x", u"WinDir="};
  // clang-format on
  EXPECT_EQ(FirstUnknownArgument(known), std::nullopt);

  // Each entry fails for its own reason: mode switches in lower case, "/LOGPATH" without its "=",
  // "=x" with an empty name, "2TEMP=x" starting with a digit, "TE MP=x" with a space in the name,
  // and finally an empty argument.
  const char16_t* const unknown[] = {
      u"--ini", u"/INIX",     u"/RUNN=Docs", u"/RUNNER",      u"/timerasapp",
      u"/show", u"/user=ann", u"/LOGPATH",   u"-h2",          u"Docs",
      u"=x",    u"2TEMP=x",   u"TE MP=x",    u"/TIMERASAPP2", u"",
  };
  for (const char16_t* argument : unknown) {
    // The tested argument stands between a known and another unknown one, so the search must both
    // pass over the first and stop before "/bogus". Comparing with a WideString makes an empty
    // optional fail even where the expected text is empty.
    EXPECT_EQ(FirstUnknownArgument({u"/TIMERASAPP", argument, u"/bogus"}), WideString(argument))
        << platform::win::WideToUtf8(argument);
  }
}

TEST(AsksForUsage, OnlyTheThreeHelpSwitchesAsk) {
  for (const char16_t* argument : {u"/?", u"-h", u"--help"}) {
    // The help switch comes second, so it must be found at any position and not just at the front.
    EXPECT_TRUE(AsksForUsage({u"/INI=x.ini", argument})) << platform::win::WideToUtf8(argument);
  }
  // Only a whole argument counts, so the "?" inside a "/RUN=" value does not ask for help, and
  // upper-case spellings do not either.
  EXPECT_FALSE(AsksForUsage({u"/H", u"--HELP", u"-help", u"/RUN=?"}));
}

}  // namespace
}  // namespace scheduler
