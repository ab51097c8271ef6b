/*
 * Runs the test mail command from argument check to exit code. RunTestMail skips the first
 * argument unchecked, so AsksForTestMail must have accepted the same list first. Unknown switches
 * are refused before the settings store is opened, and a signal reaches the mail only through a
 * flag read by the callback passed to it.
 */
#include "scheduler/TestMailCommand.h"

#include <atomic>

#include "base/SettingsStore.h"
#include "base/WideFiles.h"
#include "email/SyncEmail.h"
#include "platform/win/TerminationSignals.h"
#include "scheduler/ExitCodes.h"
#include "scheduler/ProgramParams.h"
#include "scheduler/SettingsLocation.h"
#include "windows/VRLDCustomizeMain.h"

namespace scheduler {
namespace {

// The settings store is let go before the program's end takes the paths it names.
class SettingsStoreScope {
 public:
  explicit SettingsStoreScope(WideString iniFile) {
    OpenSettingsStore(ReadServiceSettingsLocation(), iniFile);
  }
  ~SettingsStoreScope() {
    base::KZUseIni.store(nullptr);
    base::KZUseIniRead.store(nullptr);
  }
  SettingsStoreScope(const SettingsStoreScope&) = delete;
  SettingsStoreScope& operator=(const SettingsStoreScope&) = delete;
};

}  // namespace

bool AsksForTestMail(const std::vector<WideString>& arguments) {
  return !arguments.empty() && arguments.front() == u"--test-mail";
}

int RunTestMail(const std::vector<WideString>& arguments, std::ostream& out, std::ostream& err) {
  const std::vector<WideString> switches(arguments.begin() + 1, arguments.end());
  if (const auto unknown = FirstUnknownArgument(switches)) {
    err << "pendrelsync: --test-mail: unknown switch \"" << platform::win::WideToUtf8(*unknown)
        << "\"\n";
    return kExitCannotStart;
  }
  // Declared before the signal handler that holds a reference to it, so it is destroyed after that
  // handler.
  std::atomic<int> endSignal{0};
  const platform::win::TerminationSignals signals([&endSignal](int signal) { endSignal = signal; });
  const windows::TProgramBranding branding(err, "pendrelsync");
  const SettingsStoreScope store(ProcessParams(switches, base::WideGetCurrentDir()).IniFilePath);

  // Declared after the store scope, so the mail object is destroyed while the store pointers are
  // still set.
  email::TFSyncEmail mail({});
  const email::TTestMailResult result = mail.SendTestMail([&endSignal] { return endSignal != 0; });
  using TOutcome = email::TTestMailResult::TOutcome;
  (result.Outcome == TOutcome::kSent ? out : err) << result.Text << std::endl;
  switch (result.Outcome) {
    case TOutcome::kSent:
      return kExitSuccess;
    case TOutcome::kNoRecipients:
      return kExitCannotStart;
    case TOutcome::kCancelled:
      // SIGTERM, number 15, gives 128 + 15 = 143.
      return kExitEndedBySignal + endSignal;
    // Leaves the switch for the shared return below, which also covers a value outside the listed
    // outcomes.
    case TOutcome::kFailed:
      break;
  }
  return kExitRunFailed;
}

}  // namespace scheduler
