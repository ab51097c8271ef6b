// A scripted FTP server on a loopback port, for the FTP client's tests of replies a real
// server will not give on cue: it answers each command by the first rule whose prefix
// matches, records every command, and serves passive data connections (EPSV, and PASV
// with an address that is not its own).
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

struct FtpRule {
  std::string prefix;  // of the command line, compared as written ("" matches any)
  // The reply lines, each ended by CR LF by the server. kClose closes the control
  // connection instead, kSilent sends nothing.
  std::string reply;
  // Sent over the data connection after a 1xx reply, then the data connection closes.
  std::string data;
};

class ScriptedFtpServer {
 public:
  static constexpr const char* kClose = "<close>";
  static constexpr const char* kSilent = "<silent>";

  // Answers commands that no rule matches with "502 Command not implemented.". "USER",
  // "PASS", "TYPE", "FEAT", "QUIT", "EPSV" and "PASV" have answers unless a rule says otherwise.
  explicit ScriptedFtpServer(std::vector<FtpRule> rules, std::string greeting = "220 ready");
  ~ScriptedFtpServer();
  ScriptedFtpServer(const ScriptedFtpServer&) = delete;
  ScriptedFtpServer& operator=(const ScriptedFtpServer&) = delete;

  int Port() const { return port_; }
  // The command lines received so far, in order, without line ends.
  std::vector<std::string> Commands() const;

 private:
  void Serve();
  void ServeConnection(int control);
  const FtpRule* RuleFor(const std::string& line) const;

  std::vector<FtpRule> rules_;
  std::string greeting_;
  int listener_ = -1;
  int port_ = 0;
  int stopPipe_[2] = {-1, -1};
  mutable std::mutex lock_;
  std::vector<std::string> commands_;
  std::thread thread_;
};

}  // namespace test_support
