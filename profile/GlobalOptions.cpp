// Main-section options, listing commands and the scheduler timer's state.
#include "profile/GlobalOptions.h"

#include <mutex>

#include "base/Base224Text.h"
#include "base/BasicUtils.h"
#include "base/CommaText.h"
#include "base/IniSafeText.h"
#include "base/PasswordScrambler.h"
#include "base/SettingsStore.h"
#include "base/TextHelpers.h"
#include "platform/win/Text.h"
#include "profile/SyncProfileBase.h"

namespace profile {
namespace {

constexpr char kMainSection[] = "Main";

// The lock guards the three fields below it; the getters copy them out under it, so a caller keeps
// its own value when the settings are reloaded or freed.
struct MainSectionState {
  std::mutex lock;
  WideString removeFromFileNames;
  std::vector<WideString> removeFromFileNamesList;
  TVssAccount vss;
};
MainSectionState& State() {
  static MainSectionState state;
  return state;
}

std::atomic<bool> gTimerEnabled{false};
std::atomic<bool> gTimerKnown{false};

// Unscrambling comes first because the INI decoding and the trimming apply to the plain text, not
// to its stored form.
WideString ReadScrambledSetting(const char* name) {
  const AnsiString stored = base::ReadSetting(name, kMainSection, false);
  return base::TrimBlanksWide(base::IniStringToWide(base::UnscrambleWithLength(stored)));
}

bool NamesRecursiveListing(const AnsiString& command) {
  const AnsiString upper = base::UpperCaseAscii(command);
  for (const char* mark : {"-R", "LR", "AR", "/R"}) {
    if (upper.find(mark) != AnsiString::npos) return true;
  }
  return false;
}

}  // namespace

std::atomic<bool> CheckForR_LockingFiles{false};

WideString RemoveFromFileNames() {
  std::lock_guard guard(State().lock);
  return State().removeFromFileNames;
}

std::vector<WideString> RemoveFromFileNamesList() {
  std::lock_guard guard(State().lock);
  return State().removeFromFileNamesList;
}

TVssAccount VssAccount() {
  std::lock_guard guard(State().lock);
  return State().vss;
}

void LoadMainSectionSettings() {
  CheckForR_LockingFiles =
      base::JNToBool(base::ReadSetting("CheckForR_LockingFiles", kMainSection, false));
  const WideString remove =
      platform::win::AnsiToWide(base::ReadSetting("RemoveFromFileNames", kMainSection, true));
  // All settings are read before the lock is taken, so a getter waits only for the assignments,
  // not for the reads.
  const TVssAccount vss{ReadScrambledSetting("VSSAccount"), ReadScrambledSetting("VSSPassword"),
                        ReadScrambledSetting("VSSDomain")};
  std::lock_guard guard(State().lock);
  State().removeFromFileNames = remove;
  State().removeFromFileNamesList = base::CommaTextToList(remove);
  State().vss = vss;
}

void FreeMainSectionSettings() {
  CheckForR_LockingFiles = false;
  std::lock_guard guard(State().lock);
  State().removeFromFileNames.clear();
  State().removeFromFileNamesList.clear();
  State().vss = {};
}

void ListCommandForMode(int mode, bool& recursive, tSyncProfileBase* profile, AnsiString& command) {
  recursive = false;
  // Lowering the mode here keeps command and flag in step: 4 becomes 3, giving "LS -al" with
  // recursive false. Without a profile, 2 and 4 stay recursive.
  if (profile && !profile->RecursiveListingsAllowed()) {
    if (mode == 2) mode = 1;
    if (mode == 4) mode = 3;
  }
  switch (mode) {
    case 1:
      command = "LIST -al";
      return;
    case 2:
      command = "LIST -alR";
      recursive = true;
      return;
    case 3:
      command = "LS -al";
      return;
    case 4:
      command = "LS -alR";
      recursive = true;
      return;
    case 5: {
      if (!profile) break;
      // A run reads the setting once, whichever of its connections lists first.
      static std::mutex reading;
      std::lock_guard guard(reading);
      // A reference, so the value read is remembered in the profile. An empty result leaves the
      // field empty, and the next call reads the setting again.
      AnsiString& setting = profile->FtpListCommand;
      if (setting.empty()) setting = base::ReadSettingTraced("FTPCommand", kMainSection, false);
      command = setting.empty() ? AnsiString("LIST") : setting;
      // The flag comes from the command's own text in any case: "LS -alR" contains "LR" once
      // upper-cased.
      recursive = NamesRecursiveListing(command);
      return;
    }
    default:
      break;
  }
  command = "LIST";
}

void NonRecursiveListMode(int& mode) {
  if (mode == 1 || mode == 2) {
    mode = 1;
  } else if (mode == 3 || mode == 4) {
    mode = 3;
  } else {
    // Mode 5 ends here too, so ListCommandForMode then answers plain "LIST" instead of the
    // profile's own command.
    mode = 0;
  }
}

void SetSchedulerTimerState(bool enabled, bool known) {
  // Stored before the known flag, which IsSchedulerTimerDisabled reads first: a reader that sees
  // the first known state also sees its enabled value.
  gTimerEnabled = enabled;
  gTimerKnown = known;
}

bool IsSchedulerTimerEnabled() {
  return gTimerEnabled;
}

bool IsSchedulerTimerDisabled() {
  // Until a state is set as known, this is false even though the timer is not enabled either.
  return gTimerKnown && !gTimerEnabled;
}

BYTE DecodeSmallValueCharC(char c) {
  return base::DecodeSmallValueChar(std::string_view(&c, 1));
}

}  // namespace profile
