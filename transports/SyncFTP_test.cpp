/*
 * Checks how the FTP settings and the shared account are stored and read back, and how the log-on
 * prompt turns an answer into a URL with credentials. The settings tests write raw values into a
 * scratch settings object and then call a loader or reader. The prompt tests register an answer
 * for the next modal dialog before they call AskLogOnInfo, because that call returns only when the
 * dialog is done. A scripted presenter and a virtual clock stand in for screen and time. The
 * shared-account switch and GlobalFTPAccount belong to the process, so the prompt fixture puts
 * them back after each test.
 */
#include "transports/SyncFTP.h"

#include <gtest/gtest.h>

#include "base/BasicUtils.h"
#include "base/IniSafeText.h"
#include "base/PasswordScrambler.h"
#include "base/RemoteUrls.h"
#include "base/SettingsStore.h"
#include "platform/forms/Presenter.h"
#include "platform/win/Text.h"
#include "testing/ScratchSettings.h"
#include "ui/UserAccount.h"

namespace transports {
namespace {

using platform::forms::Milliseconds;
using platform::forms::PresentedWindow;
using platform::forms::ScriptedPresenter;

class RemoteSettingsTest : public ::testing::Test {
 protected:
  // A null value deletes the key, so a row with a missing value does not see what an earlier row
  // wrote.
  void Set(const char* section, const char* name, const char* value) {
    if (value)
      settings_.Ini().WriteString(section, name, value);
    else
      settings_.Ini().DeleteKey(section, name);
  }

  test_support::ScratchSettings settings_;
};

// The time-out is held between 5 and 6000 seconds: "3" becomes 5 and "9999" becomes 6000, while
// the unreadable "x" gives the default 20. Retries below 1 fall back to 2 instead of being raised
// to a limit. RotateInParallel is on for exactly "1"; "true", "01" and "2" leave it off.
TEST_F(RemoteSettingsTest, TimeOutRetriesAndRotationAreReadAgainAndKeptInTheirLimits) {
  // nullptr: the value is missing.
  const struct {
    const char* timeout;
    const char* retries;
    const char* rotate;
    int expectedTimeout;
    int expectedRetries;
    bool expectedRotate;
  } cases[] = {
      {nullptr, nullptr, nullptr, 20, 2, false}, {"3", "0", "1", 5, 2, true},
      {"9999", "7", "true", 6000, 7, false},     {"x", "x", "01", 20, 2, false},
      {"45", "-3", "2", 45, 2, false},           {"6000", "2", "1", 6000, 2, true},
  };
  // All rows load into the same globals, so a default must replace the value loaded before it: the
  // fourth row expects 20 right after the third left 6000.
  for (const auto& c : cases) {
    Set("Main", "FTPTimeout", c.timeout);
    Set("Main", "FTPRetries", c.retries);
    Set("ExtraServers", "RotateInParallel", c.rotate);
    LoadFTPSettings();
    // A null pointer must not reach std::string, so a missing value is shown as "-".
    const std::string row = std::string(c.timeout ? c.timeout : "-") + "/" +
                            (c.retries ? c.retries : "-") + "/" + (c.rotate ? c.rotate : "-");
    EXPECT_EQ(FTPTimeout, c.expectedTimeout) << row;
    EXPECT_EQ(FTPRetries, c.expectedRetries) << row;
    EXPECT_EQ(RotateInParallel, c.expectedRotate) << row;
  }
}

// Only the first load in the process decodes the setting; the later write of "changed" must go
// unseen. The test therefore needs its own LoadCustomReplacements call to be the first one in this
// process.
TEST_F(RemoteSettingsTest, CustomReplacementsAreDecodedOnceForTheProcess) {
  const WideString pairs = u"a b ,x~y ,\u00e4\u0151,oe";
  Set("Main", "CustomReplacements", base::AddXMarkersA(base::WideToIniString(pairs, 0)).c_str());
  EXPECT_EQ(LoadCustomReplacements(), pairs);
  Set("Main", "CustomReplacements", "changed");
  EXPECT_EQ(LoadCustomReplacements(), pairs);
}

class LogOnPromptTest : public RemoteSettingsTest {
 protected:
  // The body runs before the members are destroyed, so the dialogs are torn down while the main
  // loop and the presenter are still installed.
  ~LogOnPromptTest() override {
    SetAllProfilesShareOneAccount(false);
    GlobalFTPAccount.Set({});
    platform::forms::Application().DestroyComponents();
  }

