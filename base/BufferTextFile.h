// A text-file device that captures what is written through a text file (a
// worker's log, say) as a list of pieces, to be copied into the real file later.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win/TextFile.h"

namespace base {

class TKZBufferTextFileClass : public platform::win::TextFileDevice {
 public:
  TKZBufferTextFileClass() = default;
  ~TKZBufferTextFileClass() override;
  TKZBufferTextFileClass(const TKZBufferTextFileClass&) = delete;
  TKZBufferTextFileClass& operator=(const TKZBufferTextFileClass&) = delete;

  // One item per flushed buffer, line breaks as CR LF.
  std::vector<std::string> StringBuffer;

  // Binds the text file to this object; it is opened for writing as usual.
  void AssignText(platform::win::TextFile& text);
  // Writes every item to the target (flushing after each, stopping at the first I/O
  // error) and empties the list; with flushOwnFirst the bound text file's buffer first.
  void WriteTo(platform::win::TextFile& target, bool flushOwnFirst);

  void DeviceWrite(std::string_view piece) override;
  void DeviceClosed() override;

 private:
  platform::win::TextFile* bound_ = nullptr;
};

}  // namespace base
