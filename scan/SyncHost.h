// What the engine asks of the program that hosts a profile run: windows, log
// settings, preview choices and stop requests. The scheduler supplies the real
// host; tests record the calls.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>

#include "platform/win/Types.h"

namespace scan {

using platform::win::AnsiString;
using platform::win::Int64;
using platform::win::WideString;

class tSyncProfilePrep;

// Where the run was started from; chooses the log's start line.
enum class TRunOrigin {
  Service,              // the scheduler runs as the system service
  BackgroundScheduler,  // the scheduler runs in the user's session
  RunnerManual,         // a separate process the user started
  RunnerScheduled,      // a separate process the scheduler started
  CommandLine,          // the program was started to run the profile ("/RUN=")
};

class TSyncHost {
 public:
  virtual ~TSyncHost() = default;

  // --- Hooks ----------------------------------------------------------------------------
  virtual void AddPreviewEntry(int previewNumber, int fileListIndex) = 0;
  virtual void BeforeQuestion() {}
  virtual void AfterCopying() {}
  virtual void ShowProgress(int /*step*/, int /*stepCount*/, const WideString& /*text*/,
                            Int64 /*entryCount*/) {}
  // False fails the list building.
  virtual bool AcceptRunMessages() = 0;

  // --- The run log ----------------------------------------------------------------------
  // Writes the product and version lines into the just opened log.
  virtual void WriteLogHeader(tSyncProfilePrep& profile) = 0;
  // Asked once when no log folder is usable; true when the host set one up.
  virtual bool EnsureLogFolder() { return false; }
  virtual bool LogEnabled() = 0;
  virtual AnsiString GetLogFolder() = 0;
  // Mod 16 the file mode (1 one shared file, 2 one per profile, else one per run);
  // 16 abbreviated log, 32 detailed log.
  virtual int LogOptions() = 0;
  // A further header line of the host window; empty for none.
  virtual AnsiString ExtraLogHeader() { return {}; }
  virtual TRunOrigin RunOrigin() = 0;
  // The run is a log-on (1) or log-off (2) job, else 0.
  virtual int SessionJob() { return 0; }

  // --- Preview and run choices -----------------------------------------------------------
  virtual bool PreviewMovesOnly() = 0;
  virtual bool PreviewCheckRule() = 0;
  virtual bool CopyToRightAllowed() = 0;
  virtual bool CopyToLeftAllowed() = 0;
  virtual bool MovesAllowed() = 0;
  virtual bool MovesOnlyMode() = 0;
  virtual bool ShowUnchanged() = 0;
  virtual bool HideOneSided() = 0;
  virtual bool HideTwoSided() = 0;
  virtual bool ShowDeletions() = 0;
  virtual bool DeletionsOnlyMode() = 0;
  virtual bool UnchangedOnlyMode() = 0;
  virtual bool LateAddRespectsFolders() { return true; }
  virtual bool ShowPreviewProgress() { return false; }
  virtual bool PreviewLimited() { return false; }
  virtual bool SpareQueryB() { return false; }
  virtual int ItemLimit() { return INT_MAX; }
  virtual int MaxErrors() { return INT_MAX; }
  virtual bool SpareQueryC() { return true; }
  virtual bool SpareQueryD() { return true; }
  virtual bool PreviewAttached() { return true; }

  // --- Stop requests and modes -----------------------------------------------------------
  // The host's window asks the run to stop.
  virtual bool HostStopRequested() = 0;
  // An int32 that becomes non-zero when the user cancels; nullptr: the profile's request.
  virtual std::atomic<std::int32_t>* CancelFlagAddress() { return nullptr; }
  // A person may be asked (and the process is not the service).
  virtual bool InteractiveMode() { return false; }
  virtual bool ServiceMode() { return false; }
  // A status line of the host window (errors of the log-on, start-up problems).
  virtual void ShowStatus(const AnsiString& /*text*/) {}
};

}  // namespace scan
