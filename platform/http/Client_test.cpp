// The HTTP client against a real server on the loopback interface: log-on, what it lets
// callers see of a request, and how it fails.
#include "platform/http/Client.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/http/Errors.h"
#include "testing/TestServers.h"

namespace platform::http {
namespace {

using test_support::WebDavServer;
using test_support::WebDavServerKind;
using test_support::WebDavServerOptions;

Request To(const std::string& method, const std::string& url) {
  Request request;
  request.method = method;
  request.url = url;
  return request;
}

ClientOptions LogOn(const WebDavServer& server, Auth auth) {
  ClientOptions options;
  options.user = server.Options().user;
  options.password = server.Options().password;
  options.auth = auth;
  options.timeoutMs = 10000;
  return options;
}

// The credentials reach the server, never what a log is shown; the answer's status and
// reason phrase are the final response's, after the log-on round of automatic log-on.
TEST(HttpClient, LogsOnWithoutShowingTheCredentials) {
  WebDavServer server(WebDavServerKind::kScripted);
  std::ofstream(server.Root() + "/f.txt") << "content";
  for (const Auth auth : {Auth::Basic, Auth::Automatic}) {
    Client client(LogOn(server, auth));
    std::vector<std::string> sent;
    client.events.requestSent = [&](const std::vector<std::string>& lines) {
      sent.insert(sent.end(), lines.begin(), lines.end());
    };
    const Response response = client.Perform(To("GET", server.Url("/dav/f.txt")));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.reason, "OK");
    EXPECT_EQ(response.body, "content");
    EXPECT_EQ(response.Header("content-length"), "7");
    EXPECT_NE(std::find(sent.begin(), sent.end(), "Authorization: ********"), sent.end());
    for (const std::string& line : sent) {
      EXPECT_EQ(line.find("dGVzdGVy"), std::string::npos) << line;  // base64 of "tester"
    }
  }
  ClientOptions wrong = LogOn(server, Auth::Basic);
  wrong.password = "wrong";
  Client stranger(wrong);
  const Response refused = stranger.Perform(To("GET", server.Url("/dav/f.txt")));
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.reason, "Unauthorized");
}

// Automatic log-on learns the server's scheme from its first refusal and logs on at once
// from then on, instead of being refused before every request.
TEST(HttpClient, AutomaticLogOnIsRefusedOnlyOnce) {
  WebDavServer server(WebDavServerKind::kScripted);
  std::ofstream(server.Root() + "/f.txt") << "content";
  Client client(LogOn(server, Auth::Automatic));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(client.Perform(To("GET", server.Url("/dav/f.txt"))).status, 200);
  const std::vector<std::string> requests = server.Requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "GET /dav/f.txt"), 4);
}

TEST(HttpClient, ABodyGoesOutWholeAndAnAbortStopsIt) {
  WebDavServer server(WebDavServerKind::kScripted);
  Client client(LogOn(server, Auth::Automatic));
  const std::string body(300000, 'b');
  std::size_t offset = 0;
  Request put = To("PUT", server.Url("/dav/up.bin"));
  put.sourceSize = std::int64_t(body.size());
  put.source = [&](char* buffer, std::size_t size) {
    const std::size_t n = std::min(size, body.size() - offset);
    std::copy_n(body.data() + offset, n, buffer);
    offset += n;
    return n;
  };
  put.rewind = [&](std::int64_t to) {
    offset = std::size_t(to);
    return true;
  };
  EXPECT_EQ(client.Perform(put).status, 201);
  std::ifstream stored(server.Root() + "/up.bin", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), body);

  offset = 0;
  client.events.sendProgress = [&](std::int64_t, std::int64_t) { client.Abort(); };
  EXPECT_THROW(client.Perform(put), net::UserAbort);
  client.ClearAbort();
  client.events.sendProgress = nullptr;
  offset = 0;
  EXPECT_EQ(client.Perform(put).status, 201);
}

TEST(HttpClient, AServerThatIsNotThereIsASocketError) {
  int port = 0;
  {
    WebDavServer server(WebDavServerKind::kScripted);
    port = server.Port();
  }
  Client client;
  try {
    client.Perform(To("GET", "http://127.0.0.1:" + std::to_string(port) + "/"));
    FAIL() << "no error";
  } catch (const net::SocketError& error) {
    EXPECT_EQ(error.Errno(), ECONNREFUSED) << error.what();
  }
}

// What no server sends ends the request with the reason, within bounded memory: a header
// line without end, header lines without end, a kept body longer than its caller takes.
TEST(HttpClient, HeaderLinesAndKeptBodiesAreBounded) {
  WebDavServerOptions options;
  options.quirks = {"--hostile"};
  WebDavServer server(WebDavServerKind::kScripted, options);
  Client client(LogOn(server, Auth::Basic));
  const std::pair<const char*, const char*> hostile[] = {
      {"endless-header", "a header line longer than 100 KiB"},
      {"many-headers", "Too large response headers"},
  };
  for (const auto& [answer, reason] : hostile) {
    try {
      client.Perform(To("GET", server.Url(std::string("/dav/hostile/") + answer)));
      ADD_FAILURE() << answer << ": no error";
    } catch (const BadResponse& error) {
      EXPECT_NE(error.Detail().find(reason), std::string::npos) << answer << ": " << error.Detail();
    }
    client.ResetAndClose();
  }

  std::ofstream(server.Root() + "/big.bin") << std::string(std::size_t(2) << 20, 'x');
  Request big = To("GET", server.Url("/dav/big.bin"));
  big.keptBodyLimit = std::size_t(1) << 20;
  try {
    client.Perform(big);
    ADD_FAILURE() << "a body over the limit was kept";
  } catch (const net::Error& error) {
    EXPECT_NE(std::string(error.what()).find("longer than 1048576 bytes"), std::string::npos)
        << error.what();
  }
  client.ResetAndClose();
  big.keptBodyLimit = kKeptBodyLimit;
  EXPECT_EQ(client.Perform(big).body.size(), std::size_t(2) << 20);
}

TEST(HttpClient, RedactsOnlyTheCredentialLines) {
  EXPECT_EQ(RedactedHeaderLine("Authorization: Basic dGVzdGVyOnNlY3JldA=="),
            "Authorization: ********");
  EXPECT_EQ(RedactedHeaderLine("proxy-authorization: Basic eDp5"), "Proxy-Authorization: ********");
  EXPECT_EQ(RedactedHeaderLine("Depth: 1"), "Depth: 1");
}

}  // namespace
}  // namespace platform::http
