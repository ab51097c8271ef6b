/*
 * Checks the derived variables, the computer name, the documents folder and the Windows form of
 * paths. The fixture points HOME at a temporary folder and clears the variables that would
 * otherwise leak in from the machine. Its setter remembers the former value of each variable it
 * touches, and teardown puts them all back, so tests must change the environment through that
 * setter.
 */
#include "platform/win/Environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "platform/win/CommandLine.h"
#include "platform/win/HostPath.h"
#include "platform/win/ShellFolders.h"
#include "platform/win/Text.h"
#include "testing/TempTree.h"

namespace platform::win {
namespace {

namespace fs = std::filesystem;

// A home folder of its own and a known set of the variables that the derivations read.
class EnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty HOME would let the tests work outside their temporary folder.
    ASSERT_FALSE(home_.empty());
    Set("HOME", home_);
    Set("USER", "ann");
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR", "USERPROFILE",
                             "USERNAME", "APPDATA", "LOCALAPPDATA", "ALLUSERSPROFILE"}) {
      // The null pointer selects the const char* overload, which removes the variable.
      Set(name, nullptr);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      // A variable that did not exist before is removed again, not left behind as an empty one.
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  void Set(const std::string& name, const char* value) {
    // Only the first change saves the old value. A test that sets USER after SetUp must not
    // replace the saved original with "ann".
    if (!saved_.count(name)) {
      const char* old = ::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value, 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  void Set(const std::string& name, const std::string& value) { Set(name, value.c_str()); }

  // Replaces the whole file, so each call starts a new configuration.
  void WriteUserDirs(const std::string& content) {
    fs::create_directories(home_ + "/.config");
    std::ofstream(home_ + "/.config/user-dirs.dirs") << content;
  }

  // Expected values go through the same conversion as the results, because the temporary folder
  // differs from run to run.
  WideString Home() const { return WindowsPathOf(home_); }

  test_support::TempTree tree_;
  // Reads tree_, so it must stay declared after it.
  const std::string home_ = tree_.Root();
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(EnvironmentTest, WindowsNamesAreDerivedFromTheLinuxOnes) {
  // The trailing slash checks that it does not reach the result: "/srv/data/" must give
  // "C:\srv\data".
  Set("XDG_DATA_HOME", "/srv/data/");
  // The second row asks in lower case, and the last one checks that an unknown name gives an empty
  // text.
  const struct {
    const char16_t* name;
    WideString expected;
  } cases[] = {
      {u"USERPROFILE", Home()},
      {u"userprofile", Home()},
      {u"USERNAME", u"ann"},
      {u"APPDATA", Home() + u"\\.config"},
      {u"LOCALAPPDATA", u"C:\\srv\\data"},
      {u"ALLUSERSPROFILE", u"C:\\var\\lib"},
      {u"PROGRAMFILES", u"C:\\opt"},
      {u"PATH_OF_NOTHING", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DerivedEnvironmentVariable(c.name), c.expected) << WideToUtf8(c.name);
  }
}

TEST_F(EnvironmentTest, SetVariablesWinAndMissingOnesAreDerived) {
  // The value is in Windows form and unlike anything derived from HOME, so it can only come from
  // the environment.
  Set("APPDATA", "D:\\Roaming");
  EXPECT_EQ(GetEnvironmentVariable(u"APPDATA"), u"D:\\Roaming");
  EXPECT_EQ(GetEnvironmentVariable(u"USERPROFILE"), Home());
  EXPECT_EQ(GetEnvironmentVariable(u"NO_SUCH_VARIABLE_AT_ALL"), u"");
}

TEST_F(EnvironmentTest, ComputerNameIsShortAndUpperCase) {
  // The host name differs between machines, so the test checks its form and not a fixed text.
  const WideString name = HostComputerName();
  ASSERT_FALSE(name.empty());
  EXPECT_LE(name.size(), 15u);
  EXPECT_EQ(name.find(u'.'), WideString::npos);
  for (char16_t c : name) EXPECT_FALSE(c >= u'a' && c <= u'z');
  EXPECT_EQ(DerivedEnvironmentVariable(u"USERDOMAIN"), name);
}

TEST_F(EnvironmentTest, DocumentsFolderComesFromUserDirs) {
  // There is no user-dirs.dirs yet, so the default below the home folder applies.
  EXPECT_EQ(DocumentsFolder(), home_ + "/Documents");
  // One entry covers a comment line, another folder's entry, $HOME, escaped quotes and a trailing
  // slash.
  WriteUserDirs(
      "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
      "XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Files\\\"/\"\n");
  EXPECT_EQ(DocumentsFolder(), home_ + "/My \"Files\"");
  WriteUserDirs("XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
  EXPECT_EQ(DocumentsFolder(), "/srv/docs");
  // A relative path is not accepted, and the default comes back.
  WriteUserDirs("XDG_DOCUMENTS_DIR=\"relative/docs\"\n");
  EXPECT_EQ(DocumentsFolder(), home_ + "/Documents");
}

TEST(WindowsPathOf, UsesDriveCAndEscapesWhatWindowsForbids) {
  EXPECT_EQ(WindowsPathOf("/"), u"C:\\");
  EXPECT_EQ(WindowsPathOf("/home/ann/"), u"C:\\home\\ann");
  // A colon is legal in a Linux file name but not in a Windows one, so it is expected as the
  // private-use character U+F03A.
  EXPECT_EQ(WindowsPathOf("/srv/a:b"), u"C:\\srv\\a\uF03Ab");
}

}  // namespace
}  // namespace platform::win
