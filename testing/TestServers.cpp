// Loopback servers as child processes: free ports, bounded readiness, stop by process id.
#include "testing/TestServers.h"

#include <crypt.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace test_support {
namespace {

using namespace std::chrono_literals;

// Runs network servers for tests on loopback ports, each as a child process with a temporary
// folder for its configuration, accounts, keys and logs. A server's constructor writes the files
// that do not depend on the port and then calls Start, which picks free ports, asks the given
// function for a command line, launches it and waits until that child itself listens. The function
// is called again with new ports on each attempt, so files that name a port are written inside it.
// Once a server is up, its accessors read back the logs and files the child leaves in the folder.
constexpr int kStartAttempts = 3;
// Covers all ports of one attempt together; each new attempt gets the full time again.
constexpr auto kReadyLimit = 15s;
constexpr auto kStopGrace = 5s;
// For the helper programs that make keys and certificates, not for the servers.
constexpr auto kToolLimit = 30s;
constexpr const char* kPython = "/usr/bin/python3";

// A count and not a flag, so that ServersKeepToFileModes objects may overlap: with two alive it is
// 2, and the first to go leaves 1. It is read when a server is launched, so servers already
// running are not affected.
std::atomic<int> gKeepToFileModes{0};

// Root without the rights to pass over file modes: an owner like any other.
std::vector<std::string> WithFileModesKept(std::vector<std::string> command) {
  // Other users hold no such rights to drop, so their command goes out unchanged.
  if (gKeepToFileModes.load() == 0 || ::geteuid() != 0) return command;
  constexpr const char* kModeRights = "-dac_override,-dac_read_search";
  // Root passes over file modes through these two capabilities. Taking them out of the bounding
  // and inheritable sets keeps the server from getting them back when it is executed. The "--"
  // ends setpriv's own options, so the server's are left alone.
  command.insert(command.begin(), {"/usr/bin/setpriv", "--bounding-set", kModeRights, "--inh-caps",
                                   kModeRights, "--"});
  return command;
}

// A socket descriptor closed when it goes.
class Socket {
 public:
  // Close-on-exec keeps the socket, and with it the port, from living on in a child process
  // started meanwhile.
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_;
};

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// Ports the kernel hands out as free; all sockets stay bound until every port is picked,
// so that the ports differ.
std::vector<int> FreePorts(int count) {
  std::vector<std::unique_ptr<Socket>> sockets;
  std::vector<int> ports;
  for (int i = 0; i < count; ++i) {
    auto socket = std::make_unique<Socket>();
    // Port 0 lets the kernel choose; getsockname then overwrites the address with the port it
    // chose. A socket that could not be made has descriptor -1, so bind fails and this throws.
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (::bind(socket->Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket->Fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("no free loopback port to start a test server on");
    }
    ports.push_back(ntohs(address.sin_port));
    sockets.push_back(std::move(socket));
  }
  // The sockets close here, so another process can take a port before the server binds it. Start's
  // repeated attempts and ListensOn deal with that.
  return ports;
}

// A probe that succeeds reaches the server as a connection that closes without sending anything.
bool Accepts(int port) {
  Socket socket;
  const sockaddr_in address = Loopback(port);
  return ::connect(socket.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// The socket inodes of every listener on `port`, from the kernel's TCP tables.
std::set<std::string> ListeningSocketInodes(int port) {
  constexpr const char* kListen = "0A";
  std::set<std::string> inodes;
  // Both tables are needed, because an IPv6 socket can also take IPv4 connections and is listed
  // only in the second. A table that does not exist reads as empty and adds nothing.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(ReadWholeFile(table));
    std::string line;
    std::getline(lines, line);  // the column titles
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      // The fields are split at white space; the inode is the tenth, and the ones before it must
      // be read to get there.
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      const auto colon = local.rfind(':');
      if (state != kListen || colon == std::string::npos) continue;
      // The port is the hexadecimal part after the last colon: "1F90" is 8080.
      if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.insert(inode);
    }
  }
  return inodes;
}

// Whether the listener on `port` is the server's own. A port picked free can be bound by
// another test's server first; a probe that connects would then take that one for ours.
bool ListensOn(pid_t server, int port) {
  const std::set<std::string> inodes = ListeningSocketInodes(port);
  if (inodes.empty()) return false;
  // The whole process tree is searched, since a worker or session process may hold the listening
  // socket.
  for (const pid_t process : ProcessTree(server)) {
    // A process can end between the listing and this look at it; with the error code, opening its
    // folder then gives no entries and does not throw.
    std::error_code error;
    const std::filesystem::path fds = "/proc/" + std::to_string(process) + "/fd";
    for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
      const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
      // A socket's link reads "socket:[12345]", 14 characters long; dropping the 8 in front and
      // the closing bracket leaves 14 - 9 = 5, the inode "12345".
      if (target.starts_with("socket:[") && inodes.count(target.substr(8, target.size() - 9))) {
        return true;
      }
    }
  }
  return false;
}

// The text with every "@NAME@" replaced by its value.
std::string Fill(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    const std::string placeholder = "@" + name + "@";
    // The search goes on behind the inserted value, so a value that contains its own placeholder
    // does not loop for ever. The names are handled in alphabetical order, so a placeholder of a
    // later name inside an inserted value is still filled.
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
      text.replace(at, placeholder.size(), value);
    }
  }
  return text;
}

