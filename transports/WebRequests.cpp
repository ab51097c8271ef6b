// The web transports' client set-up and failures.
#include "transports/WebRequests.h"

#include "base/BasicUtils.h"
#include "base/LocalisableTexts.h"
#include "base/SettingsStore.h"
#include "transports/FTPErrors.h"
#include "transports/TransportErrorTexts.h"

namespace transports {

namespace http = platform::http;
namespace net = platform::net;

// The proxy's log-on kind comes from the caller, while the server's comes from the settings.
// Without a proxy type above 0, options.proxy keeps its default and `proxyAuth` has no effect.
http::ClientOptions WebClientOptions(const TTransportParameters& parameters, const char* userAgent,
                                     http::Auth proxyAuth) {
  const profile::TFTPSettings& settings = parameters.Settings;
  http::ClientOptions options;
  options.user = parameters.User;
  options.password = parameters.Password;
  options.auth = settings.SftpAuthTypes > 0 ? http::Auth::Basic : http::Auth::Automatic;
  options.timeoutMs = parameters.TimeoutMs;
  options.userAgent = userAgent;
  options.caFile = base::ReadSettingTraced("FTPSCAFile", "Main", false);
  if (settings.ProxyType > 0) {
    options.proxy = {settings.ProxyHost, settings.ProxyPort, settings.ProxyUser,
                     settings.ProxyPassword, proxyAuth};
  }
  return options;
}

// A status 404 gives 404 and ECONNRESET gives 10054; -1 covers every failure that is neither a
// status nor a socket error.
int HttpErrorCode(const net::Error& error) {
  if (const auto* status = dynamic_cast<const http::StatusError*>(&error)) return status->Status();
  if (const auto* socket = dynamic_cast<const net::SocketError*>(&error)) {
    return SocketErrorNumber(socket->Errno());
  }
  return -1;
}

std::string HttpErrorText(const net::Error& error) {
  if (const auto* socket = dynamic_cast<const net::SocketError*>(&error)) {
    return SocketErrorText(socket->Errno());
  }
  if (const auto* bad = dynamic_cast<const http::BadResponse*>(&error)) {
    return std::string(bad->what()) + " (" + bad->Detail() + ")";
  }
  return error.what();
}

// The loop has no limit or pause of its own; `retry` decides both. It gets 0 at the first failure,
// so a rule that accepts repeats below 2 lets the operation run three times at most. The operation
// must bear being run again from its start.
void RepeatAfterFailures(const std::function<void()>& operation,
                         const std::function<bool(const net::Error&, int)>& retry,
                         std::string_view protocol) {
  for (int repeats = 0;; ++repeats) {
    try {
      operation();
      return;
    } catch (const net::UserAbort&) {
      // Handled ahead of the general kind, so `retry` is not asked about a cancel.
      throw;
    } catch (const net::Error& error) {
      // A bare throw passes on the same error object with its full type.
      if (!retry(error, repeats)) throw;
      base::ProtocolLogLine(std::string(protocol) + ": repeating after " + HttpErrorText(error));
    }
  }
}

}  // namespace transports
