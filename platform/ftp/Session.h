// An FTP or FTPS client session: the control connection, its replies, and the data
// connections of listings and transfers. The three FTP transports are thin adapters over
// it; what differs between them (which commands, accepted replies, error kinds) stays
// with them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/Channel.h"
#include "platform/net/Tls.h"

namespace platform::ftp {

enum class TlsMode { None, Implicit, Explicit };
enum class AuthCommand { Auto, Tls, Ssl, TlsC, TlsP };

// The log-on forms through an FTP proxy ("host" is the server's name, with ":port" when
// its port is not 21):
//   UserAtHost       [USER/PASS proxy user], USER user@host, PASS password
//   Site             USER/PASS proxy user, SITE host, USER user, PASS password
//   Open             USER/PASS proxy user, OPEN host, USER user, PASS password
//   UserPassCombined USER user@proxy user@host, PASS password@proxy password
//   Transparent      USER/PASS proxy user, USER user, PASS password
enum class ProxyForm { None, UserAtHost, Site, Open, UserPassCombined, Transparent };

struct ProxyOptions {
  ProxyForm form = ProxyForm::None;
  std::string host;
  int port = 21;
  std::string user;
  std::string password;
};

struct SessionOptions {
  std::string host;
  int port = 21;
  std::string user;
  std::string password;
  TlsMode tls = TlsMode::None;
  AuthCommand auth = AuthCommand::Auto;
  // Under TLS: the data connections are secured too (PBSZ 0, PROT P).
  bool protectData = true;
  net::TlsOptions tlsOptions;
  ProxyOptions proxy;
  bool passive = true;
  // EPSV/EPRT before PASV/PORT.
  bool extendedDataCommands = true;
  bool binary = true;
  int timeoutMs = 20000;
  // "HOST <host>" before the log-on, for servers that serve several names on one address.
  bool sendHostCommand = false;
  // Connect asks for the server's features (FEAT); a caller that decides by the greeting
  // whether to ask turns this off and sends FEAT itself.
  bool askFeatures = true;
};

struct Reply {
  int code = 0;
  std::vector<std::string> lines;  // as received, without line ends
  // The lines joined by CR LF.
  std::string Text() const;
  // The lines without their reply codes, joined by CR LF: the message of an error.
  std::string Message() const;
};

// Progress of a data transfer, in bytes of the file (not of the compressed stream).
struct TransferEvents {
  // `announced` is the number of bytes expected, -1 when unknown.
  std::function<void(bool download, std::int64_t announced)> workBegin;
  std::function<void(std::int64_t done)> work;
};

// Writes what arrives; returns nothing, raises to stop the transfer.
using ByteSink = std::function<void(std::string_view bytes)>;
// Fills the buffer; 0 at the end of the data.
using ByteSource = std::function<std::size_t(char* buffer, std::size_t size)>;

class Session {
 public:
  explicit Session(SessionOptions options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Every line sent or received, the password masked, and the TLS set-up ("SSL Status: ");
  // and status texts.
  std::function<void(std::string_view line)> onLog;
  std::function<void(std::string_view text)> onStatus;
  TransferEvents events;

  // Connects, secures and logs in, then asks for the server's features. A session that is
  // connected is closed first.
  void Connect();
  // "QUIT" when connected (errors ignored), then closes.
  void Disconnect() noexcept;
  bool Connected() const { return control_.IsOpen(); }

  // Sends one command and reads its reply; ReplyError when the code is not accepted.
  Reply Command(std::string_view line, std::initializer_list<int> accepted);
  // The same without a check of the code.
  Reply SendCommand(std::string_view line);

  const std::string& Greeting() const { return greeting_; }
  // The reply to FEAT, its lines ended by CR LF; empty when the server has none.
  const std::string& FeatReply() const { return featReply_; }
  // A feature line of FEAT is this token, or starts with it and a blank ("MDTM", "MODE Z").
  bool FeatOffers(std::string_view token) const;

  // The folder of a 257 reply to PWD (accepted: 200, 250, 257).
  std::string PrintWorkingDirectory();

  // The data of a listing command ("LIST -al x", "NLST"); its progress is reported as a
  // download's. A line of more than 64 KiB or a listing of more than 512 MiB raises
  // LimitExceeded, as does a reply line of more than 64 KiB or a reply of more than 1 MiB.
  std::string List(std::string_view commandLine);
  // The same to the sink, piece by piece: what arrived before a failure stays with the caller.
  void List(std::string_view commandLine, const ByteSink& sink);
  // RETR `name` from `restartAt` on (REST first when it is above 0). A reply to REST that
  // names another restart point raises RestartRefused before RETR goes out.
  void Retrieve(std::string_view name, std::int64_t restartAt, const ByteSink& sink);
  // STOR, or APPE when `append`; `announced` is the number of bytes the source holds.
  void Store(std::string_view name, bool append, std::int64_t announced, const ByteSource& source);

  // Deflate data transfers ("MODE Z") or not ("MODE S"); sends only on a change.
  void SetModeZ(bool on);
  // Takes effect with the next Connect (the time-out and the passive flag at once).
  void SetOptions(SessionOptions options) { options_ = std::move(options); }
  const SessionOptions& Options() const { return options_; }
  void SetTimeout(int timeoutMs) { options_.timeoutMs = timeoutMs; }
  int TimeoutMs() const { return options_.timeoutMs; }
  void SetPassive(bool passive) { options_.passive = passive; }
  bool Passive() const { return options_.passive; }

  // Makes the running transfer stop: from a progress event or another thread. The
  // transfer closes its data connection, sends "ABOR" and raises UserAbort.
  void Abort() { abortRequested_ = true; }
  int ReceiveBufferSize() const;

 private:
  class DataTransfer;

  void OpenControl();
  void SecureControl();
  void NameHost();
  // The TLS handshake on the control or a data connection, logged.
  void SecureChannel(net::Channel& channel, ssl_session_st* reuse);
  void LogOn();
  void LogOnAs(const std::string& user, const std::string& password);
  // "REST n", checked against the restart point the reply names.
  void Restart(std::int64_t restartAt);
  void AfterLogOn();
  void ReadFeatures();
  Reply ReadReply();
  std::string ReadLine();
  void Send(std::string_view line);
  void Log(std::string_view prefix, std::string_view line) const;
  void Status(std::string_view text) const;
  std::string ServerName() const;
  // The connection a transfer command's data flows through, opened before the command.
  net::Channel OpenPassiveData();
  // The port the server connects to in active mode, announced with EPRT or PORT.
  std::unique_ptr<net::Listener> OpenActiveListener();
  // Runs one transfer command: `move` moves the data over the data connection.
  template <typename Move>
  void RunTransfer(std::string_view command, std::int64_t restartAt, bool download,
                   std::int64_t announced, Move move);
  // The data of a download or listing command, expanded under MODE Z, to the sink.
  void Receive(std::string_view command, std::int64_t restartAt, const ByteSink& sink);
  // Reads the replies of ABOR after an aborted transfer and raises UserAbort.
  [[noreturn]] void FinishAbort(net::Channel& data);

  SessionOptions options_;
  std::unique_ptr<net::TlsContext> tls_;
  net::Channel control_;
  std::string received_;  // bytes of the control connection not yet parsed
  std::string greeting_;
  std::string featReply_;
  bool modeZ_ = false;
  bool protectedData_ = false;
  std::atomic<bool> abortRequested_{false};
};

}  // namespace platform::ftp
