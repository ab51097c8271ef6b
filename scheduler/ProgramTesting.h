// The real program as a process for tests: a scratch settings file with the sample folders
// "left" and "right", profiles stored in it, runs through "/RUN=" with their exit code and run
// log, and the profile tool. Each program test file derives its fixtures from ProgramTest.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "base/PackedWideText.h"
#include "base/PasswordScrambler.h"
#include "base/SettingsStore.h"
#include "base/UndoJournal.h"
#include "engine/ProfileRunClaim.h"
#include "platform/forms/Clock.h"
#include "platform/ipc/LocalPipes.h"
#include "platform/service/ServiceHost.h"
#include "platform/win/DateTime.h"
#include "platform/win/Exception.h"
#include "platform/win/FileHandles.h"
#include "platform/win/FileOperations.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "platform/zip/ZipArchive.h"
#include "profile/OptionColumns.h"
#include "profile/ProfileOptionValue.h"
#include "profile/SyncProfileBase.h"
#include "scan/SyncSimpleMemDatabase.h"
#include "scheduler/ProfileRunDriver.h"
#include "scheduler/ProfileShapes.h"
#include "scheduler/Program.h"
#include "scheduler/RemoteService.h"
#include "testing/Environment.h"
#include "testing/FileSystems.h"
#include "testing/Processes.h"
#include "testing/TestServers.h"
#include "transports/s3/S3Storage.h"

namespace scheduler::program_testing {

namespace win = platform::win;
using namespace std::chrono_literals;

using platform::win::TDateTime;
constexpr TDateTime kSecond = 1.0 / 86400;
// The scheduler's passes start without the idle wait of 10 s.
constexpr const char* kIdleStartAtOnce = "PENDRELSYNC_IDLE_START_SECONDS=0";

// The program started with arguments, its output in a file; killed if still running.
class ProgramProcess {
 public:
  ProgramProcess(const std::vector<std::string>& arguments, const std::string& output,
                 const char* program = PENDRELSYNC_EXE, const std::string& input = "")
      : child_(CommandLine(program, arguments), output, input) {
    EXPECT_TRUE(child_.Started()) << program;
  }

  void Signal(int signal) const { child_.Signal(signal); }
  void SignalGroup(int signal) const { child_.SignalGroup(signal); }
  pid_t Id() const { return child_.Id(); }

  // The exit code, or -1 when it did not end in time or ended by a signal.
  int WaitForExit(std::chrono::milliseconds limit) {
    return child_.WaitForExit(limit).value_or(-1);
  }

 private:
  static std::vector<std::string> CommandLine(const char* program,
                                              const std::vector<std::string>& arguments) {
    std::vector<std::string> command{program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
  }

  test_support::ChildProcess child_;
};

inline std::string ReadText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Whether `done` came true within the limit, asked every 50 ms or every `step`: a short step
// for a state that passes quickly (a run that is still copying).
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                      std::chrono::milliseconds step = std::chrono::milliseconds(50)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

// Files of a folder and below, by path relative to it.
inline std::map<std::string, std::string> FilesBelow(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    files[std::filesystem::relative(entry.path(), folder).string()] = ReadText(entry.path());
  }
  return files;
}

inline size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Whether the file shows the text at least `count` times within the limit.
inline bool FileShows(const std::string& path, const std::string& text, size_t count = 1,
                      std::chrono::milliseconds limit = 30s) {
  return WaitUntil([&] { return Occurrences(ReadText(path), text) >= count; }, limit);
}

// Waits until a file of that name is made in the folder the inotify descriptor watches; false
// after the limit.
inline bool WaitForNewFile(int inotify, const std::string& name, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  alignas(inotify_event) char buffer[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd ready{inotify, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    const ssize_t length = ::read(inotify, buffer, sizeof buffer);
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && name == event->name) return true;
      at += ssize_t(sizeof(inotify_event) + event->len);
    }
  }
  return false;
}

// A counter of /proc/self/io ("rchar": bytes read through read calls, "write_bytes": bytes
// sent to the disk) for this process and the children it waited for; -1 without I/O
// accounting.
inline long long IoCounterSoFar(const std::string& name) {
  std::smatch found;
  const std::string io = ReadText("/proc/self/io");
  return std::regex_search(io, found, std::regex("(^|\\n)" + name + ": (\\d+)"))
             ? std::stoll(found[2])
             : -1;
}

