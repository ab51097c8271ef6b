// What the web transports (WebDAV, read-only HTTP) share about their requests: the client's
// set-up from the side's parameters, and the numbers and texts of our HTTP client's failures
// that their retry rules weigh.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/http/Client.h"
#include "platform/http/Errors.h"
#include "platform/net/Errors.h"
#include "transports/SyncFTPBase.h"

namespace transports {

// Log-on (Basic when the side's authentication field is above 0, else automatic), time-out,
// the "FTPSCAFile" authorities and, for a proxy type above 0, the proxy with the log-on its
// caller chooses.
platform::http::ClientOptions WebClientOptions(const TTransportParameters& parameters,
                                               const char* userAgent,
                                               platform::http::Auth proxyAuth);

// The HTTP status, the Winsock number of a socket failure, or -1.
int HttpErrorCode(const platform::net::Error& error);
// The failure's text; a socket failure's as every transport words it, a broken answer's
// with what was wrong.
std::string HttpErrorText(const platform::net::Error& error);
// Runs the operation again after each failure of the client that `retry` accepts (given the
// failure and the repeats made so far), with a protocol-log line "<protocol>: repeating after
// ..."; a cancel and the last failure go out as they were raised.
void RepeatAfterFailures(const std::function<void()>& operation,
                         const std::function<bool(const platform::net::Error&, int)>& retry,
                         std::string_view protocol);

}  // namespace transports
