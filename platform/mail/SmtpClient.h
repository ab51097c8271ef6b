// Sends one mail over SMTP: plain, STARTTLS or implicit TLS, with an optional log-on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform::mail {

enum class TlsUse {
  kNone,      // plain TCP
  kStartTls,  // plain TCP switched to TLS by STARTTLS; a server that does not offer it fails
  kImplicit,  // TLS from the first byte (port 465)
};

struct SmtpServer {
  std::string host;
  int port = 25;
  TlsUse tls = TlsUse::kNone;
  // PEM file of the authorities that may sign the server's certificate; empty: the system's
  // store. TLS 1.2 or newer, the certificate and the host name are always checked.
  std::string caFile;
  // The name this side gives in EHLO.
  std::string heloName;
};

// An empty user sends no AUTH. The password is handed to the connection only: it never
// reaches an error text or a process argument.
struct SmtpLogOn {
  std::string user;
  std::string password;
};

struct SmtpHooks {
  // Called once, when the server has taken the connection and the mail's sending starts
  // (the log-on or, without one, the envelope); failures before it are connect failures.
  std::function<void()> sending;
  // The bytes of the message written so far; false cancels the transfer.
  std::function<bool(std::uint64_t written)> progress;
};

struct SmtpOutcome {
  bool delivered = false;
  // Whether the connection had been made when it failed (see SmtpHooks::sending).
  bool connected = false;
  // What failed, with the server's last reply where it gave one.
  std::string error;
};

// Sends `message()` (the whole message: headers, an empty line and the body, lines ended by
// CR LF) to every recipient. `message` is called only when the server waits for the
// message's bytes, so that files it reads are read at that moment; a leading "." of a line
// is doubled on the way. Bounded: the connect gives up after 30 s and a transfer that moves
// less than a byte a second for 60 s ends. Raises nothing: the outcome says what happened.
SmtpOutcome SendMail(const SmtpServer& server, const SmtpLogOn& logOn, const std::string& from,
                     const std::vector<std::string>& recipients,
                     const std::function<std::string()>& message, const SmtpHooks& hooks = {});

}  // namespace platform::mail
