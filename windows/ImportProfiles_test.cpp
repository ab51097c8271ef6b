/*
 * Runs the import window against a temporary INI file and checks what reaches the program's own
 * settings. ImportFile writes profiles through the real saving code by pointing both store
 * pointers at the temporary file and then putting them back; StoredLeftPath later reads the result
 * from the program's own store. The first test goes through the OK button with one entry unchecked
 * and one damaged, the second through the unseen import with files of one, two, damaged and no
 * profiles.
 */
#include "windows/ImportProfiles.h"

#include <gtest/gtest.h>

#include "base/SettingsStore.h"
#include "platform/forms/Presenter.h"
#include "platform/win/Text.h"
#include "profile/SyncProfileBase.h"
#include "testing/ScratchSettings.h"
#include "testing/TempTree.h"
#include "ui/UserIO.h"

namespace windows {
namespace {

using platform::forms::ScriptedPresenter;

class ImportProfilesTest : public ::testing::Test {
 protected:
  // The first test turns the user interface on to see the closing message; this turns it off again
  // for whatever runs next.
  ~ImportProfilesTest() override { ui::NoUserInterface = true; }

  // Profiles saved into the import file with these left paths; a name without a path gets
  // a value no profile can be read from.
  WideString ImportFile(const std::vector<std::pair<WideString, WideString>>& profiles) {
    folder_.WriteFile("import.ini", "");
    const auto import = std::make_shared<base::TKZIniFile>(folder_.Path("import.ini"));
    const auto own = base::KZUseIni.load();
    // Save writes to whichever store is current, so the import file takes the place of the
    // program's own one while the profiles are written.
    base::KZUseIni.store(import);
    base::KZUseIniRead.store(import);
    for (const auto& [name, leftPath] : profiles) {
      if (leftPath.empty()) {
        import->WriteString("Profiles", "opt_" + platform::win::WideToUtf8(name), "damaged");
        continue;
      }
      Save(name, leftPath);
    }
    base::KZUseIni.store(own);
    base::KZUseIniRead.store(own);
    return folder_.Path("import.ini");
  }

  static void Save(const WideString& name, const WideString& leftPath) {
    profile::tSyncProfileBase profile(name);
    profile.LeftPath = leftPath;
    profile.RightPath = u"C:\\Backup";
    profile.CopyLeftToRight = true;
    profile.SaveToReg();
  }

  // The left path of the profile in the program's own settings; empty when it is not there.
  static WideString StoredLeftPath(const WideString& name) {
    profile::tSyncProfileBase profile(name);
    return profile.ReadFromReg() ? profile.LeftPath : WideString();
  }

  test_support::ScratchSettings settings_;
  test_support::TempTree folder_;
  ScriptedPresenter presenter_;
  platform::forms::PresenterScope scope_{presenter_};
};

TEST_F(ImportProfilesTest, ImportsTheReadableCheckedProfilesAndAlwaysReturnsToItsOwnSettings) {
  // An older profile of the same name, so that the import has something to overwrite.
  Save(u"Alpha", u"C:\\Old");
  const WideString file = ImportFile({{u"Alpha", u"C:\\New"},
                                      {u"Zulu", u""},
                                      {u"Beta Ünï", u"C:\\Beta"},
                                      {u"Gamma", u"C:\\Gamma"}});
  const auto own = base::KZUseIni.load();
  TFImportProfiles window;
  ASSERT_TRUE(window.LoadProfileList(file));
  // The list is sorted although the file was written in another order, and Zulu appears despite
  // its damaged value because listing looks at names only.
  EXPECT_EQ(window.CLB.Items, (std::vector<WideString>{u"Alpha", u"Beta Ünï", u"Gamma", u"Zulu"}));
  int refreshed = 0;
  window.ProfileListChanged = [&] { ++refreshed; };
  window.btAllClick();
  // Index 2 refers to the sorted list: Alpha, Beta Ünï, Gamma, Zulu.
  window.CLB.SetChecked(2, false);  // Gamma stays behind
  ui::NoUserInterface = false;
  window.btOK.Click();

  const auto events = presenter_.Events();
  ASSERT_FALSE(events.empty());
  // Four are listed; Gamma is unchecked and Zulu unreadable, which leaves two.
  EXPECT_EQ(events.back().Text, u"2 profiles have been imported.");
  EXPECT_EQ(window.ModalResult(), platform::forms::mrOk);
  EXPECT_EQ(refreshed, 1);
  // Zulu sorts last, so the final read fails and only the scope's end can have restored the store.
  EXPECT_EQ(base::KZUseIni.load(), own) << "the last profile could not be read";
  EXPECT_EQ(base::KZUseIniRead.load(), own);
  EXPECT_EQ(StoredLeftPath(u"Alpha"), u"C:\\New") << "an existing profile is overwritten";
  EXPECT_EQ(StoredLeftPath(u"Beta Ünï"), u"C:\\Beta");
  EXPECT_EQ(StoredLeftPath(u"Gamma"), u"");
  EXPECT_EQ(StoredLeftPath(u"Zulu"), u"");
}

TEST_F(ImportProfilesTest, TheUnseenImportNamesTheProfileOnlyWhenTheFileHeldOne) {
  EXPECT_EQ(ImportProfilesSilently(ImportFile({{u"Only", u"C:\\Only"}})), "Only");
  EXPECT_EQ(StoredLeftPath(u"Only"), u"C:\\Only");

  EXPECT_EQ(ImportProfilesSilently(ImportFile({{u"One", u"C:\\1"}, {u"Two", u"C:\\2"}})), "");
  // Both were imported even though no name is returned.
  EXPECT_EQ(StoredLeftPath(u"Two"), u"C:\\2");

  // One entry is listed but none imported, so the name stays empty here too.
  EXPECT_EQ(ImportProfilesSilently(ImportFile({{u"Broken", u""}})), "");
  TFImportProfiles window;
  EXPECT_FALSE(window.LoadProfileList(ImportFile({})));
  window.btAllClick();
  window.btOKClick(false);
  EXPECT_EQ(window.ImportedTotal, 0);
}

}  // namespace
}  // namespace windows
