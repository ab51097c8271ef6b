// The FTP client session: replies, log-on, TLS, data connections and transfers.
#include "platform/ftp/Session.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "platform/ftp/Deflate.h"
#include "platform/ftp/Errors.h"

namespace platform::ftp {

// The connections, their TLS and their failures are the network layer's.
using net::Channel;
using net::ClosedGracefully;
using net::Error;
using net::LimitExceeded;
using net::Listener;
using net::NotConnected;
using net::RequestedVersionLogLine;
using net::TlsContext;
using net::UserAbort;

namespace {

// What one answer of a server may hold. Real replies and listing lines are far shorter, and a
// listing of this size holds some five million entries; beyond these the server is faulty or
// hostile, and reading on would only cost memory.
constexpr std::size_t kMaxLineLength = 64 * 1024;
constexpr std::size_t kMaxReplyBytes = 1024 * 1024;
constexpr std::size_t kMaxListingBytes = std::size_t(512) * 1024 * 1024;
constexpr std::size_t kBufferSize = 64 * 1024;
// An aborted transfer's second reply may never come; waiting for it is cut short.
constexpr int kAbortReplyWaitMs = 2000;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool StartsWithCode(std::string_view line) {
  return line.size() >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]);
}

bool Positive(int code) {
  return code >= 200 && code < 300;
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

std::string Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// A reply to REST that names a restart point, and not the one asked for ("350 Restarting at
// 0."). A reply without a number cannot tell; the size check after the transfer decides.
bool NamesOtherRestartPoint(const Reply& reply, std::int64_t restartAt) {
  const std::string text = reply.Message();
  bool named = false;
  for (std::size_t at = 0; at < text.size();) {
    if (!IsDigit(text[at])) {
      ++at;
      continue;
    }
    const std::size_t end = std::min(text.find_first_not_of("0123456789", at), text.size());
    const std::string digits = text.substr(at, end - at);
    if (digits.size() <= 18 && std::stoll(digits) == restartAt) return false;
    named = true;
    at = end;
  }
  return named;
}

// Passes a listing on to the sink while its lines and its whole stay within the limits.
class BoundedListingSink {
 public:
  explicit BoundedListingSink(const ByteSink& sink) : sink_(sink) {}

  void operator()(std::string_view bytes) {
    total_ += bytes.size();
    if (total_ > kMaxListingBytes) {
      throw LimitExceeded("The server's listing ran over " + std::to_string(kMaxListingBytes) +
                          " bytes; it was stopped and counts as failed.");
    }
    for (std::string_view rest = bytes;;) {
      const auto end = rest.find('\n');
      const std::size_t run = end == std::string_view::npos ? rest.size() : end;
      if (lineLength_ + run > kMaxLineLength) {
        throw LimitExceeded("The server sent a listing line of more than " +
                            std::to_string(kMaxLineLength) +
                            " bytes; the listing was stopped and counts as failed.");
      }
      if (end == std::string_view::npos) {
        lineLength_ += run;
        break;
      }
      lineLength_ = 0;
      rest.remove_prefix(end + 1);
    }
    sink_(bytes);
  }

 private:
  const ByteSink& sink_;
  std::size_t total_ = 0;
  std::size_t lineLength_ = 0;
};

[[noreturn]] void RaiseReply(const Reply& reply) {
  if (reply.code == 452 || reply.code == 552) throw StorageExceeded(reply.code, reply.Message());
  throw ReplyError(reply.code, reply.Message());
}

// The port of "229 Entering Extended Passive Mode (|||port|)".
int ExtendedPassivePort(const Reply& reply) {
  const std::string text = reply.Text();
  const auto open = text.find('(');
  const auto close = text.find(')', open);
  if (open == std::string::npos || close == std::string::npos) return -1;
  std::string_view inside(text.data() + open + 1, close - open - 1);
  if (inside.size() < 5) return -1;
  const char delimiter = inside.front();
  const auto lastButOne = inside.find_last_of(delimiter, inside.size() - 2);
  if (inside.back() != delimiter || lastButOne == std::string_view::npos) return -1;
  const std::string digits(inside.substr(lastButOne + 1, inside.size() - lastButOne - 2));
  return digits.empty() || !std::all_of(digits.begin(), digits.end(), IsDigit) ? -1
                                                                               : std::stoi(digits);
}

// The port of "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)".
int PassivePort(const Reply& reply) {
  const std::string text = reply.Text().substr(3);
  const auto first = std::find_if(text.begin(), text.end(), IsDigit);
  int numbers[6] = {};
  int count = 0;
  for (auto at = first; at != text.end() && count < 6; ++count) {
    int value = 0;
    if (!IsDigit(*at)) return -1;
    while (at != text.end() && IsDigit(*at)) value = value * 10 + (*at++ - '0');
    numbers[count] = value;
    if (at != text.end() && *at == ',') ++at;
  }
  return count == 6 ? numbers[4] * 256 + numbers[5] : -1;
}

}  // namespace