  // Members are built in this order and destroyed in reverse: each scope refers to the object
  // declared before it, which must outlive it.
  ScriptedPresenter presenter_;
  platform::forms::PresenterScope presenterScope_{presenter_};
  platform::forms::VirtualClock clock_;
  platform::forms::MainLoop loop_{clock_};
  platform::forms::MainLoopScope loopScope_{loop_};
};

// The user name loses its outer blanks (" bob " becomes "bob"), but the password is kept as typed,
// colon included. An empty user or password fails the prompt even after OK, Cancel fails it even
// with both filled in, and a failed prompt hands back the URL unchanged.
TEST_F(LogOnPromptTest, AnAnswerWithUserAndPasswordGoesIntoTheUrlAnyOtherFails) {
  const struct {
    const char16_t* url;
    const char16_t* user;
    const char16_t* password;
    bool ok;
    TPromptStatus status;
    const char16_t* resultUrl;
  } cases[] = {
      {u"ftp://host/dir/sub", u" bob ", u"p:w", true, psCredentialsAvailable,
       u"ftp://bob:p:w{.:CRED:.}host/dir/sub"},
      {u"sftp://ann@host:2222", u"ann", u"pw", true, psCredentialsAvailable,
       u"sftp://ann:pw{.:CRED:.}host:2222"},
      {u"ftp://host/d", u"bob", u"", true, psPromptFailed, u"ftp://host/d"},
      {u"ftp://host/d", u"", u"pw", true, psPromptFailed, u"ftp://host/d"},
      {u"ftp://host/d", u"bob", u"pw", false, psPromptFailed, u"ftp://host/d"},
  };
  for (const auto& c : cases) {
    WideString question;
    // The action runs inside AskLogOnInfo, so it may capture this iteration's locals by reference.
    // The cast to a reference throws if another kind of window is shown.
    presenter_.ActOnNextModal([&](PresentedWindow& window) {
      auto& dialog = dynamic_cast<ui::TFUserAccount&>(window);
      question = dialog.Label3.Caption();
      dialog.edUser.SetText(c.user);
      dialog.edPassword.SetText(c.password);
      (c.ok ? dialog.btOK : dialog.btCancel).Click();
    });
    TFSyncFTP carrier;
    WideString resultUrl;
    carrier.AskLogOnInfo(c.url, false, resultUrl, true);
    const std::string row = platform::win::WideToAnsi(c.url);
    EXPECT_EQ(carrier.PromptStatus, c.status) << row;
    EXPECT_EQ(resultUrl, c.resultUrl) << row;
    if (c.status == psCredentialsAvailable) {
      EXPECT_EQ(carrier.edUser, base::TrimBlanksWide(c.user)) << row;
      EXPECT_EQ(carrier.edPassword, c.password) << row;
    }
    EXPECT_EQ(question, u"   Please supply user name and password for " +
                            base::SplitUrl(c.url, false).Host + u":")
        << row;
  }
  EXPECT_TRUE(GlobalFTPAccount.Get().User.empty());  // not shared: not remembered
}

// Only the password is typed here, so the "ann" in the resulting URL must come from the field the
// dialog filled from the URL.
TEST_F(LogOnPromptTest, TheUrlsAccountIsOfferedAndASharedAccountIsRemembered) {
  SetAllProfilesShareOneAccount(true);
  WideString offered;
  presenter_.ActOnNextModal([&](PresentedWindow& window) {
    auto& dialog = dynamic_cast<ui::TFUserAccount&>(window);
    offered = dialog.edUser.Text();
    dialog.edPassword.SetText(u"secret");
    dialog.btOK.Click();
  });
  TFSyncFTP carrier;
  WideString resultUrl;
  carrier.AskLogOnInfo(u"ftp://ann@host", false, resultUrl, false);
  EXPECT_EQ(offered, u"ann");
  EXPECT_EQ(resultUrl, u"ftp://ann:secret{.:CRED:.}host");
  EXPECT_EQ(GlobalFTPAccount.Get().User, u"ann");
  EXPECT_EQ(GlobalFTPAccount.Get().Password, u"secret");
}

// The prompt's account outlives the process, but the settings file never shows it as typed.
TEST_F(LogOnPromptTest, ASharedAccountIsStoredScrambledForTheNextStart) {
  SetAllProfilesShareOneAccount(true);
  // The prompt asks for user and password only; a subdomain stored earlier must survive when the
  // account is saved.
  Set("Main", "GlobalSubdomain", base::ScrambleWithLength("acme", true).c_str());
  presenter_.ActOnNextModal([&](PresentedWindow& window) {
    auto& dialog = dynamic_cast<ui::TFUserAccount&>(window);
    dialog.edUser.SetText(u"ann");
    dialog.edPassword.SetText(u"Secret-7");
    dialog.btOK.Click();
  });
  TFSyncFTP carrier;
  WideString resultUrl;
  carrier.AskLogOnInfo(u"ftp://host", false, resultUrl, false);

  // Undoes the storage steps in reverse: first the scrambling, then the INI encoding.
  const auto stored = [](const char* name) {
    return base::IniStringToWide(
        base::UnscrambleWithLength(base::ReadSetting(name, "Main", false)));
  };
  EXPECT_EQ(stored("GlobalFTPUser"), u"ann");
  EXPECT_EQ(stored("GlobalFTPPassword"), u"Secret-7");
  EXPECT_EQ(stored("GlobalSubdomain"), u"acme");
  EXPECT_EQ(base::ReadSetting("GlobalFTPPassword", "Main", false).find("Secret"),
            std::string::npos);
}

// Through the settings file itself: blanks at the ends, line breaks, INI syntax and letters
// beyond Latin-1 must all come back.
TEST_F(RemoteSettingsTest, TheGlobalAccountComesBackAsSavedWhateverItHolds) {
  const TAccount account{u" Ann=\u00c9va;[x] ", u"p\u0151ss=;#\r\nword "};
  SaveGlobalFTPAccount(account, u"sub.\u00e4");
  EXPECT_EQ(ReadGlobalFTPAccount().User, account.User);
  EXPECT_EQ(ReadGlobalFTPAccount().Password, account.Password);
  EXPECT_EQ(ReadGlobalSubdomain(), u"sub.\u00e4");
  // Saving an empty account must overwrite the stored one, not leave it in place.
  SaveGlobalFTPAccount({}, u"");
  EXPECT_TRUE(ReadGlobalFTPAccount().User.empty());
  EXPECT_TRUE(ReadGlobalSubdomain().empty());
}

TEST_F(LogOnPromptTest, WithoutPromptingTheUrlStaysAndNothingIsShown) {
  TFSyncFTP carrier;
  // Starts with another value, so the check below proves that the URL was really assigned.
  WideString resultUrl = u"old";
  carrier.AskLogOnInfo(u"ftp://host/d", true, resultUrl, true);
  EXPECT_EQ(resultUrl, u"ftp://host/d");
  EXPECT_EQ(carrier.PromptStatus, psNotAsked);
  EXPECT_TRUE(presenter_.Events().empty());
}

// Uses no scripted presenter, so nothing ever answers the dialog and only its own time limit can
// end it.
TEST(LogOnPromptUnattended, NobodyAnsweringFailsThePromptAfterTwoMinutes) {
  test_support::ScratchSettings settings;
  platform::forms::VirtualClock clock;
  // Idle waits advance the virtual clock at once, so the two minutes (120000 ms) pass without real
  // waiting and can be compared exactly.
  clock.SetSkipIdleTime(true);
  platform::forms::MainLoop loop(clock);
  platform::forms::MainLoopScope scope(loop);
  TFSyncFTP carrier;
  WideString resultUrl;
  carrier.AskLogOnInfo(u"ftp://host/d", false, resultUrl, true);
  EXPECT_EQ(carrier.PromptStatus, psPromptFailed);
  EXPECT_EQ(resultUrl, u"ftp://host/d");
  EXPECT_EQ(clock.SteadyNow(), Milliseconds(120000));
  platform::forms::Application().DestroyComponents();
}

}  // namespace
}  // namespace transports
