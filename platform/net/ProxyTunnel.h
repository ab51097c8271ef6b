// A connection through an HTTP proxy's CONNECT tunnel, for clients that speak their protocol
// on a socket of their own (SSH).
#pragma once

#include <string>

#include "platform/net/Channel.h"

namespace platform::net {

// An HTTP proxy that opens the connection with "CONNECT host:port"; a user means Basic
// proxy authentication.
struct HttpTunnel {
  std::string host;
  int port = 8080;
  std::string user;
  std::string password;
};

// Connects to the proxy and has it open the tunnel to host:port: what the channel carries
// then is the server's. Raises TunnelRefused when the proxy does not open it, Channel's
// failures when the proxy cannot be reached or the connection breaks.
Channel ConnectThroughTunnel(const HttpTunnel& proxy, const std::string& host, int port,
                             int timeoutMs);

}  // namespace platform::net