std::string Reply::Text() const {
  std::string text;
  for (const auto& line : lines) {
    if (!text.empty()) text += "\r\n";
    text += line;
  }
  return text;
}

std::string Reply::Message() const {
  std::string text;
  for (std::string_view line : lines) {
    if (StartsWithCode(line) && std::stoi(std::string(line.substr(0, 3))) == code) {
      line.remove_prefix(std::min<std::size_t>(4, line.size()));
    }
    if (!text.empty()) text += "\r\n";
    text += line;
  }
  return text;
}

// The data connection of one transfer command, from the command to its final reply.
class Session::DataTransfer {
 public:
  // REST goes last before the command, so that no failure on the way leaves a restart
  // offset with the server for a later transfer.
  DataTransfer(Session& session, std::string_view command, std::int64_t restartAt)
      : session_(session) {
    session_.abortRequested_ = false;
    std::unique_ptr<Listener> listener;
    if (session_.options_.passive) {
      data_ = session_.OpenPassiveData();
    } else {
      listener = session_.OpenActiveListener();
    }
    if (restartAt > 0) session_.Restart(restartAt);
    const Reply preliminary = session_.SendCommand(command);
    if (Positive(preliminary.code)) {
      // Nothing to send: the server finished without a data connection.
      finished_ = true;
      return;
    }
    if (preliminary.code / 100 != 1) RaiseReply(preliminary);
    try {
      if (listener) data_ = listener->Accept(session_.options_.timeoutMs);
      if (session_.protectedData_) {
        // Servers require the data connection to resume the control connection's session.
        std::unique_ptr<SSL_SESSION, decltype(&SSL_SESSION_free)> reuse(
            session_.control_.TakeSession(), &SSL_SESSION_free);
        session_.SecureChannel(data_, reuse.get());
      }
    } catch (...) {  // clean-up, then the same failure goes on
      Fail();
      throw;
    }
  }

  bool Finished() const { return finished_; }
  Channel& Data() { return data_; }

  // Raises UserAbort (after ABOR) when the caller asked for it.
  void CheckAbort() {
    if (session_.abortRequested_) session_.FinishAbort(data_);
  }

  // Closes the data connection and checks the command's final reply.
  void Complete() {
    data_.Shutdown(session_.options_.timeoutMs);
    const Reply final = session_.ReadReply();
    if (!Positive(final.code)) RaiseReply(final);
  }

  // After a failure in the middle: the data connection goes, and the command's final
  // reply is read so that the next command gets its own; a control connection that does
  // not answer is closed.
  void Fail() noexcept {
    data_.Close();
    try {
      session_.ReadReply();
    } catch (const Error&) {
      session_.control_.Close();
    }
  }

 private:
  Session& session_;
  Channel data_;
  bool finished_ = false;
};

Session::Session(SessionOptions options) : options_(std::move(options)) {}

Session::~Session() {
  control_.Close();
}

void Session::Log(std::string_view prefix, std::string_view line) const {
  if (!onLog) return;
  if (Upper(line.substr(0, 5)) == "PASS ") line = "PASS ********";
  onLog(std::string(prefix) + std::string(line));
}

void Session::Status(std::string_view text) const {
  if (onStatus) onStatus(text);
}

std::string Session::ServerName() const {
  return options_.port == 21 ? options_.host : options_.host + ":" + std::to_string(options_.port);
}

void Session::Connect() {
  Disconnect();
  abortRequested_ = false;
  modeZ_ = false;
  protectedData_ = false;
  greeting_.clear();
  featReply_.clear();
  try {
    OpenControl();
    LogOn();
    AfterLogOn();
  } catch (...) {  // clean-up, then the same failure goes on
    control_.Close();
    throw;
  }
}