std::string PasswordHash(const std::string& password) {
  // The work area is tens of kilobytes large, so it is kept off the stack.
  auto data = std::make_unique<crypt_data>();
  // The prefix selects SHA-512, and the fixed salt makes the same password give the same hash each
  // time.
  const char* hash = ::crypt_r(password.c_str(), "$6$loopbacktest$", data.get());
  // Failure comes either as null or as a string starting with '*', depending on the crypt library.
  if (hash == nullptr || hash[0] == '*') throw std::runtime_error("crypt could not hash");
  return hash;
}

struct Account {
  std::string user;
  std::string group;
  uid_t uid;
  gid_t gid;
};

// A file that does not exist yet gives no lines, so a log can be asked for before the server has
// written to it.
std::vector<std::string> FileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream text(ReadWholeFile(path));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

Account ThisProcessAccount() {
  // Both lookups return static storage that later calls may overwrite, so the names are copied
  // into the Account's strings.
  const passwd* user = ::getpwuid(::getuid());
  const group* group = ::getgrgid(::getgid());
  if (user == nullptr || group == nullptr) {
    throw std::runtime_error("this process's user or group has no name; ProFTPD needs both");
  }
  return {user->pw_name, group->gr_name, ::getuid(), ::getgid()};
}

}  // namespace

LoopbackServer::LoopbackServer(std::string name) : name_(std::move(name)) {
  if (Folder().empty()) Fail("its temporary folder could not be made");
}

LoopbackServer::~LoopbackServer() {
  // Runs before the members are destroyed, so the child has been stopped by the time its folder
  // goes.
  Stop();
}

void LoopbackServer::Stop() {
  if (process_) process_->Stop(kStopGrace);
}

int LoopbackServer::ProcessId() const {
  // 0 stands for a server that has no process.
  return process_ ? process_->Id() : 0;
}

bool LoopbackServer::Running() {
  return process_ && process_->Running();
}

std::string LoopbackServer::Output() const {
  return ReadWholeFile(folder_.Host("output.log"));
}

// Tries again only when the child has ended by itself, as it does when another process took its
// port first. A command that cannot be run, or a child that stays up without listening, throws out
// of StartOnce at once.
void LoopbackServer::Start(int portCount, const CommandForPorts& command) {
  for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
    ports_ = FreePorts(portCount);
    if (StartOnce(command(ports_))) return;
  }
  Fail("it ended at once, " + std::to_string(kStartAttempts) + " times");
}

ServersKeepToFileModes::ServersKeepToFileModes() {
  ++gKeepToFileModes;
}

ServersKeepToFileModes::~ServersKeepToFileModes() {
  --gKeepToFileModes;
}

bool LoopbackServer::StartOnce(const std::vector<std::string>& command) {
  process_ = std::make_unique<ChildProcess>(WithFileModesKept(command), folder_.Host("output.log"));
  // Takes the name from the command as given, so the message shows the server and not the setpriv
  // wrapped around it.
  if (!process_->Started()) Fail("\"" + command.at(0) + "\" could not be run");
  if (AcceptsConnections(std::chrono::duration_cast<std::chrono::milliseconds>(kReadyLimit))) {
    return true;
  }
  // AcceptsConnections gives false for two reasons. A child still running has used up its time,
  // which another attempt would not help; one that has ended returns false here, so that Start
  // tries new ports.
  if (process_->Running()) Fail("it accepted no connection within the time allowed");
  return false;
}

