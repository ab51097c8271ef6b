/*
 * Runs the settings store against a real INI file and a scratch registry, checking both what it
 * returns and what the medium then holds. Where reads and writes go is process-wide state: the two
 * INI pointers, the root and the key. The fixture therefore resets all of them after each test,
 * and a test that sets no INI object works on the registry. Warnings and retry pauses are
 * collected in vectors, so the number of attempts can be checked exactly. Tests that must behave
 * alike on both media are parameterised; the others choose their medium themselves.
 */
#include "base/SettingsStore.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "base/AnsiRegistry.h"
#include "base/IniSafeText.h"
#include "base/KZCheckpoints.h"
#include "base/ProgramSwitches.h"
#include "base/RetryPause.h"
#include "base/UserHooks.h"
#include "platform/win/CommandLine.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "testing/Environment.h"
#include "testing/Processes.h"

namespace base {
namespace {

namespace win = platform::win;
using Lines = std::vector<AnsiString>;

// A text of that length without blanks, different at every place.
AnsiString Text(std::size_t length, char first = 'a') {
  // The letters repeat after 26 places, so neighbours differ and a character lost or doubled at a
  // joint shifts all that follows. Text(28) ends in "zab".
  AnsiString text;
  for (std::size_t i = 0; i < length; ++i) text += char(first + i % 26);
  return text;
}

// A profile option value as it is stored: 2046 characters, a path first, a flag last.
AnsiString OptionValue(const std::string& path) {
  // The padding makes 2045 characters and the flag one more. At 2046 the value is still stored
  // whole, yet is long enough to pass for the first part of a split one.
  AnsiString value = path;
  value.resize(2045, ' ');
  return value + "J";
}

class SettingsStore : public ::testing::Test {
 protected:
  // The hook captures this, so TearDown has to replace it before warnings_ is destroyed.
  void SetUp() override {
    InstalledUserHooks().Warning = [this](const WideString& text) { warnings_.push_back(text); };
  }
  void TearDown() override {
    InstalledUserHooks() = UserHooks{};
    // Both pointers are cleared, which also lets go of the INI objects while the scratch folder
    // still exists.
    KZUseIni.store(nullptr);
    KZUseIniRead.store(nullptr);
    SetSettingsKey("");
    SettingsRootKey = win::HKEY_CURRENT_USER;
    ShowIniWriteErrors = true;
  }

