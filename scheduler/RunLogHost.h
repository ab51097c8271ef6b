// What the program tells the engine about run logs: whether and where they are written,
// their first lines, the e-mail block near their end, the default log folder, and the
// pruning of a profile's older logs after a run.
#pragma once

#include <vector>

#include "platform/win/Types.h"

namespace scheduler {

using platform::win::AnsiString;
using platform::win::TDateTime;
using platform::win::WideString;

class TFSyncMainCommon;

// What the e-mail block says about the run that just ended.
struct TRunMailFacts {
  bool Scheduled = true;
  bool CarriedOut = false;
  bool HadErrors = false;  // the run had errors or one of its failure marks is set
  WideString ResultText;
};

class TRunLogHost {
 public:
  explicit TRunLogHost(TFSyncMainCommon& mainForm) : mainForm_(mainForm) {}

  bool LoggingEnabled() const;
  // The "/LOGFILE=" file when one was given, else the current log folder.
  WideString GetLogLocation() const;
  // 0 with "/LOGFILE=", else the "Logging" level.
  int GetLoggingLevel() const;
  // Makes the default folder (private to the user, 0700) the log folder when the current
  // one cannot be used; false when "/LOGFILE=" or "LockLogFolder" rule that out, when it
  // is the current folder already, or when it cannot be made.
  bool EnsureDefaultLogFolder();
  // The default: "%APPDATA%\Vorelda\Logs".
  static WideString DefaultLogFolder();

  // The first lines of a new log: product, version and build, then two empty lines.
  static std::vector<AnsiString> LogHeaderLines();
  // The e-mail settings block with its closing rule (CR LF line breaks); with notification
  // on, the delivery settings' lines follow where the settings are stored.
  AnsiString MailSettingsText(const TRunMailFacts& facts,
                              const std::vector<std::string>& deliverySettings = {}) const;

  // Deletes this profile's oldest per-run logs in the log location until "KeepMaxLogs"
  // remain (below 0: none). Only names of this profile's per-run form count, never
  // another profile's whose name ends or begins the same way, and the current log is
  // never deleted: it counts as one of those kept. Returns the number of logs left.
  int PruneRunLogs(const WideString& profileName, const WideString& currentLogFile) const;

 private:
  TFSyncMainCommon& mainForm_;
};

}  // namespace scheduler