bool LoopbackServer::AcceptsConnections(std::chrono::milliseconds limit) {
  // One deadline for all ports: if the first takes 12 of 15 seconds, the second has 3 left.
  const auto end = std::chrono::steady_clock::now() + limit;
  for (const int port : ports_) {
    // Accepts is the cheap test and comes first; the search through /proc follows only when
    // something answers. Looking at the child in each round lets an early end show within about 10
    // ms, and not after the full limit.
    while (!Accepts(port) || !ListensOn(process_->Id(), port)) {
      if (!process_->Running() || std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(10ms);
    }
  }
  return true;
}

// Always throws, so callers go on as if the step had worked. The output log in the message usually
// holds the server's own reason.
void LoopbackServer::Fail(const std::string& what) const {
  throw std::runtime_error("the test server " + name_ + " did not start: " + what +
                           ". Is it installed (scripts/setup --tests)? Its output:\n" + Output());
}

std::string LoopbackServer::WriteFile(const std::string& name, const std::string& content) const {
  const std::string path = folder_.Host(name);
  {
    // The inner block closes the file, so its content is written out before the server is told its
    // path.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
  }
  // Replaces the mode given at creation, so the group and others get no access to the passwords
  // and hashes written this way.
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return path;
}

// Makes a self-signed certificate with its own key. As it is its own issuer, the same file can be
// given to the other side as the CA to check against.
CertificateFiles LoopbackServer::MakeCertificate(const std::string& name,
                                                 const std::string& hostName,
                                                 CertificateDates dates) const {
  CertificateFiles files{folder_.Host(name + ".pem"), folder_.Host(name + "-key.pem")};
  const std::string log = folder_.Host(name + ".log");
  const auto openssl = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "/usr/bin/openssl");
    if (!RunCommand(arguments, log,
                    std::chrono::duration_cast<std::chrono::milliseconds>(kToolLimit))) {
      Fail("openssl could not make its certificate: " + ReadWholeFile(log));
    }
  };
  // Clients reach the servers by loopback address, so the certificate for localhost names that
  // address too. One for another host leaves it out and therefore fails the host check under
  // either name.
  const std::string names = "subjectAltName=DNS:" + hostName +
                            (hostName == "localhost" ? std::string(",IP:127.0.0.1") : "");
  // Shared by both ways of signing. "-nodes" leaves the key without a passphrase, which a server
  // in the background could not ask for.
  const std::vector<std::string> keyAndName = {"-newkey",         "rsa:2048", "-nodes",
                                               "-keyout",         files.key,  "-subj",
                                               "/CN=" + hostName, "-addext",  names};
  if (dates == CertificateDates::kCurrent) {
    std::vector<std::string> arguments = {"req", "-x509", "-out", files.certificate, "-days", "2"};
    arguments.insert(arguments.end(), keyAndName.begin(), keyAndName.end());
    openssl(arguments);
    return files;
  }
  // "req -x509" dates from now only; the CA command signs for any dates.
  const std::string request = folder_.Host(name + ".csr");
  std::vector<std::string> arguments = {"req", "-new", "-out", request};
  arguments.insert(arguments.end(), keyAndName.begin(), keyAndName.end());
  openssl(arguments);
  const std::string ca = name + "-ca";
  // The CA command wants its database and serial file to exist; an empty index and a first serial
  // number are enough.
  WriteFile(ca + ".index", "");
  WriteFile(ca + ".serial", "01\n");
  // "copy_extensions" carries the alternative names over from the request; without it the
  // certificate would lack them. The policy asks for a common name only, which is all the
  // request's subject has.
  const std::string config =
      WriteFile(ca + ".cnf",
                "[ca]\ndefault_ca = dated\n[dated]\ndatabase = " + folder_.Host(ca + ".index") +
                    "\nserial = " + folder_.Host(ca + ".serial") + "\nnew_certs_dir = " + Folder() +
                    "\ndefault_md = sha256\npolicy = any\ncopy_extensions = copy\n"
                    "unique_subject = no\n[any]\ncommonName = supplied\n");
  const bool expired = dates == CertificateDates::kExpired;
  // The request is signed with its own key, so this certificate is self-signed as well. Both date
  // ranges last one day: the expired one lies wholly in the past, the other far in the future.
  openssl({"ca", "-batch", "-notext", "-config", config, "-selfsign", "-keyfile", files.key, "-in",
           request, "-out", files.certificate, "-startdate",
           expired ? "20200101000000Z" : "20990101000000Z", "-enddate",
           expired ? "20200102000000Z" : "20990102000000Z"});
  return files;
}