// The slice of partial updating.
constexpr size_t kSlice = 200000;

// Content of `slices` slices whose slice k starts with the byte k + `seed`.
inline std::string SlicedContent(size_t slices, int seed) {
  std::string content(slices * kSlice, '.');
  for (size_t k = 0; k < slices; ++k) content[k * kSlice] = char('A' + (k + size_t(seed)) % 26);
  return content;
}

// The exchange files a folder holds ("VRLD..."), which every exchange removes when done.
inline std::vector<std::string> ExchangeFilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find("VRLD") != std::string::npos) names.push_back(name);
  }
  return names;
}

// The second instance: "pendrelsync --remote-service <folder>", ended by SIGTERM.
class RemoteService {
 public:
  RemoteService(const std::string& folder, const std::string& output)
      : output_(output), program_({"--remote-service", folder}, output) {}
  ~RemoteService() {
    program_.Signal(SIGTERM);
    EXPECT_EQ(program_.WaitForExit(10s), kExitSuccess) << ReadText(output_);
  }
  std::string Output() const { return ReadText(output_); }

 private:
  std::string output_;
  ProgramProcess program_;
};

// Whether a conflict line of a run log names the file.
inline bool LogsConflictOf(const std::string& log, const std::string& name) {
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("CONFLICT") && line.find(name) != std::string::npos) return true;
  }
  return false;
}

// Does `work` with the settings store on the INI file at `path`.
inline void WithSettingsFile(const std::string& path, const std::function<void()>& work) {
  const auto ini = std::make_shared<base::TKZIniFile>(win::WindowsPathOf(path));
  base::KZUseIni.store(ini);
  base::KZUseIniRead.store(ini);
  work();
  base::KZUseIni.store(nullptr);
  base::KZUseIniRead.store(nullptr);
}

// Logs of each run in a folder of their own, read as one text.
class RunLogs {
 public:
  explicit RunLogs(std::string folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
  }
  const std::string& Folder() const { return folder_; }
  std::string Text() const {
    std::string log;
    for (const auto& file : std::filesystem::directory_iterator(folder_))
      log += ReadText(file.path());
    return log;
  }

 private:
  std::string folder_;
};

class ProgramTest : public ::testing::Test {
 protected:
  ProgramTest() {
    scratch_.Folder().MakeFolder("left");
    scratch_.Folder().MakeFolder("right");
    scratch_.Folder().WriteFile("left/a.txt", "alpha");
    scratch_.Folder().WriteFile("left/sub/b.txt", "beta");
  }

  std::string Host(const std::string& relative) const { return scratch_.Folder() / relative; }

  // Stores a profile due now that repeats every 5 seconds.
  void StoreDueProfile(const std::string& name) {
    UseSettingsFile([&] {
      profile::tSyncProfileBase p(win::Utf8ToWide(name));
      p.LeftPath = win::WindowsPathOf(Host("left"));
      p.RightPath = win::WindowsPathOf(Host("right"));
      p.CopyLeftToRight = true;
      p.TimerOn = true;
      p.IntervalSeconds = 5;
      p.NextRun = platform::forms::RealClock().Now() - 60 * kSecond;
      initialNextRun_ = p.NextRun;
      p.SaveToReg();
    });
  }

  // Stores a two-way profile; with an interval, timed and first due now, as
  // pendrelsync-addprofile stores it.
  void StoreTwoWayProfile(const std::string& name, int everyMinutes = 0) {
    UseSettingsFile([&] {
      profile::tSyncProfileBase p(win::Utf8ToWide(name));
      p.SetAdvancedDefaults();
      p.LeftPath = win::WindowsPathOf(Host("left"));
      p.RightPath = win::WindowsPathOf(Host("right"));
      MakeTwoWay(p);
      if (everyMinutes > 0) {
        p.TimerOn = true;
        p.IntervalMinutes = everyMinutes;
        p.NextRun = platform::forms::RealClock().Now();
      }
      p.SaveToReg();
    });
  }

