// The local web page's server: HTTP on 127.0.0.1 only, every address under a random token,
// the page's files, its state as server-sent events, and the actions a person takes there.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace platform::web {

// What a person did on the page: the fields of the form it posted ("do", "window", ...).
using PageAction = std::map<std::string, std::string>;

struct PageServerOptions {
  // 0: a free port.
  int Port = 0;
  // Called on a server thread for each accepted action; false answers 400.
  std::function<bool(const PageAction&)> OnAction;
};

// Threads: the server answers on threads of its own; Publish and the accessors may be called
// from any thread. Requests whose path does not start with the token get 403; an action is
// taken only from the page itself (its Origin, or without one its Host, is this address).
class PageServer {
 public:
  // Listens at once; throws platform::win::Exception when the port cannot be had or the
  // server's module cannot be loaded.
  explicit PageServer(PageServerOptions options);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // "http://127.0.0.1:<port>/<token>/": the page; it holds the secret.
  std::string Address() const;
  int Port() const;
  // Sends the state (a JSON text) to every open page and to those that open later.
  void Publish(const std::string& state);
  // The number of pages open now (their event streams).
  int Watchers() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A random access token: 32 hexadecimal digits from the system's random source.
std::string NewAccessToken();

}  // namespace platform::web