FtpServer::FtpServer(FtpServerKind kind, FtpServerOptions options)
    : LoopbackServer(kind == FtpServerKind::kProftpd ? "ProFTPD" : "pyftpdlib"),
      kind_(kind),
      options_(std::move(options)) {
  // The options are checked before any file or process is made, so a test that asks for something
  // its server kind cannot do gets an error and not a server that ignores the wish.
  if (!options_.faults.empty() && kind_ == FtpServerKind::kProftpd) {
    throw std::invalid_argument("only the pyftpdlib test server gives faulty answers");
  }
  if (options_.requireClientCertificate && kind_ != FtpServerKind::kProftpd) {
    throw std::invalid_argument("only the ProFTPD test server requires client certificates");
  }
  if (options_.requireTls && kind_ != FtpServerKind::kPyftpdlibExplicitTls) {
    throw std::invalid_argument("only the explicit-TLS pyftpdlib test server requires TLS");
  }
  // The default home goes with the server's folder. A home given by the test lies where the test
  // put it and is created if missing.
  if (options_.home.empty()) options_.home = Folder() + "/home";
  std::filesystem::create_directories(options_.home);
  if (kind_ == FtpServerKind::kPyftpdlibExplicitTls || kind_ == FtpServerKind::kProftpd) {
    serverCertificate_ = MakeCertificate(
        "server", options_.wrongHostCertificate ? "wrong-host.example.test" : "localhost",
        options_.certificateDates);
  }
  if (options_.requireClientCertificate) clientCertificate_ = MakeCertificate("client", "tester");
  if (kind_ == FtpServerKind::kProftpd) {
    WriteProftpdAccount();
    // ProFTPD gets two ports, the second for connections that are encrypted from the start;
    // readiness waits for both.
    Start(2, [this](const std::vector<int>& ports) { return ProftpdCommand(ports); });
  } else {
    // pyftpdlib takes the certificate and its key in one file.
    if (!CaFile().empty()) {
      WriteFile("server-both.pem", ReadWholeFile(serverCertificate_.certificate) +
                                       ReadWholeFile(serverCertificate_.key));
    }
    // The script gets this file's path, so the password does not appear on its command line.
    WriteFile("account", options_.user + "\n" + options_.password + "\n");
    Start(1, [this](const std::vector<int>& ports) { return PyftpdlibCommand(ports.at(0)); });
  }
}

// The fixed arguments come first, by position; the options follow according to the kind of server
// and the faults asked for.
std::vector<std::string> FtpServer::PyftpdlibCommand(int port) const {
  std::vector<std::string> command{kPython, SYNC_TEST_SERVERS "/ftpd.py", std::to_string(port),
                                   options_.home, Folder() + "/account"};
  if (kind_ == FtpServerKind::kPyftpdlibExplicitTls) {
    command.insert(command.end(), {"--tls", Folder() + "/server-both.pem"});
    if (options_.requireTls) command.push_back("--tls-required");
  }
  if (kind_ == FtpServerKind::kPyftpdlibRecording) {
    // Commands reads this same file, so for the other kinds of server it returns no lines.
    command.insert(command.end(), {"--record", Folder() + "/commands.log"});
  }
  if (!options_.faults.empty()) {
    command.insert(command.end(),
                   {"--fault", options_.faults, "--fault-log", Folder() + "/faults.log"});
  }
  if (kind_ == FtpServerKind::kPyftpdlibListOnly) command.push_back("--list-only");
  return command;
}

// ProFTPD can shut a session in its home only when started by root. Otherwise the client sees the
// machine's whole file tree, and its paths must include the home.
bool FtpServer::HomeIsRoot() const {
  return kind_ != FtpServerKind::kProftpd || ::getuid() == 0;
}

std::string FtpServer::RemotePath(const std::string& relative) const {
  // With the home "/srv/h", "a.txt" becomes "/a.txt" where the home is the root, and
  // "/srv/h/a.txt" elsewhere.
  const std::string base = HomeIsRoot() ? "" : options_.home;
  return base + "/" + relative;
}

void FtpServer::WriteProftpdAccount() const {
  const Account account = ThisProcessAccount();
  // The login name and password are the test's, but the user and group ids are this process's own,
  // so files the server writes belong to the test and can be read and removed by it.
  WriteFile("ftpd.passwd", options_.user + ":" + PasswordHash(options_.password) + ":" +
                               std::to_string(account.uid) + ":" + std::to_string(account.gid) +
                               "::" + options_.home + ":/bin/false\n");
  WriteFile("ftpd.group", account.group + ":x:" + std::to_string(account.gid) + ":\n");
}

