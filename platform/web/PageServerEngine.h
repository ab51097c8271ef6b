// Between PageServer and the HTTP server behind it, which lives in a module of its own
// (HttpPageServer.cpp): cpp-httplib starts OpenSSL with its error strings and configuration as
// it is loaded, a cost no run without the page should pay.
#pragma once

#include <string>

#include "platform/web/PageServer.h"

namespace platform::web {

// A listening server; its destructor ends the listener and the open event streams.
class PageServerEngine {
 public:
  virtual ~PageServerEngine() = default;
  virtual int Port() const = 0;
  virtual void Publish(const std::string& state) = 0;
  virtual int Watchers() const = 0;
};

// The module's one entry: a server on 127.0.0.1 that answers under the token, or null with
// the reason in `error` (the port cannot be had).
using StartPageServerEngineFunction = PageServerEngine* (*)(PageServerOptions options,
                                                            const std::string& token,
                                                            std::string& error);
inline constexpr char kStartPageServerEngine[] = "StartPageServerEngine";

}  // namespace platform::web
