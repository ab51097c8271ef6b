// A remote side held in memory, for tests that run whole profiles against a server without a
// network: a tree of files and folders that a run reaches under "ftp://fake.test/..." through
// the remote traverser factory. It can refuse or fail any operation on cue, cut a transfer
// after a number of bytes (leaving the partial data where a server leaves it, so the next
// run resumes), and records every call for the test to look at.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/Errors.h"
#include "platform/win/Types.h"

namespace test_support {

using platform::win::DWORD;
using platform::win::FILETIME;
using platform::win::Int64;

// The URL of the fake server's root; a side's URL adds the folder ("ftp://fake.test/data").
inline constexpr std::u16string_view kFakeServerUrl = u"ftp://fake.test";

enum class FakeOperation {
  kConnect,
  kList,
  kFolderExists,
  kFileExists,
  kSizeAndTime,
  kPut,
  kGet,
  kDelete,
  kRemoveFolder,
  kRename,
  kMakeFolder,
  kSetTime,
  kFreeSpace,
  kChangeFolder,   // the transport's folder change
  kCurrentFolder,  // the transport's question for its current folder
};

// One call the server received: server paths ("/data/a.txt"); a transfer's offset is the
// position it started from (0 for a whole transfer), -1 for other calls.
struct FakeCall {
  FakeOperation operation;
  std::string path;
  std::string target;
  Int64 offset = -1;
};

// A failure on cue: the calls of this kind whose path or target holds `pathPart` (any
// when empty) pass `skip` times, then fail `times` times (-1: every time after).
struct FakeFault {
  FakeOperation operation;
  std::string pathPart = {};
  int skip = 0;
  int times = 1;
  DWORD code = platform::win::ERROR_ACCESS_DENIED;
  std::string text = "550 Permission denied";
  // A transfer moves this many bytes before the connection drops; -1 fails it at once.
  Int64 cutAfter = -1;
  // A scripted transport loses its connection with the failure.
  bool dropsConnection = false;
};

// The server: its tree, its answers and its record of calls, shared by every traverser
// a run opens on it. Paths are server paths with "/" ("/data/sub/a.txt").
class FakeRemoteServer {
 public:
  struct Item {
    bool folder = false;
    std::string data;
    FILETIME time{};
  };

  static FILETIME TimeOf(std::time_t unixSeconds);

  // Makes the missing parents too.
  void WriteFile(const std::string& path, const std::string& data, FILETIME time);
  void MakeFolder(const std::string& path);
  // Removes the file or folder with everything below it.
  void Remove(const std::string& path);
  std::optional<std::string> Read(const std::string& path) const;
  std::optional<Item> Find(const std::string& path) const;
  // Every file and folder below the path, in name order.
  std::vector<std::string> PathsBelow(const std::string& folder) const;

  void Fail(FakeFault fault);
  std::vector<FakeCall> Calls() const;
  std::vector<FakeCall> Calls(FakeOperation operation) const;
  void ForgetCalls();

  // Log-ons a scripted transport accepts: the hosts that answer, and the account (any when
  // the user is empty).
  std::vector<std::string> Hosts = {"fake.test"};
  std::string User;
  std::string Password;

  // What the server offers.
  bool Resumes = true;
  bool Renames = true;
  Int64 FreeBytes = Int64(1) << 40;

 private:
  friend class FakeRemoteSide;
  friend class FakeTransport;

  // Records the call and answers the fault due for it, if any.
  std::optional<FakeFault> Take(FakeCall call);
  // Holds the lock.
  void MakeFolders(const std::string& path);

  mutable std::mutex lock_;
  std::map<std::string, Item> items_;
  std::vector<FakeFault> faults_;
  std::vector<FakeCall> calls_;
};

// Runs open the fake server for every remote side while this lives.
class ScopedFakeServer {
 public:
  explicit ScopedFakeServer(FakeRemoteServer& server);
  ~ScopedFakeServer();
  ScopedFakeServer(const ScopedFakeServer&) = delete;
  ScopedFakeServer& operator=(const ScopedFakeServer&) = delete;
};

}  // namespace test_support