  // Passing null selects the registry, since the store takes a missing INI object that way.
  void UseIni(std::shared_ptr<TKZCustomINIFile> ini) {
    KZUseIni.store(ini);
    KZUseIniRead.store(ini);
  }
  // The Windows form of a path in the scratch folder.
  WideString PathOf(const std::string& relative) const {
    return win::WindowsPathOf(scratch_.Folder().Host(relative));
  }
  WideString IniPath(const std::string& name = "settings.ini") const { return PathOf(name); }
  // The value names the medium holds, as they are stored.
  Lines StoredNames(const AnsiString& section) {
    Lines names;
    // The names come from the medium itself, so leftovers that ReadSetting would not show are seen
    // too. The registry branch ignores the section, because all sections share one key, and looks
    // only under the default key; it is of no use after SetSettingsKey with another.
    if (const auto ini = KZUseIni.load()) {
      ini->ReadSection(section, names);
    } else {
      TAnsiRegistry registry;
      registry.OpenKey(AnsiString(kDefaultSettingsKey), false);
      registry.GetValueNames(names);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Members are destroyed in reverse order: countedPauses_ goes before the pauses_ its callback
  // fills, and the scratch registry goes last.
  test_support::ScratchRegistry scratch_;
  std::vector<WideString> warnings_;
  std::vector<int> pauses_;
  ScopedRetryPause countedPauses_{[this](int milliseconds) { pauses_.push_back(milliseconds); }};
};

// The same behaviour with an INI file in use and with the registry.
class BothMedia : public SettingsStore, public ::testing::WithParamInterface<bool> {
 protected:
  // The base SetUp comes first to install the warning hook. For the registry nothing more is
  // needed, as the INI pointers are already null.
  void SetUp() override {
    SettingsStore::SetUp();
    if (GetParam()) UseIni(std::make_shared<TKZIniFile>(IniPath()));
  }
};

INSTANTIATE_TEST_SUITE_P(Media, BothMedia, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Ini" : "Registry"; });

// The cut is made at 2047 and moves back while a blank would stand on either side of it. With 2046
// letters, a blank and 10 letters, a cut at 2047 leaves the blank at the end of the first part and
// one at 2046 puts it at the start of the rest; so it falls at 2045, leaving 1 + 1 + 10 = 12.
TEST_P(BothMedia, LongValuesAreSplitNextToNoBlankAndReadBackWhole) {
  const bool ini = GetParam();
  const struct {
    AnsiString value;
    std::vector<std::size_t> partLengths;
  } cases[] = {
      {Text(2047), {2047}},
      {Text(2048), {2047, 1}},
      {Text(2046) + " " + Text(10), {2045, 12}},
      {Text(5000), {2047, 2047, 906}},
      // Blanks from 2001 to 2048: the cut stops at 2000, and an INI file
      // drops the blanks that then begin the rest.
      {Text(2000) + AnsiString(48, ' ') + "tail", {2000, ini ? 4u : 52u}},
  };
  // All cases write the same name, so each also has to clear what the one before left: the last
  // case has two parts after one of three, and value__ must then be gone.
  for (const auto& c : cases) {
    WriteSetting("value", c.value, "Main");
    AnsiString name = "value";
    AnsiString joined;
    for (const std::size_t length : c.partLengths) {
      const AnsiString part = ReadSetting(name, "Main", false);
      EXPECT_EQ(part.size(), length) << name;
      joined += part;
      name += "_";
    }
    EXPECT_EQ(ReadSetting(name, "Main", false), "") << "no part beyond " << name;
    EXPECT_EQ(ReadSetting("value", "Main", true), joined);
    EXPECT_EQ(ReadSetting("value", "Main", false), joined.substr(0, c.partLengths[0]));
    // Only the last case with an INI file comes back shorter, 2004 characters instead of 2052, so
    // only there is the comparison with the original left out.
    if (joined.size() != c.value.size()) continue;
    EXPECT_EQ(joined, c.value);
  }
  // Written short again, the continuations go.
  WriteSetting("value", "short", "Main");
  EXPECT_EQ(ReadSetting("value", "Main", true), "short");
  EXPECT_EQ(StoredNames("Main"), Lines{"value"});
  EXPECT_TRUE(pauses_.empty());
}

// A first part of 2046 characters is within the range a split can produce, so length alone would
// make opt_Foo_ its continuation. The joint tells them apart: with "C:" or "sh" following, no
// blank would have kept the cut from 2047.
TEST_P(BothMedia, ValuesOfOtherNamesEndingInAnUnderscoreSurviveWritesAndDeletes) {
  // Profile "Foo_" beside profile "Foo"; option values are 2046 characters long.
  for (const AnsiString& other : {OptionValue("C:\\other"), AnsiString("short")}) {
    WriteSetting("opt_Foo_", other, "Profiles");
    WriteSetting("opt_Foo__", "third", "Profiles");
    WriteSetting("opt_Foo", OptionValue("C:\\data"), "Profiles");
    // The second write matters: only now is there an old 2046-character opt_Foo whose supposed
    // continuations could be dropped along with it.
    WriteSetting("opt_Foo", OptionValue("D:\\data"), "Profiles");
    EXPECT_EQ(ReadSetting("opt_Foo", "Profiles", true), OptionValue("D:\\data"));
    DeleteSetting("opt_Foo", "Profiles");
    EXPECT_EQ(ReadSetting("opt_Foo", "Profiles", false), "");
    EXPECT_EQ(ReadSetting("opt_Foo_", "Profiles", false), other);
    EXPECT_EQ(ReadSetting("opt_Foo__", "Profiles", false), "third");
  }
  // A real chain goes as a whole.
  WriteSetting("opt_Foo", Text(5000), "Profiles");
  // The parts of 2047, 2047 and 906 characters have taken over the names opt_Foo_ and opt_Foo__
  // from the loop above, so this delete has to remove all three.
  DeleteSetting("opt_Foo", "Profiles");
  EXPECT_EQ(ReadSetting("opt_Foo_", "Profiles", false), "");
  EXPECT_EQ(ReadSetting("opt_Foo__", "Profiles", false), "");
}

TEST_P(BothMedia, LineBreaksBecomeBlanksAndMissingValuesReadEmptyAtOnce) {
  // CR and LF are replaced one by one, so a line break leaves two blanks, in the name as well as
  // in the value.
  WriteSetting("with\r\nbreaks", "one\r\ntwo", "Main");
  EXPECT_EQ(ReadSetting("with  breaks", "Main", true), "one  two");
  EXPECT_EQ(ReadSetting("missing", "Main", true), "");
  // An empty name stores nothing; the list of names below would show it otherwise.
  WriteSetting("", "nothing", "Main");
  EXPECT_EQ(StoredNames("Main"), Lines{"with  breaks"});
  EXPECT_TRUE(pauses_.empty());
}

TEST_F(SettingsStore, TheRegistrySectionGoesToTheRegistryWhileAnIniFileIsInUse) {
  UseIni(std::make_shared<TKZIniFile>(IniPath()));
  WriteSetting("Preferences", "1", AnsiString(kRegistrySection), true, false, 0, true);
  WriteSetting("Preferences", "ini", "**registry**");  // the test is case-sensitive
  // A second INI object and a registry object of the test's own do the checking, so a value sent
  // to the wrong medium cannot be hidden by the store reading it back from there.
  TKZIniFile ini(IniPath());
  EXPECT_EQ(ini.ReadString("**registry**", "Preferences", ""), "ini");
  TAnsiRegistry registry;
  ASSERT_TRUE(registry.OpenKey("Software\\Trevanto", false));
  EXPECT_EQ(registry.ReadString("Preferences"), "1");
  EXPECT_EQ(ReadSetting("Preferences", AnsiString(kRegistrySection), true), "1");
  DeleteSetting("Preferences", AnsiString(kRegistrySection));
  EXPECT_FALSE(registry.ValueExists("Preferences"));
}

TEST_F(SettingsStore, TheRegistryBranchUsesTheChosenRootAndKey) {
  SettingsRootKey = win::HKEY_LOCAL_MACHINE;
  SetSettingsKey("Software\\PendrelSync");
  WriteSetting("PrefsPathV4", "Software\\Elsewhere", "Main");
  TAnsiRegistry registry;
  registry.SetRootKey(win::HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(registry.OpenKey("Software\\PendrelSync", false));
  EXPECT_EQ(registry.ReadString("PrefsPathV4"), "Software\\Elsewhere");
  // The root is changed and the key path kept: the value is no longer found, so root and key
  // together decide the place.
  SettingsRootKey = win::HKEY_CURRENT_USER;
  EXPECT_EQ(ReadSetting("PrefsPathV4", "Main", true), "");
  SetSettingsKey("");
  EXPECT_EQ(SettingsKey(), "Software\\Trevanto");
}

TEST_F(SettingsStore, AValueThatIsNoTextIsTriedTwentyTimesAndReadsEmpty) {
  TAnsiRegistry registry;
  ASSERT_TRUE(registry.OpenKey("Software\\Trevanto", true));
  const int number = 7;
  // An integer under the name makes the value exist but not be readable as text. Unlike a missing
  // value, this is retried: 20 attempts with 19 pauses between them and none after the last.
  registry.PutData("Number", &number, 4, rdInteger);
  EXPECT_EQ(ReadSetting("Number", "Main", true), "");
  EXPECT_EQ(pauses_, std::vector<int>(19, 250));
}

TEST_F(SettingsStore, AFailedIniWriteIsShownLineByLineUnlessSilencedOrPassedOn) {
  // The folder "missing" is never created, so each write fails with error 3. With maxTries 1 there
  // is no second attempt and hence no pause.
  UseIni(std::make_shared<TKZIniFile>(IniPath("missing/settings.ini")));
  WriteSetting("opt_X", "value", "Profiles", true, false, 1, false);
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0],
            u"Error writing to INI file.\r\n"
            u"\r\n"
            u"Exception message: Error 3 writing to INI file " +
                IniPath("missing/settings.ini") +
                u"\r\nThe system cannot find the path specified.\r\n"
                u"Last Win32 Error: The system cannot find the path specified.\r\n"
                u"\r\n"
                u"Tried to write to section \"Profiles\"\r\n"
                u"INI file name is " +
                IniPath("missing/settings.ini") +
                u"\r\n"
                u"INI object type code is I\r\n"
                u"\r\n"
                u"Option string was \"value\"");
  EXPECT_TRUE(pauses_.empty());

  WriteSetting("opt_X", "value", "Profiles");  // 50 attempts, 100 ms apart
  EXPECT_EQ(pauses_, std::vector<int>(49, 100));
  ShowIniWriteErrors = false;
  WriteSetting("opt_X", "value", "Profiles", true, false, 1, false);
  // The two warnings are those of the first write and of the one with 50 attempts; the silenced
  // write adds none.
  EXPECT_EQ(warnings_.size(), 2u);
  EXPECT_THROW(WriteSetting("opt_X", "value", "Profiles", true, true, 1, false),
               EKZIniFileException);
  // An empty section writes nothing and reports nothing.
  WriteSetting("opt_X", "value", "", true, false, 1, false);
  EXPECT_EQ(warnings_.size(), 2u);
}

TEST_F(SettingsStore, AnIniFileInUtf16IsShownAtTheFirstWriteWithoutRetries) {
  // The length is given because the text contains zero bytes, at the first of which a plain C
  // string would end. The bytes are the UTF-16 little-endian mark and "[M]".
  const std::string utf16("\xFF\xFE[\0M\0]\0", 8);
  scratch_.Folder().WriteFile("settings.ini", utf16);
  UseIni(std::make_shared<TKZIniFile>(IniPath()));
  EXPECT_EQ(ReadSetting("opt_X", "Profiles", true), "");
  WriteSetting("opt_X", "value", "Profiles");
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_NE(warnings_[0].find(u"Error 1630 writing to INI file " + IniPath() +
                              u"\r\nData of this type is not supported."),
            WideString::npos);
  // The default of 50 attempts applies here, yet no pause is made: this error is final at once.
  // The file must also keep its bytes.
  EXPECT_TRUE(pauses_.empty());
  EXPECT_EQ(scratch_.Folder().ReadFile("settings.ini"), utf16);
}

TEST_F(SettingsStore, ForceWritesAnIniFileHeldInMemory) {
  const auto ini = std::make_shared<TKZMemIniFile>(win::WideToAnsi(IniPath("memory.ini")));
  UseIni(ini);
  WriteSetting("a", "1", "Main");
  EXPECT_FALSE(scratch_.Folder().Exists("memory.ini"));
  // Force writes out the whole object, so the earlier "a", until now only in memory, reaches the
  // file as well.
  WriteSetting("Preferences", "2", "Main", true, false, 0, true);
  EXPECT_EQ(scratch_.Folder().ReadFile("memory.ini"), "[Main]\r\na=1\r\nPreferences=2\r\n\r\n");
}

TEST_F(SettingsStore, TwoProcessesWritingAtOnceLoseNoValue) {
  constexpr int kValues = 40;
  // The processes use separate names, 80 in all, so a missing one means that one process wrote
  // back a state without the other's value.
  const auto writeMany = [](int process) {
    for (int i = 0; i < kValues; ++i) {
      WriteSetting("p" + std::to_string(process) + "_" + std::to_string(i), "x", "Main");
    }
    return true;
  };
  for (const bool ini : {true, false}) {
    UseIni(ini ? std::make_shared<TKZIniFile>(IniPath()) : nullptr);
    ASSERT_TRUE(test_support::RunInTwoProcesses(writeMany));
    for (int process = 0; process < 2; ++process) {
      for (int i = 0; i < kValues; ++i) {
        const AnsiString name = "p" + std::to_string(process) + "_" + std::to_string(i);
        EXPECT_EQ(ReadSetting(name, "Main", true), "x") << name << (ini ? " in INI" : "");
      }
    }
  }
}

TEST_F(SettingsStore, ProfileOptionValuesAreTracedWithTheirLastRun) {
  AnsiString value = OptionValue("C:\\data");
  // The 20 characters replace padding only, so the length stays 2046. The number counts days: the
  // trace shows 45292 as 2024-01-01 and .75 as 18:00.
  value.replace(1087, 20, "45292.75            ");
  TraceEnabled = true;
  WriteSettingTraced("opt_Foo", value, "Profiles");
  ReadSettingTraced("opt_Foo", "Profiles", false);
  // A value that ends before the last-run field is still traced, with nothing after "LastRun:"; a
  // name without the "opt_" prefix is not traced at all.
  WriteSettingTraced("opt_Bar", "too short for a last run", "Profiles");
  WriteSettingTraced("msk_Foo", value, "Profiles");
  TraceEnabled = false;
  std::ifstream in(TraceFileName(), std::ios::binary);
  const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(trace.find(" Writing opt_Foo, LastRun:2024-01-01 18:00:00\r\n"), std::string::npos);
  EXPECT_NE(trace.find(" Reading opt_Foo, LastRun:2024-01-01 18:00:00\r\n"), std::string::npos);
  EXPECT_NE(trace.find(" Writing opt_Bar, LastRun:\r\n"), std::string::npos);
  EXPECT_EQ(trace.find("msk_Foo"), std::string::npos);
  EXPECT_EQ(ReadSetting("opt_Foo", "Profiles", false), value);
}

// Every medium trims or may trim blanks at both ends of a value; the INI-safe form
// must carry them through all of them.
TEST_F(SettingsStore, IniSafeTextsKeepBlanksAtBothEndsInEveryMedium) {
  // The single blank is both first and last character, and the euro sign adds one outside ASCII.
  const WideString texts[] = {u" x", u"x ", u"  both  ", u" ", u" \u20AC"};
  for (const WideString& text : texts) {
    const AnsiString encoded = WideToIniString(text, 0);
    WriteSetting("text", encoded, "Main");
    EXPECT_EQ(IniStringToWide(ReadSetting("text", "Main", true)), text) << "registry";

    TKZIniFile direct(IniPath("direct.ini"));
    direct.WriteString("Main", "text", encoded);
    EXPECT_EQ(IniStringToWide(direct.ReadString("Main", "text", "")), text) << "INI file";

    TKZMemIniFile written(IniPath("memory.ini"));
    written.WriteString("Main", "text", encoded);
    written.UpdateFile();
    // A new object is needed here: reading from the one that wrote would test its memory and not
    // the file.
    TKZMemIniFile reread(IniPath("memory.ini"));
    EXPECT_EQ(IniStringToWide(reread.ReadString("Main", "text", "")), text) << "INI in memory";
  }
}

TEST_F(SettingsStore, XMarkersKeepBlanksAtTheEnds) {
  // The lone "X" is the edge case: it begins and ends with the marker, but one character cannot be
  // both markers, so it stays.
  const struct {
    const char* text;
    const char* removed;
  } cases[] = {{"XX", ""}, {"X a X", " a "}, {"X", "X"}, {"Xa", "Xa"}, {"", ""}, {"aX", "aX"}};
  for (const auto& c : cases) EXPECT_EQ(RemoveXMarkersA(c.text), c.removed) << c.text;
  EXPECT_EQ(AddXMarkersA(""), "XX");
  EXPECT_EQ(RemoveXMarkersA(AddXMarkersA("  padded ")), "  padded ");
}

TEST_F(SettingsStore, TheIniFileIsFoundBesideTheProgramInTheCommonFolderOrInAppData) {
  const auto& folder = scratch_.Folder();
  folder.MakeFolder("bin");
  // The program folder is taken from the first argument, so this makes the scratch "bin" that
  // folder.
  win::SetCommandLine({win::WindowsPathOf(folder.Host("bin/pendrelsync"))});
  // Neither file exists yet, so the first name is the answer; once Vorelda.ini is there, the
  // second name wins.
  EXPECT_EQ(OpenIniNextToProgram({u"VoreldaPRO", u"Vorelda"}, false)->FileName(),
            PathOf("bin/VoreldaPRO.ini"));
  folder.WriteFile("bin/Vorelda.ini", "[Main]\r\n");
  EXPECT_EQ(OpenIniNextToProgram({u"VoreldaPRO", u"Vorelda"}, false)->FileName(),
            PathOf("bin/Vorelda.ini"));

  const test_support::ScopedEnvironment common("ALLUSERSPROFILE",
                                               win::WideToUtf8(PathOf("common")));
  const auto commonIni = OpenCommonIni(u"Vorelda");
  EXPECT_TRUE(folder.Exists("common/Vorelda"));
  EXPECT_EQ(commonIni->FileName(), PathOf("common") + u"\\Vorelda\\Vorelda.ini");

  const auto appData = OpenUserAppDataIni(u"Vorelda");
  ASSERT_NE(appData, nullptr);
  EXPECT_EQ(appData->FileName(), PathOf("config") + u"\\Vorelda.ini");
  // The command line is shared by the whole process, so the scratch path is taken out again.
  win::SetCommandLine(std::vector<WideString>{});
}

}  // namespace
}  // namespace base
