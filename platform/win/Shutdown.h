// Ending the user's session or the machine (ExitWindowsEx), through logind.
#pragma once

#include "platform/win/Types.h"

namespace platform::win {

using UINT = std::uint32_t;

enum : UINT {
  EWX_LOGOFF = 0,
  EWX_SHUTDOWN = 1,
  EWX_POWEROFF = 8,
};
inline constexpr DWORD SHTDN_REASON_MAJOR_APPLICATION = 0x40000;

// What can end the session or the machine. Each answers whether the request was accepted.
class SessionControl {
 public:
  virtual ~SessionControl() = default;
  // Ends the login session this process belongs to.
  virtual bool LogOff() = 0;
  // Powers the machine off, only where that is permitted without asking anyone.
  virtual bool PowerOff() = 0;
};

// logind over the system bus, bound by name on first use (libsystemd); without it, or
// without a bus, every request answers false.
SessionControl& CurrentSessionControl();

// Installs another session control for a scope (tests).
class SessionControlScope {
 public:
  explicit SessionControlScope(SessionControl& control);
  ~SessionControlScope();
  SessionControlScope(const SessionControlScope&) = delete;
  SessionControlScope& operator=(const SessionControlScope&) = delete;

 private:
  SessionControl* previous_;
};

// EWX_LOGOFF logs the session off; EWX_SHUTDOWN and EWX_POWEROFF power the machine off
// (a Linux shut-down ends with the power off). True when the request was accepted.
bool ExitWindowsEx(UINT flags, DWORD reason);

}  // namespace platform::win
