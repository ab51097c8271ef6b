// Text files over POSIX descriptors with the thread's pending error code.
#include "platform/win/TextFile.h"

#include "platform/win/HostPath.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

#include "platform/win/Errors.h"
#include "platform/win/FileDescriptor.h"
#include "platform/win/Text.h"

namespace platform::win {
namespace {

thread_local int tPendingIOResult = 0;

bool ErrorPending() {
  return tPendingIOResult != 0;
}
void SetPending(int code) {
  tPendingIOResult = code;
}

// Windows tells a missing folder (3) from a missing file (2).
int OpenErrorCode(const std::string& path, int errnoValue) {
  // ENOENT covers both cases, so the parent folder is looked up to tell them apart:
  // "no-folder/x.txt" gives 3 when no-folder does not exist, "missing.txt" in an existing folder
  // gives 2.
  if (errnoValue == ENOENT &&
      !std::filesystem::is_directory(std::filesystem::path(path).parent_path().lexically_normal()))
    return int(ERROR_PATH_NOT_FOUND);
  return int(ErrorFromErrno(errnoValue));
}

}  // namespace

int IOResult() {
  const int code = tPendingIOResult;
  tPendingIOResult = 0;
  return code;
}

// CloseHandle does not check the pending code, so the descriptor is released even where Close
// would return early.
TextFile::~TextFile() {
  CloseHandle();
}

void TextFile::Assign(const WideString& fileName) {
  CloseHandle();
  holdBackCapacity_ = 0;
  fileName_ = fileName;
  assigned_ = true;
}

void TextFile::AssignDevice(TextFileDevice* device) {
  // CloseHandle is bypassed here because it would call DeviceWrite and DeviceClosed on an object
  // that may be going away.
  if (device == nullptr) {
    device_ = nullptr;
    deviceOpen_ = false;
    deviceBuffer_.clear();
    assigned_ = false;
    return;
  }
  CloseHandle();
  device_ = device;
  fileName_.clear();
  assigned_ = true;
}

void TextFile::Reset() {
  if (ErrorPending()) return;
  if (!assigned_) return SetPending(kIOFileNotAssigned);
  // Only a named file is closed here; CloseHandle would unbind a device.
  if (device_ == nullptr) CloseHandle();
  SetPending(int(ERROR_ACCESS_DENIED));
}

void TextFile::Flush() {
  if (fd_ >= 0) {
    if (!ErrorPending() && !WriteHeldBack()) SetPending(int(GetLastError()));
    return;
  }
  if (!deviceOpen_ || deviceBuffer_.empty()) return;
  std::string piece;
  // The buffer is emptied before the device is called, so a Flush from within DeviceWrite cannot
  // send the same piece again.
  piece.swap(deviceBuffer_);
  if (device_ != nullptr) device_->DeviceWrite(piece);
}

void TextFile::HoldBack(size_t capacity, std::chrono::steady_clock::duration maxAge) {
  holdBackCapacity_ = capacity;
  holdBackMaxAge_ = maxAge;
  heldBack_.reserve(capacity);
}

bool TextFile::HeldBackTooLong() const {
  // No timer runs: age is checked only when the next Write comes, so old text stays held until
  // then. The default maximum age is never reached.
  return !heldBack_.empty() && std::chrono::steady_clock::now() - heldSince_ >= holdBackMaxAge_;
}

// The held-back text goes out; false (last error set) when it could not all be written,
// in which case it is dropped rather than written twice.
bool TextFile::WriteHeldBack() {
  if (heldBack_.empty()) return true;
  const bool written = WriteAll(fd_, heldBack_);
  heldBack_.clear();
  return written;
}

void TextFile::Rewrite() {
  Open(O_WRONLY | O_CREAT | O_TRUNC);
}

void TextFile::Append() {
  Open(O_WRONLY | O_APPEND);
}

void TextFile::AppendExclusive(bool create) {
  Open(O_WRONLY | O_APPEND | (create ? O_CREAT : 0));
  if (IsOpen()) ClaimExclusively();
}

// An open-file-description lock: it conflicts with every other open of the file, also
// within this process, and ends when the descriptor closes.
void TextFile::ClaimExclusively() {
  constexpr int kClaimPolls = 50;
  constexpr auto kClaimPollPause = std::chrono::milliseconds(1);
  // Zeroed start and length, with SEEK_SET, make the lock cover the whole file however far it
  // grows. Open-file-description locks also require l_pid to be 0.
  struct flock claim {};
  claim.l_type = F_WRLCK;
  claim.l_whence = SEEK_SET;
  int error = 0;
  for (int poll = 0; poll < kClaimPolls; ++poll) {
    if (::fcntl(fd_, F_OFD_SETLK, &claim) == 0) return;
    // Kept in a local because the sleep and the later close may change errno.
    error = errno;
    // These two codes mean another open holds the lock; for other errors waiting would not help.
    if (error != EAGAIN && error != EACCES) break;
    std::this_thread::sleep_for(kClaimPollPause);
  }
  CloseHandle();
  SetPending(error == EAGAIN || error == EACCES ? int(ERROR_SHARING_VIOLATION)
                                                : int(ErrorFromErrno(error)));
}

void TextFile::Open(int flags) {
  if (ErrorPending()) return;
  if (!assigned_) return SetPending(kIOFileNotAssigned);
  // A device needs no descriptor, and the flags play no part. This comes before CloseHandle, which
  // would unbind the device.
  if (device_ != nullptr) {
    deviceOpen_ = true;
    return;
  }
  // Closing first writes out held-back text and ends this object's own claim, which would
  // otherwise conflict with the new open.
  CloseHandle();
  const auto host = ToHostPath(fileName_);
  if (!host) return SetPending(int(GetLastError()));
  // With O_CLOEXEC a program started later does not inherit the descriptor; an inherited copy
  // would keep a claim alive after Close.
  fd_ = ::open(host->path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) SetPending(OpenErrorCode(host->path, errno));
}

void TextFile::WriteLn(std::string_view line) {
  std::string withBreak(line);
  withBreak += "\r\n";
  Write(withBreak);
}

void TextFile::Write(std::string_view text) {
  if (ErrorPending()) return;
  if (!IsOpen()) return SetPending(kIOFileNotOpen);
  if (deviceOpen_) {
    while (!text.empty()) {
      // The buffer is flushed as soon as it is full, so there is room on each pass. With 1000
      // bytes buffered, a text of 100 fills the last 24, sends 1024 and leaves 76 buffered.
      const size_t room = kDeviceBufferSize - deviceBuffer_.size();
      deviceBuffer_.append(text.substr(0, room));
      text.remove_prefix(std::min(room, text.size()));
      if (deviceBuffer_.size() == kDeviceBufferSize) Flush();
    }
    return;
  }
  // A text larger than the capacity makes this sum too large as well, so older text goes out
  // before the direct write below and order is kept. With capacity 0 nothing is held.
  if ((heldBack_.size() + text.size() > holdBackCapacity_ || HeldBackTooLong()) && !WriteHeldBack())
    return SetPending(int(GetLastError()));
  if (text.size() <= holdBackCapacity_) {
    // Set only for the first text in an empty buffer, so the age is that of the oldest held text.
    if (heldBack_.empty()) heldSince_ = std::chrono::steady_clock::now();
    heldBack_.append(text);
    return;
  }
  if (!WriteAll(fd_, text)) SetPending(int(GetLastError()));
}

void TextFile::Close() {
  if (ErrorPending()) return;
  if (!IsOpen()) return SetPending(kIOFileNotOpen);
  if (deviceOpen_) return CloseHandle();
  const bool written = WriteHeldBack();
  if (!written) SetPending(int(GetLastError()));
  // A close error is recorded only when the write succeeded, so the earlier code is not
  // overwritten.
  if (::close(fd_) != 0 && written) SetPending(int(ErrorFromErrno(errno)));
  fd_ = -1;
}

// A device-bound text file that closes is unbound too, so that neither side
// keeps a pointer to the other.
void TextFile::CloseHandle() {
  if (deviceOpen_) Flush();
  deviceOpen_ = false;
  // device_ is cleared before DeviceClosed runs, so a call back into this object finds no device
  // and cannot notify it twice.
  if (TextFileDevice* device = std::exchange(device_, nullptr)) {
    assigned_ = false;
    device->DeviceClosed();
  }
  if (fd_ >= 0) {
    WriteHeldBack();  // a text file that goes away still leaves its lines
    ::close(fd_);
  }
  fd_ = -1;
}

}  // namespace platform::win