std::vector<std::string> FtpServer::ProftpdCommand(const std::vector<int>& ports) const {
  const Account account = ThisProcessAccount();
  // As root, the test account has user id 0, so root logins must be allowed, and the session is
  // shut in its home. HomeIsRoot has to keep to the same condition.
  const bool asRoot = account.uid == 0;
  std::string configuration =
      Fill(ReadWholeFile(SYNC_TEST_SERVERS "/proftpd.conf.in"),
           {{"PORT", std::to_string(ports.at(0))},
            {"IMPLICIT_PORT", std::to_string(ports.at(1))},
            {"FOLDER", Folder()},
            {"USER", account.user},
            {"GROUP", account.group},
            {"ROOT_LOGIN", asRoot ? "on" : "off"},
            {"SHUT_IN_HOME", asRoot ? "DefaultRoot ~" : ""},
            {"CERTIFICATE", serverCertificate_.certificate},
            {"KEY", serverCertificate_.key},
            {"VERIFY_CLIENT", options_.requireClientCertificate ? "on" : "off"},
            // Read only when clients are verified; the server's own certificate stands in.
            {"CLIENT_CA", options_.requireClientCertificate ? clientCertificate_.certificate
                                                            : serverCertificate_.certificate}});
  // Stops the server from announcing the machine-readable listing commands, so clients that go by
  // its feature list fall back to LIST.
  if (!options_.machineListings) configuration += "FactsAdvertise off\n";
  // "-n" keeps the server in the foreground. One that moved to the background would let the
  // watched child end, which Start would take for a failed attempt.
  return {"/usr/sbin/proftpd", "-n", "-q", "-c", WriteFile("proftpd.conf", configuration)};
}

std::vector<std::string> FtpServer::Commands() const {
  return FileLines(Folder() + "/commands.log");
}

// Reads the first line of the fault log, 0 when there is none; a first line that does not begin
// with a number throws.
std::int64_t FtpServer::LargestEndlessAnswer() const {
  const std::vector<std::string> lines = FileLines(Folder() + "/faults.log");
  return lines.empty() ? 0 : std::stoll(lines.front());
}

}  // namespace test_support

namespace test_support {

WebDavServer::WebDavServer(WebDavServerKind kind, WebDavServerOptions options)
    : LoopbackServer(kind == WebDavServerKind::kNginx    ? "nginx"
                     : kind == WebDavServerKind::kApache ? "apache2"
                                                         : "davd.py"),
      kind_(kind),
      options_(std::move(options)) {
  std::filesystem::create_directories(Root());
  // Only the nginx command built below makes use of a certificate.
  if (options_.tls && kind_ != WebDavServerKind::kNginx) {
    throw std::invalid_argument("only the nginx test server speaks HTTPS");
  }
  if (options_.tls) {
    certificate_ = MakeCertificate(
        "server", options_.wrongHostCertificate ? "wrong-host.example.test" : "localhost",
        options_.certificateDates);
  }
  if (kind_ != WebDavServerKind::kScripted) {
    std::filesystem::create_directories(Folder() + "/tmp");
    WriteFile("htpasswd", options_.user + ":" + PasswordHash(options_.password) + "\n");
    Start(1, [this](const std::vector<int>& ports) {
      return kind_ == WebDavServerKind::kNginx ? NginxCommand(ports.at(0))
                                               : ApacheCommand(ports.at(0));
    });
    // The scripted server below needs an account file with the plain password; nginx and Apache
    // use the hashed one above.
    return;
  }
  WriteFile("account", options_.user + "\n" + options_.password + "\n");
  Start(1, [this](const std::vector<int>& ports) {
    std::vector<std::string> command{
        kPython, SYNC_TEST_SERVERS "/davd.py", std::to_string(ports.at(0)),
        Root(),  Folder() + "/account",        Folder() + "/requests.log"};
    // The quirks are passed on as they stand, after the fixed arguments.
    command.insert(command.end(), options_.quirks.begin(), options_.quirks.end());
    return command;
  });
}

namespace {

// An nginx configuration from its template, for the server in the folder.
std::string NginxConfiguration(const std::string& folder, const char* templateFile,
                               std::map<std::string, std::string> values) {
  const Account account = ThisProcessAccount();
  // Started as root, its workers would run as "nobody" and could not write the files.
  values["USER_LINE"] = account.uid == 0 ? "user " + account.user + " " + account.group + ";" : "";
  values["FOLDER"] = folder;
  return Fill(ReadWholeFile(templateFile), values);
}

// nginx in the foreground on the configuration file.
std::vector<std::string> NginxCommand(const std::string& folder, const std::string& configuration) {
  // "-e" sets the error log from the first moment, before the configuration is read; the built-in
  // path may not be writable for this user. "daemon off;" keeps nginx the child that is watched.
  return {"/usr/sbin/nginx", "-p", folder,       "-e", folder + "/error.log", "-c",
          configuration,     "-g", "daemon off;"};
}

}  // namespace

std::vector<std::string> WebDavServer::NginxCommand(int port) const {
  // Without TLS both certificate placeholders become empty text, so one template serves HTTP and
  // HTTPS.
  const std::string configuration = NginxConfiguration(
      Folder(), SYNC_TEST_SERVERS "/nginx-dav.conf.in",
      {{"PORT", std::to_string(port)},
       {"SSL", options_.tls ? " ssl" : ""},
       {"CERTIFICATE_LINES", options_.tls ? "ssl_certificate " + certificate_.certificate +
                                                "; ssl_certificate_key " + certificate_.key + ";"
                                          : ""}});
  // The qualifier is needed: inside the class the plain name finds the member that takes a port,
  // not the function that builds the command line.
  return test_support::NginxCommand(Folder(), WriteFile("nginx.conf", configuration));
}

WebSiteServer::WebSiteServer() : LoopbackServer("nginx") {
  std::filesystem::create_directories(Root());
  std::filesystem::create_directories(Folder() + "/tmp");
  Start(1, [this](const std::vector<int>& ports) {
    const std::string configuration = NginxConfiguration(
        Folder(), SYNC_TEST_SERVERS "/nginx-site.conf.in", {{"PORT", std::to_string(ports.at(0))}});
    return test_support::NginxCommand(Folder(), WriteFile("nginx.conf", configuration));
  });
}

std::string WebSiteServer::Url(const std::string& path) const {
  // The path follows the port directly, so it must start with a slash.
  return "http://127.0.0.1:" + std::to_string(Port()) + path;
}

std::vector<std::string> WebSiteServer::Requests() const {
  return FileLines(Folder() + "/requests.log");
}

HttpProxyServer::HttpProxyServer(std::string user, std::string password)
    : LoopbackServer("tinyproxy"), user_(std::move(user)), password_(std::move(password)) {
  Start(1, [this](const std::vector<int>& ports) {
    const std::string configuration = Fill(ReadWholeFile(SYNC_TEST_SERVERS "/tinyproxy.conf.in"),
                                           {{"PORT", std::to_string(ports.at(0))},
                                            {"FOLDER", Folder()},
                                            {"USER", user_},
                                            {"PASSWORD", password_}});
    // "-d" keeps tinyproxy in the foreground, where its end can be noticed.
    return std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c",
                                    WriteFile("tinyproxy.conf", configuration)};
  });
}

