// Log-off and power-off requests to logind through libsystemd's bus client.
#include "platform/win/Shutdown.h"

#include <dlfcn.h>
#include <sys/types.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace platform::win {
namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

// The parts of libsystemd's bus client that are used here, as it publishes them.
struct BusError {
  // The members have to match sd_bus_error in order and type, since the library writes into them.
  // All zero is the state it expects of an unused error.
  const char* name = nullptr;
  const char* message = nullptr;
  int needFree = 0;
};

struct SystemdApi {
  int (*openSystem)(void** bus) = nullptr;
  void* (*closeBus)(void* bus) = nullptr;
  int (*callMethod)(void* bus, const char* destination, const char* path, const char* interface,
                    const char* member, BusError* error, void** reply, const char* types,
                    ...) = nullptr;
  int (*readMessage)(void* message, const char* types, ...) = nullptr;
  void* (*freeMessage)(void* message) = nullptr;
  void (*freeError)(BusError* error) = nullptr;
  int (*sessionOfProcess)(pid_t pid, char** session) = nullptr;

  // A name that dlsym did not find is null here. One missing function rules out the whole library,
  // so callers need not test single pointers.
  bool Complete() const {
    return openSystem && closeBus && callMethod && readMessage && freeMessage && freeError &&
           sessionOfProcess;
  }
};

template <class Function>
void Bind(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
}

// Loads and binds once, on the first call; the static keeps the outcome, so a failed load is not
// tried again in this process. The library stays open because the bound pointers lead into it.
const SystemdApi* Systemd() {
  static const SystemdApi* api = []() -> const SystemdApi* {
    void* library = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    static SystemdApi bound;
    Bind(library, "sd_bus_open_system", bound.openSystem);
    Bind(library, "sd_bus_flush_close_unref", bound.closeBus);
    Bind(library, "sd_bus_call_method", bound.callMethod);
    Bind(library, "sd_bus_message_read", bound.readMessage);
    Bind(library, "sd_bus_message_unref", bound.freeMessage);
    Bind(library, "sd_bus_error_free", bound.freeError);
    Bind(library, "sd_pid_get_session", bound.sessionOfProcess);
    return bound.Complete() ? &bound : nullptr;
  }();
  return api;
}

// One connection to the system bus for one request.
class SystemBus {
 public:
  explicit SystemBus(const SystemdApi& api) : api_(api) {
    if (api_.openSystem(&bus_) < 0) bus_ = nullptr;
  }
  ~SystemBus() {
    if (bus_) api_.closeBus(bus_);
  }
  SystemBus(const SystemBus&) = delete;
  SystemBus& operator=(const SystemBus&) = delete;

  bool Connected() const { return bus_ != nullptr; }

  // Calls a manager method with one argument.
  template <class Argument>
  bool Call(const char* member, const char* types, Argument argument) {
    // The argument goes through C variable arguments, so its type must fit types: a char pointer
    // for "s", an int for "b". The compiler can't check this. The caller must have seen
    // Connected() first.
    BusError error;
    void* reply = nullptr;
    const bool ok = api_.callMethod(bus_, kLogin, kManagerPath, kManager, member, &error, &reply,
                                    types, argument) >= 0;
    Release(reply, error);
    return ok;
  }

  // Calls a manager method without arguments that answers a text.
  bool Ask(const char* member, std::string& answer) {
    BusError error;
    void* reply = nullptr;
    const char* text = nullptr;
    const bool ok = api_.callMethod(bus_, kLogin, kManagerPath, kManager, member, &error, &reply,
                                    nullptr) >= 0 &&
                    api_.readMessage(reply, "s", &text) >= 0 && text;
    // text points into the reply, so it is copied before Release frees the message.
    if (ok) answer = text;
    Release(reply, error);
    return ok;
  }

 private:
  void Release(void* reply, BusError& error) {
    if (reply) api_.freeMessage(reply);
    api_.freeError(&error);
  }

  const SystemdApi& api_;
  void* bus_ = nullptr;
};

class Logind final : public SessionControl {
 public:
  bool LogOff() override {
    const SystemdApi* api = Systemd();
    if (!api) return false;
    char* session = nullptr;
    // Process 0 stands for the calling process; the call fails when that belongs to no session.
    // The name comes from malloc and is the caller's to free, which owned does after the request.
    if (api->sessionOfProcess(0, &session) < 0 || !session) return false;
    const std::unique_ptr<char, decltype(&std::free)> owned(session, &std::free);
    SystemBus bus(*api);
    return bus.Connected() && bus.Call("TerminateSession", "s", session);
  }

  // Only a plain "yes" permits it: "challenge" would need someone to authenticate.
  bool PowerOff() override {
    const SystemdApi* api = Systemd();
    if (!api) return false;
    SystemBus bus(*api);
    std::string permitted;
    // The first step that fails ends the chain, so nothing is asked without a connection and
    // PowerOff is sent only after a "yes". The 0 is the interactive flag, false here, so that
    // logind does not ask for authentication either.
    return bus.Connected() && bus.Ask("CanPowerOff", permitted) && permitted == "yes" &&
           bus.Call("PowerOff", "b", 0);
  }
};

Logind gLogind;
SessionControl* gSessionControl = &gLogind;

}  // namespace

SessionControl& CurrentSessionControl() {
  return *gSessionControl;
}

// Keeps the control installed before, so nested scopes must end in reverse order. Only the address
// of control is stored, so it has to outlive the scope.
SessionControlScope::SessionControlScope(SessionControl& control) : previous_(gSessionControl) {
  gSessionControl = &control;
}

SessionControlScope::~SessionControlScope() {
  gSessionControl = previous_;
}

bool ExitWindowsEx(UINT flags, DWORD /*reason*/) {
  // Flags are compared as whole values, not bit by bit: EWX_SHUTDOWN | EWX_POWEROFF is 9 and
  // answers false.
  switch (flags) {
    case EWX_LOGOFF:
      return CurrentSessionControl().LogOff();
    case EWX_SHUTDOWN:
    case EWX_POWEROFF:
      return CurrentSessionControl().PowerOff();
    default:
      return false;
  }
}

}  // namespace platform::win
