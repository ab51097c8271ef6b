// Real servers on 127.0.0.1 for the protocol tests: each runs as a child process on ports
// picked free at its start, with every file it uses in a temporary folder of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/Processes.h"
#include "testing/TempTree.h"

namespace test_support {

// A self-signed certificate and its key (PEM files), for the host name it was made for.
struct CertificateFiles {
  std::string certificate;
  std::string key;
};

// When a server's certificate is valid.
enum class CertificateDates {
  kCurrent,      // from now on, for two days
  kExpired,      // 2020-01-01 to 2020-01-02 (UTC)
  kNotYetValid,  // 2099-01-01 to 2099-01-02 (UTC)
};

// What every loopback server shares: its folder, its process and its ports. A protocol's
// server derives from it, writes its configuration into Folder() and calls Start(). A
// server that does not start throws std::runtime_error with its output, so that the test
// fails (it is never skipped).
class LoopbackServer {
 public:
  virtual ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // The folder that holds the server's configuration, logs and served files.
  const std::string& Folder() const { return folder_.Root(); }
  // The first port it listens on.
  int Port() const { return ports_.at(0); }
  // Ends the server (SIGTERM, SIGKILL after a bounded wait) and reaps it; its folder stays
  // until the object goes. Stopping twice does nothing.
  void Stop();
  bool Running();
  // What the server wrote to its standard output and error.
  std::string Output() const;

 protected:
  // `name` names the server in error messages.
  explicit LoopbackServer(std::string name);

  using CommandForPorts = std::function<std::vector<std::string>(const std::vector<int>& ports)>;
  // Starts the command made for `portCount` free ports and waits (bounded) until every port
  // accepts connections. A port picked free may be taken by another process before the
  // server binds it: a server that ends at once is started again on new ports, a few times.
  void Start(int portCount, const CommandForPorts& command);
  const std::vector<int>& Ports() const { return ports_; }

  // Throws std::runtime_error: the server did not start, and why, with its output.
  [[noreturn]] void Fail(const std::string& what) const;
  // The server's process, while it runs.
  int ProcessId() const;
  // Writes a file into Folder() (mode 0600) and returns its path.
  std::string WriteFile(const std::string& name, const std::string& content) const;
  // Makes a self-signed certificate for `hostName` (also valid for 127.0.0.1 when that is
  // "localhost"), files named after `name` in Folder().
  CertificateFiles MakeCertificate(const std::string& name, const std::string& hostName,
                                   CertificateDates dates = CertificateDates::kCurrent) const;

 private:
  bool StartOnce(const std::vector<std::string>& command);
  bool AcceptsConnections(std::chrono::milliseconds limit);

  std::string name_;
  TempTree folder_;
  std::vector<int> ports_;
  std::unique_ptr<ChildProcess> process_;
};

// While one lives, servers that start as root are held to file modes as any other owner
// is: a folder made unreadable with chmod is refused by them too, as a server run by an
// ordinary user refuses it. Servers already running keep their rights.
class ServersKeepToFileModes {
 public:
  ServersKeepToFileModes();
  ~ServersKeepToFileModes();
  ServersKeepToFileModes(const ServersKeepToFileModes&) = delete;
  ServersKeepToFileModes& operator=(const ServersKeepToFileModes&) = delete;
};

enum class FtpServerKind {
  kPyftpdlib,             // plain FTP
  kPyftpdlibExplicitTls,  // AUTH TLS/SSL with PBSZ/PROT; clear text is allowed too
  // Plain FTP that records every command it receives (Commands()) and also sets a file's
  // time with "MDTM yyyymmddhhnnss name", which neither of the other servers does.
  kPyftpdlibRecording,
  // Plain FTP without MLSD and MLST, as vsftpd: listings give times to the minute only, MDTM
  // gives a file's time to the second.
  kPyftpdlibListOnly,
  // ProFTPD: plain and explicit TLS on Port(), implicit TLS on ImplicitTlsPort(), MODE Z,
  // "LIST -alR", MLSD and MLST, MFMT; a TLS data connection must reuse the control
  // connection's session; records every command (Commands()).
  kProftpd,
};

struct FtpServerOptions {
  std::string user = "tester";
  std::string password = "Loopback-Pass-7";
  // The folder served as the user's home; empty: "home" in the server's folder.
  std::string home;
  // ProFTPD only: a TLS client must present ClientCertificate().
  bool requireClientCertificate = false;
  // ProFTPD only: FEAT offers MLST; off, clients list it with LIST as a server without
  // machine listings (ProFTPD still answers MLSD to a client that sends it).
  bool machineListings = true;
  // kPyftpdlibExplicitTls only: a log-on or transfer in clear text is refused.
  bool requireTls = false;
  // The server presents a certificate made for another host name than 127.0.0.1/localhost.
  bool wrongHostCertificate = false;
  // pyftpdlib only: the faulty answers of testing/servers/ftpd.py's "--fault" to give
  // ("torn-resume,short-store", ...).
  std::string faults;
  CertificateDates certificateDates = CertificateDates::kCurrent;
};

class FtpServer : public LoopbackServer {
 public:
  explicit FtpServer(FtpServerKind kind, FtpServerOptions options = {});

