// The settings-location decision over registry hives and files in a scratch folder.
#include "scheduler/SettingsLocation.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/AnsiRegistry.h"
#include "base/SettingsStore.h"
#include "platform/win/CommandLine.h"
#include "platform/win/HostPath.h"
#include "platform/win/Registry.h"
#include "platform/win/Text.h"
#include "testing/Environment.h"

namespace scheduler {
namespace {

namespace win = platform::win;

// Checks which settings file opens for given registry values, files and command-line path, and
// what is then stored as the user's choice. The fixture gives each test a scratch registry and
// folder, points ALLUSERSPROFILE into it and sets the program's path to bin/pendrelsync.
// WriteValue and UserChoice prepare and read the registry. Open runs the decision and compares
// both shared store pointers with the returned path, so the tests themselves mostly compare paths.
void WriteValue(win::HKEY root, const char* key, const char* name, const AnsiString& value) {
  base::TAnsiRegistry registry;
  registry.SetRootKey(root);
  ASSERT_TRUE(registry.OpenKey(key, true));
  registry.WriteString(name, value);
}

AnsiString UserChoice() {
  base::TAnsiRegistry registry;
  registry.SetRootKey(win::HKEY_CURRENT_USER);
  if (!registry.OpenKey(kPreferencesKey, false)) return "<none>";
  return registry.ValueExists("Preferences") ? registry.ReadString("Preferences") : "<none>";
}

class SettingsLocationTest : public ::testing::Test {
 protected:
  SettingsLocationTest()
      : allUsers_("ALLUSERSPROFILE",
                  win::WideToUtf8(win::WindowsPathOf(scratch_.Folder() / "all"))) {
    scratch_.Folder().MakeFolder("bin");
    // The lookup of an INI file named like the program starts from this path and so ends at
    // bin/pendrelsync.ini.
    win::SetCommandLine(std::vector<WideString>{win::Utf8ToWide(Host("bin/pendrelsync"))});
  }
  ~SettingsLocationTest() override {
    // The store pointers are global to the process; left set, they would carry this test's file
    // into the next test.
    base::KZUseIni.store(nullptr);
    base::KZUseIniRead.store(nullptr);
    win::SetCommandLine(std::vector<WideString>{});
  }

  std::string Host(const std::string& relative) const { return scratch_.Folder() / relative; }
  WideString Windows(const std::string& relative) const {
    return win::WindowsPathOf(Host(relative));
  }

  // Both arguments are copies, so a machine-wide choice written into ini does not change the
  // caller's case data.
  WideString Open(const TServiceSettingsLocation& location = {}, WideString ini = {}) {
    const WideString path = OpenSettingsStore(location, ini);
    const auto opened = base::KZUseIni.load();
    // An empty path has to go with no open object, a path with an object of that name.
    EXPECT_EQ(opened ? opened->FileName() : WideString(), path);
    EXPECT_EQ(base::KZUseIniRead.load(), opened);
    return path;
  }

  // Declared before allUsers_, because members are built in this order and the variable's value is
  // taken from the scratch folder.
  test_support::ScratchRegistry scratch_;
  test_support::ScopedEnvironment allUsers_;
};

TEST_F(SettingsLocationTest, NothingChosenAndNoIniBesideTheProgramMeansAllUsers) {
  EXPECT_EQ(Open(), Windows("all/Vorelda/Vorelda.ini"));
  EXPECT_EQ(UserChoice(), "A");
}

TEST_F(SettingsLocationTest, AnIniNamedLikeTheProgramMakesTheChoiceBesideTheProgram) {
  scratch_.Folder().WriteFile("bin/pendrelsync.ini");
  EXPECT_EQ(Open(), Windows("bin/VoreldaPRO.ini"));  // none exists yet: the first name
  EXPECT_EQ(UserChoice(), "1");
  // The "1" stored by the first call now decides; of the two names only this one exists, so it is
  // opened.
  scratch_.Folder().WriteFile("bin/Vorelda.ini");
  EXPECT_EQ(Open(), Windows("bin/Vorelda.ini"));
}

TEST_F(SettingsLocationTest, RegistryOnlyIgnoresAStaleIniBesideTheProgram) {
  scratch_.Folder().WriteFile("bin/Vorelda.ini");
  // "0" sorts before '1', so the decision returns before it looks for a file beside the program.
  WriteValue(win::HKEY_CURRENT_USER, kPreferencesKey, "Preferences", "0");
  EXPECT_EQ(Open(), u"");
  EXPECT_EQ(base::KZUseIni.load(), nullptr);
}

TEST_F(SettingsLocationTest, ChoicesAreReadInOrderOfPrecedence) {
  struct Case {
    const char* name;
    AnsiString userChoice;
    AnsiString machineChoice;
    TServiceSettingsLocation service;
    WideString commandLine;
    std::string expected;  // relative to the scratch folder
  };
  const AnsiString fullPath = win::WideToAnsi(Windows("own/full.ini"));
  const AnsiString servicePath = win::WideToAnsi(Windows("svc/prefs.ini"));
  const Case cases[] = {
      {"/INI= beats every registry choice",
       "0",
       "A",
       {"0", servicePath},
       Windows("cmd.ini"),
       "cmd.ini"},
      {"the service's choice beats the user's", "0", "", {"A", ""}, {}, "all/Vorelda/Vorelda.ini"},
      {"the machine's choice beats the user's", "0", fullPath, {}, {}, "own/full.ini"},
      {"a full path as the user's choice", fullPath, "", {}, {}, "own/full.ini"},
      {"the installer's path when nothing is explicit",
       "1",
       "",
       {"", servicePath},
       {},
       "svc/prefs.ini"},
      {"an explicit machine choice beats the installer's path",
       "",
       "1",
       {"", servicePath},
       {},
       "bin/VoreldaPRO.ini"},
      {"/INI= beats the installer's path",
       "",
       "",
       {"", servicePath},
       Windows("cmd.ini"),
       "cmd.ini"},
  };
  for (const auto& c : cases) {
    // The registry lasts from one case to the next, so both values are written each time; an empty
    // text reads as no choice and wipes out the previous case's value.
    WriteValue(win::HKEY_CURRENT_USER, kPreferencesKey, "Preferences", c.userChoice);
    WriteValue(win::HKEY_LOCAL_MACHINE, kPreferencesKey, "Preferences", c.machineChoice);
    EXPECT_EQ(Open(c.service, c.commandLine), Windows(c.expected)) << c.name;
  }
}

TEST_F(SettingsLocationTest, TheInstallersValuesAreReadFromTheMachineHive) {
  WriteValue(win::HKEY_LOCAL_MACHINE, "Software\\PendrelSync", "PreferencesV4", "2");
  WriteValue(win::HKEY_LOCAL_MACHINE, "Software\\PendrelSync", "PrefsPathV4", "C:\\x.ini");
  // Starting from the other hive proves that the call itself changes the root.
  base::SettingsRootKey = win::HKEY_LOCAL_MACHINE;
  const auto location = ReadServiceSettingsLocation();
  EXPECT_EQ(location.PreferencesV4, "2");
  EXPECT_EQ(location.PrefsPathV4, "C:\\x.ini");
  EXPECT_EQ(base::SettingsRootKey.load(), win::HKEY_CURRENT_USER);
}

}  // namespace
}  // namespace scheduler
