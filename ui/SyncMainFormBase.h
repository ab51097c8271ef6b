// The main-window base: enumerating the stored profiles, and the message pump that every
// waiting loop calls.
#pragma once

#include <exception>
#include <functional>

#include "ui/KZForm.h"

namespace ui {

using platform::forms::TObject;

// On the main thread: runs the pending posted calls and due timers of the main loop, and
// keeps the caller's last error. On any other thread: nothing.
void ProcessMessagesIfMainThread();

// The engine hands caught exceptions to these; this system shows nothing there.
void ShowCaughtException(const std::exception& error);
void ShowCaughtExceptionMessage(const WideString& message);

// The abstract main window; the scheduler window derives from it.
class tSyncMainFormBase : public tKZForm {
 public:
  using TEnumerateCallback = std::function<void(const WideString& profileName,
                                                const AnsiString& optionValue, TObject* parameter)>;

  using tKZForm::tKZForm;

  // Reads one stored profile into the schedule.
  virtual void Enumerate(const WideString& profileName, const AnsiString& optionValue,
                         TObject* parameter) = 0;

  // Calls the callback (none: Enumerate) for every stored profile, in the order of the value
  // names ignoring case. Over an INI file the file is read afresh, so that another process's
  // changes are seen. Profile names are passed whole, however long. With reportMissingIni, a
  // settings file that cannot be read is reported as a start-up problem and CloseAppNow set.
  void EnumerateProfiles(TObject* parameter, bool reportMissingIni,
                         const TEnumerateCallback& callback = nullptr);

  // The service or background scheduler cannot start: the program is to close.
  bool CloseAppNow = false;

 protected:
  // What the scheduler and the e-mail notification do about a service problem.
  virtual void SetLastStartupProblem(const AnsiString& text) = 0;
  // An information event in the system's event log (service mode only).
  virtual void LogServiceEvent(const AnsiString& text, int category) = 0;
  virtual void SendServiceProblemMail(bool first, bool second, const AnsiString& text) = 0;

 private:
  void EnumerateIniProfiles(TObject* parameter, bool reportMissingIni,
                            const TEnumerateCallback& callback);
  void EnumerateRegistryProfiles(TObject* parameter, const TEnumerateCallback& callback);
  void ReportUnreadableIni(const WideString& fileName);
};

}  // namespace ui
