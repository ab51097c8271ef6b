// Owned Linux file descriptors and whole reads and writes on them: the one home
// for descriptor work, so that every caller retries interrupted calls alike.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win/Types.h"

namespace platform::win {

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  int Release();
  // Closes now, so that a failing close is seen: false with the last error
  // set (and errno kept) when it fails.
  bool Close();

 private:
  int fd_ = -1;
};

// Each of these sets the last error (and leaves errno as the failing call
// left it) when it returns false, a closed descriptor or nullopt.

// Writes all bytes, retrying interrupted calls. A write that makes no
// progress counts as a full disk. `written` counts the bytes that reached the
// file, also when it fails.
bool WriteAll(int fd, std::string_view bytes, size_t& written);
bool WriteAll(int fd, std::string_view bytes);
// Reads up to `count` bytes, fewer only at the end of the file, retrying
// interrupted calls; `got` counts them, also when it fails.
bool ReadUpTo(int fd, char* buffer, size_t count, size_t& got);
// Appends everything up to the end of the file to `content`, retrying
// interrupted calls.
bool ReadAll(int fd, std::string& content);
// Flushes a file's content to disk.
bool SyncFile(int fd);
// Moves the file position: origin 0 from the start, 1 from the current
// position, 2 from the end. The new position, or -1 (last error set).
Int64 SeekFile(int fd, Int64 offset, int origin);

// The whole content of a file; nullopt with last error 2 when it does not
// exist, nullopt with another last error when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);
// Reads a whole file into a buffer that `bufferFor` gives for the file's size
// (it may return null to refuse that size: last error 8), so large files need
// no second copy. Returns the size read; nullopt with last error 2 when the
// file does not exist, another error when it cannot be read whole.
std::optional<std::size_t> ReadWholeFileInto(const std::string& path,
                                             const std::function<char*(std::size_t)>& bufferFor);
// Creates a new file that only its owner may read and write (mode 0600),
// replacing a file of that name; never follows a link.
UniqueFd CreatePrivateFile(const std::string& path);
// Opens an existing file for appending whole writes; never follows a link
// and never creates the file.
UniqueFd OpenForAppending(const std::string& path);

}  // namespace platform::win