std::string HttpProxyServer::Log() const {
  return ReadWholeFile(Folder() + "/tinyproxy.log");
}

std::vector<std::string> WebDavServer::ApacheCommand(int port) const {
  const std::string configuration = Fill(ReadWholeFile(SYNC_TEST_SERVERS "/apache-dav.conf.in"),
                                         {{"PORT", std::to_string(port)}, {"FOLDER", Folder()}});
  // The define keeps Apache from moving to the background, so the watched child is the server
  // itself.
  return {"/usr/sbin/apache2", "-f", WriteFile("httpd.conf", configuration), "-DFOREGROUND"};
}

std::string WebDavServer::Url(const std::string& path) const {
  // Uses the address even for HTTPS, which the certificate for localhost covers and the one for
  // the wrong host does not.
  return (options_.tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(Port()) +
         path;
}

std::vector<std::string> WebDavServer::Requests() const {
  return FileLines(Folder() + "/requests.log");
}

namespace {
// Gives the word the mail server script takes as its last argument.
const char* ModeName(SmtpTls tls) {
  switch (tls) {
    case SmtpTls::kNone:
      return "plain";
    case SmtpTls::kStartTls:
      return "starttls";
    case SmtpTls::kImplicit:
      return "implicit";
  }
  // Reached only by a value outside the enumeration, which counts as implicit TLS.
  return "implicit";
}
}  // namespace

SmtpServer::SmtpServer(SmtpServerOptions options)
    : LoopbackServer("aiosmtpd"), options_(std::move(options)) {
  // Made for the plain mode too, because the script takes the certificate and key by position in
  // every mode.
  certificate_ = MakeCertificate("server", "localhost");
  std::filesystem::create_directories(Folder() + "/mails");
  WriteFile("account", options_.user + "\n" + options_.password + "\n");
  Start(1, [this](const std::vector<int>& ports) {
    return std::vector<std::string>{kPython,
                                    SYNC_TEST_SERVERS "/smtpd.py",
                                    std::to_string(ports.at(0)),
                                    Folder() + "/mails",
                                    certificate_.certificate,
                                    certificate_.key,
                                    Folder() + "/account",
                                    ModeName(options_.tls)};
  });
}

std::vector<std::string> SmtpServer::Mails() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Folder() + "/mails"))
    if (entry.path().extension() == ".eml") names.push_back(entry.path().string());
  // A folder lists its entries in no fixed order; sorting by name makes the result the same on
  // each call.
  std::sort(names.begin(), names.end());
  std::vector<std::string> mails;
  for (const std::string& name : names) mails.push_back(ReadWholeFile(name));
  return mails;
}

