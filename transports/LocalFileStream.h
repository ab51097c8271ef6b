// A local file as the stream of a transfer, for the transports that read and write whole
// files; every failure is an EKZFTPAccessDenied that names the file.
#pragma once

#include <string_view>

#include "base/Streams.h"
#include "platform/win/FileHandles.h"
#include "platform/win/Text.h"

namespace transports {

class TLocalFileStream : public base::TStream {
 public:
  using DWORD = platform::win::DWORD;
  using Int64 = platform::win::Int64;

  // Opens the file as CreateFileW does with these arguments.
  TLocalFileStream(const platform::win::WideString& path, DWORD access, DWORD share,
                   DWORD disposition);

  Int64 Size() const override;
  Int64 Position() const override { return position_; }
  void Truncate();
  void SetPosition(Int64 position) override;
  int Read(void* buffer, int count) override;
  int Write(const void* buffer, int count) override;

 private:
  [[noreturn]] void Fail(std::string_view what) const;

  platform::win::WideString path_;
  mutable platform::win::FileHandle file_;
  Int64 position_ = 0;
};

}  // namespace transports