  const FtpServerOptions& Options() const { return options_; }
  // The folder the user's session starts in, on this machine.
  const std::string& Root() const { return options_.home; }
  // The path a client names for a path relative to Root(): "/dir/f" where the server shows
  // the home as "/" (pyftpdlib; ProFTPD started as root), the folder's full path where it
  // cannot (ProFTPD started by another user).
  std::string RemotePath(const std::string& relative) const;
  // ProFTPD's implicit-TLS port.
  int ImplicitTlsPort() const { return Ports().at(1); }
  // The self-signed certificate the server presents, for the client's CA file; empty for
  // the kinds without TLS.
  const std::string& CaFile() const { return serverCertificate_.certificate; }
  // The certificate and key a client presents where requireClientCertificate is set.
  const CertificateFiles& ClientCertificate() const { return clientCertificate_; }
  // kPyftpdlibRecording and kProftpd: every command line received so far, the password
  // hidden ("PASS ****", ProFTPD "PASS (hidden)"). ProFTPD writes a command's line once it
  // has answered it, from every session.
  std::vector<std::string> Commands() const;
  // With endless faults: the most bytes one endless answer produced so far.
  std::int64_t LargestEndlessAnswer() const;

 private:
  std::vector<std::string> PyftpdlibCommand(int port) const;
  std::vector<std::string> ProftpdCommand(const std::vector<int>& ports) const;
  void WriteProftpdAccount() const;
  bool HomeIsRoot() const;

  FtpServerKind kind_;
  FtpServerOptions options_;
  CertificateFiles serverCertificate_;
  CertificateFiles clientCertificate_;
};

enum class SmtpTls {
  kNone,      // plain connection; AUTH in clear
  kStartTls,  // plain connection that must be switched to TLS before AUTH
  kImplicit,  // TLS from the first byte
};

struct SmtpServerOptions {
  std::string user = "mailer";
  std::string password = "Smtp-Pass-9";
  SmtpTls tls = SmtpTls::kImplicit;
};

// aiosmtpd: AUTH required (a client that skips the log-on is refused), each mail stored whole.
class SmtpServer : public LoopbackServer {
 public:
  explicit SmtpServer(SmtpServerOptions options = {});

  const SmtpServerOptions& Options() const { return options_; }
  // The self-signed certificate the server presents, for the client's CA file.
  const std::string& CaFile() const { return certificate_.certificate; }
  // The mails received so far, oldest first: a line "X-Envelope-To: " with the recipients,
  // then the message as it came.
  std::vector<std::string> Mails() const;
  // Waits (bounded) until `count` mails have come; the mails then.
  std::vector<std::string> WaitForMails(std::size_t count, std::chrono::milliseconds limit) const;
  // The first attachment of a mail, decoded from its base64 lines; empty without one.
  static std::string AttachmentOf(const std::string& mail);

 private:
  SmtpServerOptions options_;
  CertificateFiles certificate_;
};

// An SSH key pair in OpenSSH files.
struct SshKeyFiles {
  std::string privateKey;
  std::string publicKey;
};

// What the SFTP servers share: a host key of their own, made at their start.
class SshServerBase : public LoopbackServer {
 public:
  // The server's host key as a line of a known-hosts file.
  std::string KnownHostsLine() const;
  // A line naming this server with a key that is not its own: its key "changed".
  std::string ChangedKnownHostsLine() const;

 protected:
  explicit SshServerBase(std::string name);
  SshKeyFiles MakeKey(const std::string& name) const;
  const SshKeyFiles& HostKey() const { return hostKey_; }

 private:
  std::string LineFor(const SshKeyFiles& key) const;

  SshKeyFiles hostKey_;
  SshKeyFiles otherKey_;
};

// OpenSSH's sshd with its SFTP subsystem: public-key log-on of the user that runs the tests
// (User()), with the key pair ClientKey(). Paths are the machine's own; a session starts in
// Root().
class SshServer : public SshServerBase {
 public:
  // With logRequests, OpenSSH's own SFTP server serves the sessions and logs every request.
  explicit SshServer(bool logRequests = false);
  const std::string& User() const { return user_; }
  const std::string& Root() const { return root_; }
  const SshKeyFiles& ClientKey() const { return clientKey_; }
  // Kills the processes that serve the open connections, as a broken connection would end
  // them; the server goes on accepting new ones.
  void KillSessions();
  // With logRequests: the kind of each SFTP request received so far ("open", "write", ...).
  std::vector<std::string> SftpRequests() const;