// Returns what is there when the limit runs out, so the result can be shorter than count, or
// longer if more mails came in. The first look is taken before the clock is checked, even with a
// limit of zero.
std::vector<std::string> SmtpServer::WaitForMails(std::size_t count,
                                                  std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::vector<std::string> mails = Mails();
  while (mails.size() < count && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(20ms);
    mails = Mails();
  }
  return mails;
}

namespace {

std::string Base64Decoded(std::string_view text) {
  constexpr std::string_view kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  int bits = 0;
  unsigned value = 0;
  for (const char c : text) {
    const auto digit = kDigits.find(c);
    // Line breaks and the closing "=" are no digits and are skipped, so wrapped text needs no
    // preparation.
    if (digit == std::string_view::npos) continue;
    // Each digit adds 6 bits, and a byte leaves as soon as 8 are there. "TWE=" gives 6, then 12
    // bits: "M" goes out and 4 stay; then 10: "a" goes out and 2 are left over and dropped. Old
    // bits pushed out at the top of value do no harm, since only the lowest ones are used.
    value = (value << 6) | unsigned(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += char((value >> bits) & 0xFF);
    }
  }
  return bytes;
}

}  // namespace

std::string SmtpServer::AttachmentOf(const std::string& mail) {
  const auto header = mail.find("Content-Disposition: attachment");
  if (header == std::string::npos) return {};
  // The attachment's content starts after the blank line that ends its own headers.
  const auto start = mail.find("\r\n\r\n", header);
  if (start == std::string::npos) return {};
  // The next part's boundary starts with "--", which base64 text cannot contain. If none follows,
  // the length computed from npos is larger than the rest, and substr stops at the end of the
  // mail.
  const auto end = mail.find("--", start + 4);
  return Base64Decoded(std::string_view(mail).substr(start + 4, end - (start + 4)));
}

// Both keys are made here, before a derived constructor starts its server. The second serves
// ChangedKnownHostsLine, which pairs this server's address with a key other than its host key.
SshServerBase::SshServerBase(std::string name) : LoopbackServer(std::move(name)) {
  hostKey_ = MakeKey("host_ed25519");
  otherKey_ = MakeKey("other_ed25519");
}

SshKeyFiles SshServerBase::MakeKey(const std::string& name) const {
  const std::string path = Folder() + "/" + name;
  // The empty "-N" makes a key without a passphrase. ssh-keygen asks before it overwrites a file,
  // so each key of a server needs a name of its own.
  const bool made = RunCommand(
      {"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "loopback-test", "-f", path},
      Folder() + "/" + name + ".log",
      std::chrono::duration_cast<std::chrono::milliseconds>(kToolLimit));
  if (!made) Fail("ssh-keygen could not make a key: " + ReadWholeFile(path + ".log"));
  return {path, path + ".pub"};
}

// Takes the first two fields of the public key file and leaves its comment out. The address in
// brackets with a port is how known_hosts names a server off the standard port, so the line is
// right only once the server has its port.
std::string SshServerBase::LineFor(const SshKeyFiles& key) const {
  std::istringstream publicKey(ReadWholeFile(key.publicKey));
  std::string type, data;
  publicKey >> type >> data;
  return "[127.0.0.1]:" + std::to_string(Port()) + " " + type + " " + data + "\n";
}

std::string SshServerBase::KnownHostsLine() const {
  return LineFor(hostKey_);
}

std::string SshServerBase::ChangedKnownHostsLine() const {
  return LineFor(otherKey_);
}

SshServer::SshServer(bool logRequests) : SshServerBase("sshd"), root_(Folder() + "/home") {
  std::filesystem::create_directories(root_);
  // An sshd without root rights can log in only the user it runs as, so the tests use this
  // process's own account.
  user_ = ThisProcessAccount().user;
  clientKey_ = MakeKey("client_ed25519");
  WriteFile("authorized_keys", ReadWholeFile(clientKey_.publicKey));
  // Started by root, sshd keeps its unprivileged half in this folder.
  if (::getuid() == 0) ::mkdir("/run/sshd", 0755);
  Start(1, [this, logRequests](const std::vector<int>& ports) {
    std::string configuration =
        Fill(ReadWholeFile(SYNC_TEST_SERVERS "/sshd_config.in"),
             {{"PORT", std::to_string(ports.at(0))}, {"FOLDER", Folder()}, {"HOME", root_}});
    if (logRequests) {
      // sshd runs a subsystem's command through the shell, which sends its log to the file.
      const std::string internal = "internal-sftp -d " + root_;
      // The template must contain exactly this text once filled in; otherwise find gives npos and
      // replace throws out_of_range.
      configuration.replace(configuration.find(internal), internal.size(),
                            "/usr/lib/openssh/sftp-server -e -l DEBUG3 -d " + root_ + " 2>>" +
                                Folder() + "/sftp.log");
    }
    return std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f",
                                    WriteFile("sshd_config", configuration)};
  });
}

