// The page's server: the token here, the HTTP server from its module, loaded at the first page.
#include "platform/web/PageServer.h"

#include <dlfcn.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "platform/web/PageServerEngine.h"
#include "platform/win/Exception.h"
#include "platform/win/StackText.h"

namespace platform::web {

namespace {

// Where the programs are installed, the module is in the library folder beside theirs.
std::string ModulePath() {
  return (std::filesystem::path(win::ExecutablePath()).parent_path() / PENDRELSYNC_PAGE_MODULE)
      .string();
}

// One half is filled: Start when the entry was found, otherwise Failure with the text for the
// exception.
struct LoadedModule {
  StartPageServerEngineFunction Start = nullptr;
  std::string Failure;
};

// RTLD_NOW resolves the module's functions here, so one with a missing symbol fails with a message
// now and not in a later call. A file that loads but lacks the entry is refused too.
LoadedModule LoadModule() {
  const std::string path = ModulePath();
  // Kept for the process's life: a server made by it may live until the end.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  void* start = module ? ::dlsym(module, kStartPageServerEngine) : nullptr;
  if (start != nullptr) return {reinterpret_cast<StartPageServerEngineFunction>(start), {}};
  const std::string failure = module ? path + " is not the page's server" : ::dlerror();
  return {nullptr,
          "The page's server cannot be loaded: " + failure + "; install the program again"};
}

// Loaded at the first call and kept, a failure included: later servers in the same process get the
// same result without another try.
const LoadedModule& Module() {
  static const LoadedModule module = LoadModule();
  return module;
}

}  // namespace

std::string NewAccessToken() {
  std::array<unsigned char, 16> bytes{};
  size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // from `filled` until all 16 are there.
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw win::Exception(std::string_view("No random bytes for the page's token"));
    filled += size_t(got);
  }
  std::string token;
  for (const unsigned char byte : bytes) {
    char digits[3];
    // Two digits for each byte, leading zero kept: 10 gives "0a", so 16 bytes make 32 digits.
    std::snprintf(digits, sizeof digits, "%02x", byte);
    token += digits;
  }
  return token;
}

// Once the constructor has returned, the engine is set, so the other methods use it without a
// check.
struct PageServer::Impl {
  std::string token;
  std::unique_ptr<PageServerEngine> engine;
};

PageServer::PageServer(PageServerOptions options)
    : impl_(std::make_unique<Impl>(Impl{NewAccessToken(), nullptr})) {
  const LoadedModule& module = Module();
  if (module.Start == nullptr) throw win::Exception(module.Failure);
  std::string error;
  impl_->engine.reset(module.Start(std::move(options), impl_->token, error));
  if (!impl_->engine) throw win::Exception(error);
}

PageServer::~PageServer() = default;

std::string PageServer::Address() const {
  return "http://127.0.0.1:" + std::to_string(Port()) + "/" + impl_->token + "/";
}

int PageServer::Port() const {
  return impl_->engine->Port();
}

void PageServer::Publish(const std::string& state) {
  impl_->engine->Publish(state);
}

int PageServer::Watchers() const {
  return impl_->engine->Watchers();
}

}  // namespace platform::web