  // Enough small files in left/many that a run is still copying when a signal comes.
  void WriteManyFiles() const {
    for (int i = 0; i < 300; ++i) {
      scratch_.Folder().WriteFile("left/many/f" + std::to_string(i),
                                  "content " + std::to_string(i));
    }
  }

  // How many entries right/many holds.
  std::ptrdiff_t EntriesCopied() const {
    const std::string folder = Host("right/many");
    if (!std::filesystem::exists(folder)) return 0;
    const std::filesystem::directory_iterator entries(folder);
    return std::distance(std::filesystem::begin(entries), std::filesystem::end(entries));
  }

  // The run logs in the folder, one after the other.
  static std::string LogsIn(const std::string& folder) { return RunLogs(folder).Text(); }

  std::unique_ptr<profile::tSyncProfileBase> Stored(const std::string& name) {
    auto p = std::make_unique<profile::tSyncProfileBase>(win::Utf8ToWide(name));
    UseSettingsFile([&] { EXPECT_TRUE(p->ReadFromReg()); });
    return p;
  }

  void UseSettingsFile(const std::function<void()>& work) { WithSettingsFile(Settings(), work); }

  std::string Settings() const { return Host("settings.ini"); }

  // Stores a profile that copies "left" to "right" after `shape` has set its options.
  void StoreProfile(const std::string& name,
                    const std::function<void(profile::tSyncProfileBase&)>& shape) {
    UseSettingsFile([&] {
      profile::tSyncProfileBase p(win::Utf8ToWide(name));
      p.LeftPath = win::WindowsPathOf(Host("left"));
      p.RightPath = win::WindowsPathOf(Host("right"));
      p.CopyLeftToRight = true;
      shape(p);
      p.SaveToReg();
    });
  }

  // Runs pendrelsync-addprofile; its exit code and output. `input` is a file for its standard
  // input.
  std::pair<int, std::string> Tool(const std::vector<std::string>& arguments,
                                   const std::string& input = "") {
    ProgramProcess process(arguments, Host("tool.out"), PENDRELSYNC_ADDPROFILE_EXE, input);
    const int code = process.WaitForExit(30s);
    return std::make_pair(code, ReadText(Host("tool.out")));
  }

  // Stores with the profile tool a profile that copies one way (`direction`, an option)
  // between the folder `left` and `right` with file encryption `mode`, and its pass phrase
  // from the first line of `passFile`; `more` are further arguments.
  void StoreEncryptingProfile(const std::string& name, const std::string& left,
                              const std::string& right, const std::string& direction, int mode,
                              const std::string& passFile,
                              const std::vector<std::string>& more = {}) {
    std::filesystem::create_directories(Host(left));
    std::vector<std::string> arguments = {"--ini",    Settings(),
                                          "--name",   name,
                                          "--left",   Host(left),
                                          "--right",  right,
                                          "--option", "EncryptionMode=" + std::to_string(mode),
                                          "--option", "CopyLeftToRight=no",
                                          "--option", direction};
    arguments.insert(arguments.end(), more.begin(), more.end());
    ASSERT_EQ(Tool(arguments).first, kExitSuccess);
    ASSERT_EQ(Tool({"--ini", Settings(), "--name", name, "--password-stdin", "EncryptionPassword"},
                   Host(passFile))
                  .first,
              kExitSuccess);
  }

  // The URL of the server's new folder "backup", whose log-on password is in "password.txt".
  std::string FtpBackupFolder(const test_support::FtpServer& server) {
    std::filesystem::create_directory(server.Root() + "/backup");
    scratch_.Folder().WriteFile("password.txt", server.Options().password + "\n");
    return "ftp://" + server.Options().user + "@127.0.0.1:" + std::to_string(server.Port()) +
           server.RemotePath("backup");
  }