void Session::OpenControl() {
  const bool viaProxy = options_.proxy.form != ProxyForm::None;
  const std::string& host = viaProxy ? options_.proxy.host : options_.host;
  const int port = viaProxy ? options_.proxy.port : options_.port;
  Status("Connecting to " + host + ":" + std::to_string(port) + ".");
  received_.clear();
  control_ = Channel::Connect(host, port, options_.timeoutMs);
  if (options_.tls != TlsMode::None) {
    Log("SSL Status: ", RequestedVersionLogLine(options_.tlsOptions.requestedVersion));
    tls_ = std::make_unique<TlsContext>(options_.tlsOptions);
  }
  if (options_.tls == TlsMode::Implicit) SecureChannel(control_, nullptr);
  Reply greeting = ReadReply();
  while (greeting.code == 120) greeting = ReadReply();
  if (greeting.code != 220) RaiseReply(greeting);
  greeting_ = greeting.Text();
  Status("Connected.");
  if (options_.sendHostCommand) NameHost();
  if (options_.tls == TlsMode::Explicit) SecureControl();
}

void Session::NameHost() {
  const Reply reply = SendCommand("HOST " + options_.host);
  // A server without the command serves its one site; any other refusal would log on to a
  // site the user did not name.
  if (Positive(reply.code) || reply.code == 500 || reply.code == 502) return;
  RaiseReply(reply);
}

void Session::SecureControl() {
  static constexpr std::string_view kAuthLines[] = {"AUTH TLS", "AUTH TLS", "AUTH SSL",
                                                    "AUTH TLS-C", "AUTH TLS-P"};
  const std::string_view line = kAuthLines[int(options_.auth)];
  Reply reply = SendCommand(line);
  if (options_.auth == AuthCommand::Auto && reply.code != 234 && reply.code != 334) {
    reply = SendCommand("AUTH SSL");
  }
  // The log-on must not go out in clear text when the server refuses TLS.
  if (reply.code != 234 && reply.code != 334) RaiseReply(reply);
  SecureChannel(control_, nullptr);
}

void Session::SecureChannel(Channel& channel, ssl_session_st* reuse) {
  channel.StartTls(*tls_, options_.host, reuse, options_.timeoutMs);
  Log("SSL Status: ", channel.TlsDescription());
}

void Session::LogOnAs(const std::string& user, const std::string& password) {
  const Reply reply = Command("USER " + user, {230, 331, 332});
  if (reply.code == 230) return;
  if (reply.code == 332) RaiseReply(reply);  // an account (ACCT) is not supported
  Command("PASS " + password, {230, 202});
}

void Session::LogOn() {
  const ProxyOptions& proxy = options_.proxy;
  const std::string server = ServerName();
  switch (proxy.form) {
    case ProxyForm::None:
      LogOnAs(options_.user, options_.password);
      break;
    case ProxyForm::UserAtHost:
      if (!proxy.user.empty()) LogOnAs(proxy.user, proxy.password);
      LogOnAs(options_.user + "@" + server, options_.password);
      break;
    case ProxyForm::Site:
    case ProxyForm::Open:
      LogOnAs(proxy.user, proxy.password);
      Command((proxy.form == ProxyForm::Site ? "SITE " : "OPEN ") + server, {200, 220, 230, 250});
      LogOnAs(options_.user, options_.password);
      break;
    case ProxyForm::UserPassCombined:
      LogOnAs(options_.user + "@" + proxy.user + "@" + server,
              options_.password + "@" + proxy.password);
      break;
    case ProxyForm::Transparent:
      LogOnAs(proxy.user, proxy.password);
      LogOnAs(options_.user, options_.password);
      break;
  }
}

void Session::AfterLogOn() {
  if (options_.tls != TlsMode::None) {
    Command("PBSZ 0", {200});
    Command(options_.protectData ? "PROT P" : "PROT C", {200});
    protectedData_ = options_.protectData;
  }
  if (options_.askFeatures) ReadFeatures();
  Command(options_.binary ? "TYPE I" : "TYPE A", {200});
}

void Session::ReadFeatures() {
  const Reply reply = SendCommand("FEAT");
  if (reply.code != 211) return;
  for (const auto& line : reply.lines) featReply_ += line + "\r\n";
}

bool Session::FeatOffers(std::string_view token) const {
  const std::string wanted = Upper(token);
  std::string_view rest = featReply_;
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    const std::string line = Upper(Trimmed(rest.substr(0, end)));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
    if (StartsWithCode(line)) continue;  // the first and the last line
    if (line == wanted || line.starts_with(wanted + " ")) return true;
  }
  return false;
}

void Session::Disconnect() noexcept {
  if (!control_.IsOpen()) return;
  try {
    Send("QUIT");
    ReadReply();
  } catch (const Error&) {
    // The connection goes in any case.
  }
  control_.Shutdown(std::min(options_.timeoutMs, kAbortReplyWaitMs));
  Status("Disconnected.");
}

