// The CONNECT request and the proxy's answer to it.
#include "platform/net/ProxyTunnel.h"

#include "platform/crypto/Digests.h"
#include "platform/net/Errors.h"

namespace platform::net {
namespace {

// ConnectThroughTunnel opens a plain channel to the HTTP proxy, sends a CONNECT request that names
// the real target, and reads the answer up to its empty line. On status 200 it returns that same
// channel, whose bytes from then on go to and come from the target. Another status, a close during
// the head or an overlong head raises TunnelRefused, and the channel closes as it goes out of
// scope.
std::string ConnectRequest(const HttpTunnel& proxy, const std::string& target) {
  std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  if (!proxy.user.empty()) {
    request +=
        "Proxy-Authorization: Basic " + crypto::Base64(proxy.user + ":" + proxy.password) + "\r\n";
  }
  return request + "\r\n";
}

// Byte by byte: what follows the head is the server's and must stay in the socket.
std::string ReadAnswerHead(Channel& channel, int timeoutMs) {
  constexpr std::size_t kLongestHead = 16384;
  std::string head;
  while (!head.ends_with("\r\n\r\n")) {
    char byte = 0;
    if (head.size() > kLongestHead) {
      throw TunnelRefused("The proxy's answer to CONNECT ran over " + std::to_string(kLongestHead) +
                          " bytes.");
    }
    if (channel.ReadSome(&byte, 1, timeoutMs) == 0) {
      throw TunnelRefused("The proxy closed the connection without an answer to CONNECT.");
    }
    head += byte;
  }
  return head;
}

}  // namespace

Channel ConnectThroughTunnel(const HttpTunnel& proxy, const std::string& host, int port,
                             int timeoutMs) {
  Channel channel = Channel::Connect(proxy.host, proxy.port, timeoutMs);
  const std::string target = host + ":" + std::to_string(port);
  channel.WriteAll(ConnectRequest(proxy, target), timeoutMs);
  const std::string head = ReadAnswerHead(channel, timeoutMs);
  const std::string status = head.substr(0, head.find('\r'));
  // "HTTP/1.x 200 ..."
  if (status.size() < 12 || status.compare(9, 3, "200") != 0) {
    throw TunnelRefused("The proxy " + proxy.host + ":" + std::to_string(proxy.port) +
                        " refused the tunnel to " + target + ": " + status);
  }
  return channel;
}

}  // namespace platform::net