 private:
  std::string user_;
  std::string root_;
  SshKeyFiles clientKey_;
};

// A scripted SFTP server (asyncssh) for the log-on sequence: it offers the methods named
// ("password", "kbdint"), and records every connection and log-on try (Record()). Paths
// are below Root(), which clients see as "/". Faults ("vanishing-folder,failing-folder")
// are the wrong answers of servers/sftpd.py's "--fault" it gives.
class ScriptedSftpServer : public SshServerBase {
 public:
  ScriptedSftpServer(const std::string& methods, std::string user, std::string password,
                     const std::string& faults = "");
  const std::string& Root() const { return root_; }
  // "connect", "password", "kbdint", one line each, in order.
  std::vector<std::string> Record() const;

 private:
  std::string root_;
};

enum class WebDavServerKind {
  kNginx,     // nginx with the DAV extension: no PROPPATCH (405), MKCOL without "/" 409
  kApache,    // Apache with mod_dav: PROPPATCH of dead properties, DAV:getlastmodified refused
  kScripted,  // servers/davd.py with the quirks given
};

struct WebDavServerOptions {
  std::string user = "tester";
  std::string password = "Loopback-Pass-7";
  // kScripted: the ways it differs from the standard (see servers/davd.py).
  std::vector<std::string> quirks;
  // kNginx: HTTPS with a self-signed certificate for localhost and 127.0.0.1.
  bool tls = false;
  // With tls: the certificate is made for another host name than 127.0.0.1/localhost.
  bool wrongHostCertificate = false;
  CertificateDates certificateDates = CertificateDates::kCurrent;
};

// A WebDAV server with Basic log-on that serves Root() as the URL path "/dav/".
class WebDavServer : public LoopbackServer {
 public:
  explicit WebDavServer(WebDavServerKind kind, WebDavServerOptions options = {});

  const WebDavServerOptions& Options() const { return options_; }
  // The served folder on this machine.
  std::string Root() const { return Folder() + "/www/dav"; }
  // "http://127.0.0.1:PORT" + path ("https://" with tls).
  std::string Url(const std::string& path) const;
  // The certificate of an HTTPS server, for the client's CA file.
  const std::string& CaFile() const { return certificate_.certificate; }
  // The requests received so far: nginx and Apache "METHOD URI STATUS", the scripted server
  // "METHOD PATH" followed by its header lines indented by two blanks.
  std::vector<std::string> Requests() const;

 private:
  std::vector<std::string> NginxCommand(int port) const;
  std::vector<std::string> ApacheCommand(int port) const;

  WebDavServerKind kind_;
  WebDavServerOptions options_;
  CertificateFiles certificate_;
};

// nginx as a plain web site: Root() is served as "/", folders without an "index.html" as
// nginx's directory-index pages; DELETE is allowed; "/moved/..." is redirected (301),
// ".../forbidden/..." refused (403) and "/slow/..." sent at 2 MB/s.
class WebSiteServer : public LoopbackServer {
 public:
  WebSiteServer();

  std::string Root() const { return Folder() + "/www"; }
  // "http://127.0.0.1:PORT" + path.
  std::string Url(const std::string& path) const;
  // The requests received so far, "METHOD URI STATUS" each.
  std::vector<std::string> Requests() const;
};

// tinyproxy: an HTTP proxy with Basic log-on.
class HttpProxyServer : public LoopbackServer {
 public:
  HttpProxyServer(std::string user = "proxy-user", std::string password = "Proxy-Pass-3");

  const std::string& User() const { return user_; }
  const std::string& Password() const { return password_; }
  // What it logged: a line for each request it took, with its first line.
  std::string Log() const;

 private:
  std::string user_;
  std::string password_;
};

}  // namespace test_support

namespace test_support {

enum class S3ServerKind {
  // s3rver (npm, installed and patched by scripts/setup): "AWS" header signatures checked,
  // never its mismatch allowance; it refuses bucket names with capitals.
  kS3rver,
  // servers/s3d.py: the one bucket "scripted", objects in memory, no signature check,
  // listings paged as the provider pages them, and the failures its quirks name.
  kScripted,
};

// An S3 service. Clients name it "s3.amazonaws.com" on Port() and pin that name and
// "<bucket>.s3.amazonaws.com" to 127.0.0.1 (Resolve); nothing is looked up.
class S3Server : public LoopbackServer {
 public:
  explicit S3Server(S3ServerKind kind = S3ServerKind::kS3rver,
                    std::vector<std::string> quirks = {});
  static constexpr const char* kKeyId = "S3RVER";
  static constexpr const char* kSecret = "S3RVER";
  static constexpr const char* kServiceName = "s3.amazonaws.com";
  // "s3.amazonaws.com:PORT".
  std::string ServiceHost() const;
  // Entries that answer the service's name and each bucket's with 127.0.0.1.
  std::vector<std::string> Resolve(const std::vector<std::string>& buckets) const;
  // kScripted: the requests received so far, "METHOD PATH" followed by its header lines
  // indented by two blanks.
  std::vector<std::string> Requests() const;
};

}  // namespace test_support
