// The service set up as an administrator does it: an installed program, a unit that names it
// and an account the system knows, taken from "/USER=" or from the settings.
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scheduler/ProgramTesting.h"

namespace scheduler {
namespace {

using namespace program_testing;

// The account this test runs as: the system knows it, and a service that takes it stays as it is.
std::string OwnAccount() {
  const passwd* entry = ::getpwuid(::geteuid());
  return entry ? entry->pw_name : "root";
}

class ServiceSetupTest : public ProgramTest {
 protected:
  std::string Units() const { return Host("units"); }
  std::string Unit() const { return Units() + "/pendrelsync.service"; }

  // "/INSTALL" with the arguments, run by the program given; its exit code.
  int Install(std::vector<std::string> arguments, const char* program = PENDRELSYNC_EXE) {
    std::filesystem::create_directories(Units());
    arguments.insert(arguments.begin(), "/INSTALL");
    arguments.push_back("PENDRELSYNC_UNIT_DIR=" + Units());
    ProgramProcess install(arguments, Host("install.out"), program);
    return install.WaitForExit(30s);
  }

  void StoreServiceAccount(const std::string& stored) {
    UseSettingsFile([&] { base::WriteSetting("ServiceAccount", stored, "Main"); });
  }
};

TEST_F(ServiceSetupTest, AnAccountTheSystemDoesNotKnowIsRefusedAndNoUnitIsWritten) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string storedAccount;
  };
  const std::vector<Case> cases = {
      {"named by /USER=", {"/USER=no-such-account-x7"}, ""},
      {"typed into the settings", {"/INI=" + Settings()}, "no-such-account-x7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Unit());
    StoreServiceAccount(c.storedAccount);
    EXPECT_EQ(Install(c.arguments), kExitCannotStart) << ReadText(Host("install.out"));
    EXPECT_NE(ReadText(Host("install.out")).find("\"no-such-account-x7\""), std::string::npos)
        << ReadText(Host("install.out"));
    EXPECT_FALSE(std::filesystem::exists(Unit())) << ReadText(Unit());
  }
}

// The service keeps its databases below the account's home folder: an account without one
// (a system account's "/nonexistent") is installed, with a warning that says what to do.
TEST_F(ServiceSetupTest, AnAccountWithoutAHomeFolderIsWarnedAbout) {
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody || std::filesystem::exists(nobody->pw_dir)) GTEST_SKIP() << "no homeless account";
  ASSERT_EQ(Install({"/USER=nobody"}), kExitSuccess) << ReadText(Host("install.out"));
  EXPECT_NE(ReadText(Host("install.out")).find(std::string(nobody->pw_dir) + " does not exist"),
            std::string::npos)
      << ReadText(Host("install.out"));
}

// Without "/USER=" the unit runs as the settings' account, typed as it is or stored scrambled,
// and the service reads the settings file that was named.
TEST_F(ServiceSetupTest, TheSettingsServiceAccountBecomesTheUnitsUser) {
  const std::string account = OwnAccount();
  for (const std::string& stored : {account, base::ScrambleWithLength(account, true)}) {
    SCOPED_TRACE(stored);
    StoreServiceAccount(stored);
    ASSERT_EQ(Install({"/INI=" + Settings()}), kExitSuccess) << ReadText(Host("install.out"));
    const std::string text = ReadText(Unit());
    EXPECT_NE(text.find("\nUser=" + account + "\n"), std::string::npos) << text;
    const std::string program = std::filesystem::canonical(PENDRELSYNC_EXE).string();
    EXPECT_NE(text.find("\nExecStart=" + program + " /INI=" + Settings() + "\n"), std::string::npos)
        << text;
  }
}

// A service started as root takes the settings' account as it was typed, and says so.
TEST_F(ServiceSetupTest, TheRunningServiceTakesATypedServiceAccount) {
  const std::string timerLog = Host("timer.log");
  UseSettingsFile([&] {
    base::WriteSetting("ServiceAccount", OwnAccount(), "Main");
    base::WriteSetting("TimerLogFile", timerLog, "Main");
  });
  ProgramProcess service({"/INI=" + Settings()}, Host("service.out"));
  EXPECT_TRUE(WaitUntil(
      [&] {
        return ReadText(timerLog).find("The service is logged on as " + OwnAccount() + ".") !=
               std::string::npos;
      },
      30s))
      << ReadText(timerLog) << ReadText(Host("service.out"));
  service.Signal(SIGTERM);
  EXPECT_EQ(service.WaitForExit(30s), kExitSuccess) << ReadText(Host("service.out"));
}

// "cmake --install" puts the programs in the prefix's bin folder, and the installed program's
// unit names it there; systemd finds nothing wrong with the unit where it can be asked.
TEST_F(ServiceSetupTest, AnInstalledProgramNamesItsInstalledPathInTheUnit) {
  const std::string prefix = Host("prefix");
  test_support::ChildProcess cmake(
      {PENDRELSYNC_CMAKE, "--install", PENDRELSYNC_BUILD_DIR, "--prefix", prefix},
      Host("cmake.out"));
  ASSERT_EQ(cmake.WaitForExit(120s), 0) << ReadText(Host("cmake.out"));
  for (const char* name : {"pendrelsync", "pendrelsync-addprofile", "pendrelsync-branding"})
    ASSERT_EQ(::access((prefix + "/bin/" + name).c_str(), X_OK), 0) << name;

  const std::string installed = prefix + "/bin/pendrelsync";
  ASSERT_EQ(Install({"/USER=" + OwnAccount()}, installed.c_str()), kExitSuccess)
      << ReadText(Host("install.out"));
  const std::string text = ReadText(Unit());
  EXPECT_NE(text.find("\nExecStart=" + installed + "\n"), std::string::npos) << text;

  if (::access("/usr/bin/systemd-analyze", X_OK) != 0) return;
  test_support::ChildProcess verify({"systemd-analyze", "verify", Unit()}, Host("verify.out"));
  EXPECT_EQ(verify.WaitForExit(60s), 0) << ReadText(Host("verify.out"));
}

}  // namespace
}  // namespace scheduler
