// The classic sequential text file: assign a name, create or append, write
// lines, close; failures leave an error code pending for the thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/win/Types.h"

namespace platform::win {

// Codes of the classic file layer beside the Windows error numbers.
enum : int { kIOFileNotAssigned = 102, kIOFileNotOpen = 103 };

// Reads and clears the calling thread's pending error code (0 when none).
// While a code is pending, every further operation of this layer in the same
// thread is skipped, so a sequence of calls can be checked once at its end.
int IOResult();

// Where the writes of a text file bound to an object go instead of a file.
class TextFileDevice {
 public:
  virtual ~TextFileDevice() = default;
  // One buffered piece of text: the buffer was full or flushed.
  virtual void DeviceWrite(std::string_view piece) = 0;
  // The text file closed (which also unbinds it), was bound elsewhere, or went away.
  virtual void DeviceClosed() = 0;
};

class TextFile {
 public:
  TextFile() = default;
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Names the file; closes it first when it is open.
  void Assign(const WideString& fileName);
  // Binds the text file to an object instead of a file (closing it first): Rewrite and
  // Append open it for writing, whose text then goes to the object in pieces of at most
  // kDeviceBufferSize bytes (when the buffer is full, on Flush and on Close); closing
  // unbinds it. Reset (for reading) fails with 5. A null device unbinds silently,
  // dropping unflushed text (for a device that goes away first).
  void AssignDevice(TextFileDevice* device);
  static constexpr size_t kDeviceBufferSize = 1024;
  // Opening for reading: only a device-bound text file knows it, and refuses it (5).
  void Reset();
  // Hands a device the buffered text, or writes out what a file holds back.
  void Flush();
  // Until the next Assign, the file holds its text back, writing it in pieces of up to
  // `capacity` bytes (when the next text would not fit, on Flush and on Close); 0 writes each
  // text at once. With `maxAge`, a text that comes when the held text is that old writes the
  // held text out first, so a reader is never far behind. Each piece ends where a Write ended,
  // so lines stay whole. For a log that one writer fills line by line; a write failure stays
  // pending until the piece goes out.
  void HoldBack(size_t capacity, std::chrono::steady_clock::duration maxAge =
                                     std::chrono::steady_clock::duration::max());
  // Creates the file, or empties an existing one, for writing. New files are
  // private to the user (mode 0600): protocol logs may carry log-on lines.
  // A symbolic link in the last place is refused rather than followed.
  void Rewrite();
  // Opens an existing file for writing at its end.
  void Append();
  // Opens the file for writing at its end as the only writer that opened it this way, in
  // this process or another (the "no sharing" open of the logs). Such opens hold the file
  // for one line, so a claim waits up to 50 ms for the holder before it fails with 32
  // (sharing violation); a caller that polls alone would starve behind busy writers. With create a
  // missing file is made, mode 0600 and never through a link; without it a missing file fails with
  // 2 (3 for a missing folder). The claim ends with Close.
  void AppendExclusive(bool create);
  // Writes the text and a line break (CR LF, as the system's text files have).
  void WriteLn(std::string_view line);
  void Write(std::string_view text);
  void Close();

  bool IsOpen() const { return fd_ >= 0 || deviceOpen_; }
  const WideString& FileName() const { return fileName_; }

 private:
  void Open(int flags);
  void ClaimExclusively();
  void CloseHandle();
  bool WriteHeldBack();
  bool HeldBackTooLong() const;

  WideString fileName_;
  bool assigned_ = false;
  int fd_ = -1;
  TextFileDevice* device_ = nullptr;
  bool deviceOpen_ = false;
  std::string deviceBuffer_;
  size_t holdBackCapacity_ = 0;
  std::chrono::steady_clock::duration holdBackMaxAge_ = std::chrono::steady_clock::duration::max();
  std::chrono::steady_clock::time_point heldSince_;
  std::string heldBack_;
};

}  // namespace platform::win