void Session::Send(std::string_view line) {
  if (!control_.IsOpen()) throw NotConnected();
  Log("", line);
  try {
    control_.WriteAll(std::string(line) + "\r\n", options_.timeoutMs);
  } catch (const Error&) {
    control_.Close();
    throw;
  }
}

std::string Session::ReadLine() {
  for (;;) {
    const auto end = received_.find('\n');
    if (end != std::string::npos) {
      std::string line = received_.substr(0, end);
      received_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (received_.size() > kMaxLineLength) {
      throw LimitExceeded("The server sent a reply line of more than " +
                          std::to_string(kMaxLineLength) + " bytes.");
    }
    char buffer[4096];
    const std::size_t count = control_.ReadSome(buffer, sizeof buffer, options_.timeoutMs);
    if (count == 0) throw ClosedGracefully();
    received_.append(buffer, count);
  }
}

Reply Session::ReadReply() {
  if (!control_.IsOpen()) throw NotConnected();
  try {
    Reply reply;
    std::string line = ReadLine();
    Log("", line);
    if (!StartsWithCode(line)) throw ReplyError(0, line);
    reply.code = std::stoi(line.substr(0, 3));
    const std::string last = line.substr(0, 3) + " ";
    const bool multiLine = line.size() > 3 && line[3] == '-';
    std::size_t replyBytes = line.size();
    reply.lines.push_back(std::move(line));
    while (multiLine && !reply.lines.back().starts_with(last) &&
           reply.lines.back() != last.substr(0, 3)) {
      reply.lines.push_back(ReadLine());
      Log("", reply.lines.back());
      replyBytes += reply.lines.back().size();
      if (replyBytes > kMaxReplyBytes) {
        throw LimitExceeded("The server's reply " + std::to_string(reply.code) + " ran over " +
                            std::to_string(kMaxReplyBytes) + " bytes without its last line.");
      }
    }
    return reply;
  } catch (const ReplyError&) {
    throw;
  } catch (const Error&) {
    // A reply that did not come leaves the session out of step: it cannot go on.
    control_.Close();
    throw;
  }
}

void Session::Restart(std::int64_t restartAt) {
  const Reply reply = Command("REST " + std::to_string(restartAt), {350});
  if (!NamesOtherRestartPoint(reply, restartAt)) return;
  // The offset must not stay with the server for the transfer that starts afresh.
  SendCommand("REST 0");
  throw RestartRefused(reply.code, "The server was asked to restart at " +
                                       std::to_string(restartAt) + " and answered \"" +
                                       reply.Message() + "\": resume not possible.");
}

Reply Session::SendCommand(std::string_view line) {
  Send(line);
  return ReadReply();
}

Reply Session::Command(std::string_view line, std::initializer_list<int> accepted) {
  Reply reply = SendCommand(line);
  if (std::find(accepted.begin(), accepted.end(), reply.code) == accepted.end()) RaiseReply(reply);
  return reply;
}

std::string Session::PrintWorkingDirectory() {
  const Reply reply = Command("PWD", {200, 250, 257});
  const std::string first =
      reply.lines.front().substr(std::min<std::size_t>(4, reply.lines.front().size()));
  const auto open = first.find('"');
  if (open == std::string::npos) return Trimmed(first);
  std::string folder;
  for (std::size_t at = open + 1; at < first.size(); ++at) {
    if (first[at] != '"') {
      folder += first[at];
    } else if (at + 1 < first.size() && first[at + 1] == '"') {
      folder += '"';
      ++at;
    } else {
      break;
    }
  }
  return folder;
}

Channel Session::OpenPassiveData() {
  int port = -1;
  if (options_.extendedDataCommands) {
    const Reply reply = SendCommand("EPSV");
    if (reply.code == 229) port = ExtendedPassivePort(reply);
  }
  if (port < 0) {
    const Reply reply = Command("PASV", {227});
    port = PassivePort(reply);
  }
  if (port <= 0 || port > 65535) throw ReplyError(0, "The server named no usable data port.");
  // The address in the reply does not count: data goes to the server of the control
  // connection only.
  return Channel::Connect(control_.PeerAddress(), port, options_.timeoutMs);
}

std::unique_ptr<Listener> Session::OpenActiveListener() {
  const std::string address = control_.LocalAddress();
  auto listener = std::make_unique<Listener>(address);
  const std::string port = std::to_string(listener->Port());
  const bool v6 = address.find(':') != std::string::npos;
  if (options_.extendedDataCommands || v6) {
    const Reply reply =
        SendCommand("EPRT |" + std::string(v6 ? "2" : "1") + "|" + address + "|" + port + "|");
    if (Positive(reply.code)) return listener;
    if (v6) RaiseReply(reply);
  }
  std::string hostPart = address;
  std::replace(hostPart.begin(), hostPart.end(), '.', ',');
  const int number = listener->Port();
  Command(
      "PORT " + hostPart + "," + std::to_string(number / 256) + "," + std::to_string(number % 256),
      {200});
  return listener;
}

void Session::FinishAbort(Channel& data) {
  data.Close();
  abortRequested_ = false;
  const int timeoutMs = options_.timeoutMs;
  try {
    Send("ABOR");
    // Two replies are owed: the transfer's own (226 when it had ended, else 426) and the
    // one of ABOR. A server that merges them leaves the second wait without an answer,
    // and the session, no longer sure which reply belongs to what, closes.
    ReadReply();
    options_.timeoutMs = std::min(timeoutMs, kAbortReplyWaitMs);
    ReadReply();
  } catch (const Error&) {
    control_.Close();
  }
  options_.timeoutMs = timeoutMs;
  throw UserAbort();
}

template <typename Move>
void Session::RunTransfer(std::string_view command, std::int64_t restartAt, bool download,
                          std::int64_t announced, Move move) {
  DataTransfer transfer(*this, command, restartAt);
  if (events.workBegin) events.workBegin(download, announced);
  if (transfer.Finished()) return;
  try {
    move(transfer);
    transfer.CheckAbort();
  } catch (const UserAbort&) {
    throw;
  } catch (...) {  // clean-up, then the same failure goes on
    transfer.Fail();
    throw;
  }
  transfer.Complete();
}

void Session::Receive(std::string_view command, std::int64_t restartAt, const ByteSink& sink) {
  RunTransfer(command, restartAt, true, -1, [&](DataTransfer& transfer) {
    std::unique_ptr<Inflater> inflater = modeZ_ ? std::make_unique<Inflater>() : nullptr;
    std::int64_t done = 0;
    char buffer[kBufferSize];
    for (;;) {
      transfer.CheckAbort();
      const std::size_t count = transfer.Data().ReadSome(buffer, sizeof buffer, options_.timeoutMs);
      if (count == 0) break;
      const std::string_view piece(buffer, count);
      const std::string expanded = inflater ? inflater->Expand(piece) : std::string();
      const std::string_view bytes = inflater ? std::string_view(expanded) : piece;
      if (bytes.empty()) continue;
      sink(bytes);
      done += std::int64_t(bytes.size());
      if (events.work) events.work(done);
    }
    if (inflater && !inflater->Finished()) throw Error("MODE Z: the compressed data ended early.");
  });
}

std::string Session::List(std::string_view commandLine) {
  std::string listing;
  List(commandLine, [&listing](std::string_view bytes) { listing += bytes; });
  return listing;
}

void Session::List(std::string_view commandLine, const ByteSink& sink) {
  BoundedListingSink bounded(sink);
  Receive(commandLine, 0, std::ref(bounded));
}

void Session::Retrieve(std::string_view name, std::int64_t restartAt, const ByteSink& sink) {
  Receive("RETR " + std::string(name), restartAt, sink);
}

void Session::Store(std::string_view name, bool append, std::int64_t announced,
                    const ByteSource& source) {
  const std::string command = (append ? "APPE " : "STOR ") + std::string(name);
  RunTransfer(command, 0, false, announced, [&](DataTransfer& transfer) {
    std::unique_ptr<Deflater> deflater = modeZ_ ? std::make_unique<Deflater>() : nullptr;
    std::int64_t done = 0;
    char buffer[kBufferSize];
    for (;;) {
      transfer.CheckAbort();
      const std::size_t count = source(buffer, sizeof buffer);
      const std::string_view piece(buffer, count);
      const std::string compressed =
          deflater ? deflater->Compress(piece, count == 0) : std::string();
      transfer.Data().WriteAll(deflater ? std::string_view(compressed) : piece, options_.timeoutMs);
      if (count == 0) break;
      done += std::int64_t(count);
      if (events.work) events.work(done);
    }
  });
}

void Session::SetModeZ(bool on) {
  if (on == modeZ_) return;
  Command(on ? "MODE Z" : "MODE S", {200});
  modeZ_ = on;
}

int Session::ReceiveBufferSize() const {
  return control_.ReceiveBufferSize();
}

}  // namespace platform::ftp