std::vector<std::string> SshServer::SftpRequests() const {
  // "debug3: request 7: open" as it arrives, "request 7: sent status 0" as it is answered.
  static const std::regex received(R"(^debug\d: request \d+: ([a-z@.-]+))");
  std::vector<std::string> kinds;
  for (const std::string& line : FileLines(Folder() + "/sftp.log")) {
    std::smatch match;
    // A line about an answer fits the pattern too, with "sent" in the place of the request's name,
    // so it is left out here. "debug3: request 7: open" adds "open".
    if (std::regex_search(line, match, received) && match[1] != "sent") kinds.push_back(match[1]);
  }
  return kinds;
}

void SshServer::KillSessions() {
  const std::vector<pid_t> tree = ProcessTree(ProcessId());
  // The server itself goes on; the sessions it forked go.
  for (auto session = tree.begin() + 1; session != tree.end(); ++session) ::kill(*session, SIGKILL);
}

ScriptedSftpServer::ScriptedSftpServer(const std::string& methods, std::string user,
                                       std::string password, const std::string& faults)
    : SshServerBase("asyncssh"), root_(Folder() + "/root") {
  std::filesystem::create_directories(root_);
  const std::string account = WriteFile("account", user + "\n" + password + "\n");
  // Capturing the constructor's parameters by reference works because Start calls the function
  // only before it returns.
  Start(1, [&](const std::vector<int>& ports) {
    std::vector<std::string> command{
        kPython, SYNC_TEST_SERVERS "/sftpd.py", std::to_string(ports.at(0)),
        root_,   HostKey().privateKey,          account,
        methods, Folder() + "/record.log"};
    // The option is left out altogether when no faults are asked for.
    if (!faults.empty()) command.insert(command.end(), {"--fault", faults});
    return command;
  });
}

std::vector<std::string> ScriptedSftpServer::Record() const {
  std::vector<std::string> lines;
  std::istringstream text(ReadWholeFile(Folder() + "/record.log"));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

}  // namespace test_support

namespace test_support {

S3Server::S3Server(S3ServerKind kind, std::vector<std::string> quirks)
    : LoopbackServer(kind == S3ServerKind::kS3rver ? "s3rver" : "s3d.py") {
  if (kind == S3ServerKind::kScripted) {
    // The reference to quirks holds for as long as the function is used, since Start finishes
    // within this constructor.
    Start(1, [this, &quirks](const std::vector<int>& ports) {
      std::vector<std::string> command{kPython, SYNC_TEST_SERVERS "/s3d.py",
                                       std::to_string(ports.at(0)), Folder() + "/requests.log"};
      command.insert(command.end(), quirks.begin(), quirks.end());
      return command;
    });
    return;
  }
  const std::string data = Folder() + "/data";
  std::filesystem::create_directories(data);
  Start(1, [data](const std::vector<int>& ports) {
    // This server is given no request log, so Requests returns no lines for it.
    return std::vector<std::string>{"/usr/bin/node",
                                    SYNC_TEST_SERVERS "/node_modules/s3rver/bin/s3rver.js",
                                    "-d",
                                    data,
                                    "-a",
                                    "127.0.0.1",
                                    "-p",
                                    std::to_string(ports.at(0)),
                                    "--silent"};
  });
}

std::vector<std::string> S3Server::Requests() const {
  return FileLines(Folder() + "/requests.log");
}

// The name leads to this server only for a client that uses the entries from Resolve.
std::string S3Server::ServiceHost() const {
  return std::string(kServiceName) + ":" + std::to_string(Port());
}

// Each entry reads host, port and address, joined by colons, and sends that name to the loopback
// address. A bucket is part of the host name, so each needs its own entry: for the one bucket "a"
// the result has two, the bare service name and the name with "a." in front.
std::vector<std::string> S3Server::Resolve(const std::vector<std::string>& buckets) const {
  const std::string port = ":" + std::to_string(Port()) + ":127.0.0.1";
  std::vector<std::string> entries{kServiceName + port};
  for (const std::string& bucket : buckets) entries.push_back(bucket + "." + kServiceName + port);
  return entries;
}

}  // namespace test_support
