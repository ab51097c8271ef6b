// The capturing text-file device.
#include "base/BufferTextFile.h"

namespace base {

TKZBufferTextFileClass::~TKZBufferTextFileClass() {
  // The text file may outlive this object and must not keep a pointer to it.
  if (bound_ != nullptr) bound_->AssignDevice(nullptr);
}

void TKZBufferTextFileClass::AssignText(platform::win::TextFile& text) {
  // One device serves one text file, so a different earlier one is let go first.
  if (bound_ != nullptr && bound_ != &text) bound_->AssignDevice(nullptr);
  text.AssignDevice(this);
  bound_ = &text;
}

void TKZBufferTextFileClass::DeviceWrite(std::string_view piece) {
  std::string item;
  item.reserve(piece.size() + 8);
  for (size_t i = 0; i < piece.size(); ++i) {
    // Only a bare LF gains a CR: "a\nb" becomes "a\r\nb", while CR LF stays.
    if (piece[i] == '\n' && (i == 0 || piece[i - 1] != '\r')) item += '\r';
    item += piece[i];
  }
  StringBuffer.push_back(std::move(item));
}

void TKZBufferTextFileClass::DeviceClosed() {
  bound_ = nullptr;
}

void TKZBufferTextFileClass::WriteTo(platform::win::TextFile& target, bool flushOwnFirst) {
  // Reading the result clears an older error, which would otherwise end the loop after one item.
  platform::win::IOResult();
  if (flushOwnFirst && bound_ != nullptr) bound_->Flush();
  for (const auto& item : StringBuffer) {
    target.Write(item);
    target.Flush();
    if (platform::win::IOResult() != 0) break;
  }
  StringBuffer.clear();
}

}  // namespace base
