// The page's HTTP server over cpp-httplib (called only here), built as a module of its own that
// the program loads when it serves the page (PageServerEngine.h).
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

#include "platform/web/PageFiles.h"
#include "platform/web/PageServerEngine.h"

namespace platform::web {

namespace {

using namespace std::chrono_literals;

// An open page hears at least this often, so that a closed one is noticed soon.
constexpr auto kKeepAliveEvery = 2s;
constexpr auto kListenWait = 5s;

// Every answer: never framed, scripts and styles from this page only, no caching (the page
// shows paths), no referrer that would carry the token elsewhere.
void Protect(httplib::Response& response) {
  response.set_header("X-Frame-Options", "DENY");
  response.set_header("Content-Security-Policy",
                      "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; "
                      "form-action 'none'");
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_header("Referrer-Policy", "no-referrer");
  response.set_header("Cache-Control", "no-store");
}

void Refuse(httplib::Response& response, int status, const char* reason) {
  Protect(response);
  response.status = status;
  response.set_content(reason, "text/plain; charset=utf-8");
}

bool SameText(const std::string& left, const std::string& right) {
  if (left.size() != right.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < left.size(); ++i) difference |= left[i] ^ right[i];
  return difference == 0;
}

class HttpPageServer final : public PageServerEngine {
 public:
  HttpPageServer(PageServerOptions options, std::string token)
      : options_(std::move(options)), token_(std::move(token)) {}
  ~HttpPageServer() override { Stop(); }
  HttpPageServer(const HttpPageServer&) = delete;
  HttpPageServer& operator=(const HttpPageServer&) = delete;

  // False with the reason in `error` when the port cannot be had.
  bool Start(std::string& error) {
    Route();
    port_ = options_.Port == 0
                ? server_.bind_to_any_port("127.0.0.1")
                : (server_.bind_to_port("127.0.0.1", options_.Port) ? options_.Port : -1);
    if (port_ <= 0) {
      error = "The page cannot listen on 127.0.0.1:" + std::to_string(options_.Port) +
              ": the port is taken or not allowed; choose another one";
      return false;
    }
    listener_ = std::thread([this] { server_.listen_after_bind(); });
    for (auto waited = 0ms; !server_.is_running() && waited < kListenWait; waited += 10ms)
      std::this_thread::sleep_for(10ms);
    return true;
  }

  int Port() const override { return port_; }
  void Publish(const std::string& state) override {
    {
      const std::lock_guard guard(lock_);
      if (state == state_) return;
      state_ = state;
      ++version_;
    }
    changed_.notify_all();
  }
  int Watchers() const override { return watchers_; }

 private:
  void Stop() {
    {
      const std::lock_guard guard(lock_);
      stopping_ = true;
    }
    changed_.notify_all();
    server_.stop();
    if (listener_.joinable()) listener_.join();
  }

  std::string Prefix() const { return "/" + token_ + "/"; }

  // The token and the host name are checked before anything is answered; a page reached
  // under another host name (a rebound DNS name) is refused too. Any port: a forwarded one
  // (ssh -L) reaches the page under its own.
  httplib::Server::HandlerResponse Admit(const httplib::Request& request,
                                         httplib::Response& response) const {
    const std::string host = request.get_header_value("Host");
    const std::string name = host.substr(0, host.rfind(':'));
    const bool ownHost = name == "127.0.0.1" || name == "localhost";
    const std::string prefix = Prefix();
    const bool tokenGiven = request.path.size() >= prefix.size() &&
                            SameText(request.path.substr(0, prefix.size()), prefix);
    if (ownHost && tokenGiven) return httplib::Server::HandlerResponse::Unhandled;
    Refuse(response, 403, "Forbidden: open the address the program printed.\n");
    return httplib::Server::HandlerResponse::Handled;
  }

  // A state change comes from the page itself: the browser names the origin of the address
  // it was sent to.
  bool FromThePage(const httplib::Request& request) const {
    const std::string origin = request.get_header_value("Origin");
    return origin.empty() ? request.get_header_value("Sec-Fetch-Site") != "cross-site"
                          : origin == "http://" + request.get_header_value("Host");
  }

  void Route() {
    server_.set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
          return Admit(request, response);
        });
    // The first route that matches answers: the events before the files.
    server_.Get(R"(/[0-9a-f]+/events)",
                [this](const httplib::Request&, httplib::Response& response) { Stream(response); });
    server_.Get(R"(/[0-9a-f]+/([a-z.]*))",
                [](const httplib::Request& request, httplib::Response& response) {
                  const std::string name = request.matches[1].str();
                  const PageFile* file = FindPageFile(name.empty() ? "index.html" : name);
                  if (!file) return Refuse(response, 404, "Not found\n");
                  Protect(response);
                  response.set_content(std::string(file->Content), std::string(file->Type));
                });
    server_.Post(R"(/[0-9a-f]+/action)",
                 [this](const httplib::Request& request, httplib::Response& response) {
                   Act(request, response);
                 });
  }

  void Act(const httplib::Request& request, httplib::Response& response) {
    if (!FromThePage(request)) return Refuse(response, 403, "Forbidden: not from the page\n");
    PageAction action;
    for (const auto& [name, value] : request.params) action[name] = value;
    if (!options_.OnAction || !options_.OnAction(action))
      return Refuse(response, 400, "Unknown action\n");
    Protect(response);
    response.set_content("ok\n", "text/plain; charset=utf-8");
  }

  // One open page: it counts as a watcher while its stream lives.
  struct Watcher {
    explicit Watcher(std::atomic<int>& count) : count_(count) { ++count_; }
    ~Watcher() { --count_; }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;
    std::atomic<int>& count_;
    std::uint64_t sent = 0;
  };

  void Stream(httplib::Response& response) {
    Protect(response);
    auto watcher = std::make_shared<Watcher>(watchers_);
    response.set_chunked_content_provider(
        "text/event-stream", [this, watcher](size_t, httplib::DataSink& sink) {
          std::unique_lock lock(lock_);
          changed_.wait_for(lock, kKeepAliveEvery,
                            [&] { return stopping_ || version_ != watcher->sent; });
          if (stopping_) return false;
          std::string event = ": alive\n\n";
          if (version_ != watcher->sent) {
            event = "data: " + state_ + "\n\n";
            watcher->sent = version_;
          }
          lock.unlock();
          return sink.write(event.data(), event.size());
        });
  }

  PageServerOptions options_;
  const std::string token_;
  httplib::Server server_;
  int port_ = 0;
  std::thread listener_;
  std::atomic<int> watchers_{0};
  std::mutex lock_;
  std::condition_variable changed_;
  std::string state_ = "{}";
  std::uint64_t version_ = 1;
  bool stopping_ = false;
};

}  // namespace

}  // namespace platform::web

extern "C" [[gnu::visibility("default")]] platform::web::PageServerEngine* StartPageServerEngine(
    platform::web::PageServerOptions options, const std::string& token, std::string& error) {
  auto server = std::make_unique<platform::web::HttpPageServer>(std::move(options), token);
  if (!server->Start(error)) return nullptr;
  return server.release();
}
static_assert(
    std::is_same_v<decltype(&StartPageServerEngine), platform::web::StartPageServerEngineFunction>);