  // Report mails of every run, with the run log attached, go to the server (STARTTLS).
  void MailReportsTo(const test_support::SmtpServer& server) {
    UseSettingsFile([&] {
      const std::map<std::string, std::string> settings = {
          {"EmailRecipients", "ann@example.test"},
          {"EmailSenderEmail", "sync@example.test"},
          {"EmailSMTPServer", "127.0.0.1"},
          {"EmailSMTPPort", std::to_string(server.Port())},
          {"EmailOptions", "15"},
          {"EmailSSL", "J"},
          {"EmailSMTPAuth", "J"},
          {"EmailSMTPUser", server.Options().user},
          {"EmailSMTPPassword", base::ScrambleWithLength(server.Options().password, true)},
          {"EmailCAFile", server.CaFile()}};
      for (const auto& [name, value] : settings) base::WriteSetting(name, value, "Main");
    });
  }

  std::string LogFolder(const std::string& profile, int run) const {
    return Host("logs/" + profile + "-" + std::to_string(run));
  }

  struct RunOutcome {
    int exitCode = -1;
    std::string log;
  };
  // Runs a stored profile once through the program, started with the given umask; its exit
  // code and the run log, which goes to a folder of its own that the program makes.
  RunOutcome RunStoredProfile(const std::string& name, mode_t umask = 022) {
    const std::string logs = LogFolder(name, ++runs_);
    const std::string output = Host(name + ".out");
    const mode_t before = ::umask(umask);
    ProgramProcess program({"/INI=" + Settings(), "/LOGPATH=" + logs, "/RUN=" + name}, output);
    ::umask(before);
    RunOutcome outcome;
    outcome.exitCode = program.WaitForExit(60s);
    if (std::filesystem::exists(logs)) outcome.log = LogsIn(logs);
    if (outcome.exitCode != kExitSuccess) outcome.log += ReadText(output);
    return outcome;
  }

  // Times a stored profile an hour ahead, every hour, so that the scheduler's grid lists it
  // and only a person starts it.
  void TimeAnHourAhead(const std::string& name) {
    UseSettingsFile([&] {
      profile::tSyncProfileBase p(win::Utf8ToWide(name));
      ASSERT_TRUE(p.ReadFromReg());
      p.TimerOn = true;
      p.IntervalMinutes = 60;
      p.NextRun = platform::forms::RealClock().Now() + 1.0 / 24;
      p.SaveToReg();
    });
  }

  // The address of the page of the scheduler started with `output`, once it has written it;
  // empty when it never does.
  std::string PageAddress(const std::string& output) {
    const std::string addressFile = Host("run/pendrelsync-page.url");
    WaitUntil([&] { return ReadText(addressFile).find('\n') != std::string::npos; }, 60s);
    std::string address = ReadText(addressFile);
    EXPECT_NE(address.find("http://127.0.0.1:"), std::string::npos) << ReadText(output);
    return address.substr(0, address.find('\n'));
  }

  // Runs the browser script on the page at `address`, with its screenshots in "screenshots"
  // and further `arguments`; its exit code (0: passed; none: it did not end), its output in
  // "browser.out".
  std::optional<int> DriveThePage(const char* script, const std::string& address,
                                  const std::vector<std::string>& arguments) {
    std::filesystem::create_directory(Host("screenshots"));
    const test_support::ScopedEnvironment config{"XDG_CONFIG_HOME", Host("browser/config")};
    const test_support::ScopedEnvironment cache{"XDG_CACHE_HOME", Host("browser/cache")};
    std::vector<std::string> command = {"/usr/bin/node", script, address, Host("screenshots")};
    command.insert(command.end(), arguments.begin(), arguments.end());
    test_support::ChildProcess browser(command, Host("browser.out"));
    return browser.WaitForExit(120s);
  }

  // The program links the engine, so a run always copies the sample files.
  void ExpectSampleFilesCopied(const std::string& output) {
    EXPECT_EQ(output.find(win::WideToUtf8(kNoRunDriverText)), std::string::npos) << output;
    EXPECT_EQ(ReadText(Host("right/a.txt")), "alpha") << output;
    EXPECT_EQ(ReadText(Host("right/sub/b.txt")), "beta") << output;
  }

  test_support::ScratchRegistry scratch_;
  // Each test's schedulers have pipes of their own.
  test_support::ScopedEnvironment runFolder_{"PENDRELSYNC_RUNDIR", scratch_.Folder() / "run"};
  TDateTime initialNextRun_ = 0;
  int runs_ = 0;
};

}  // namespace scheduler::program_testing
