// A local file as a stream for the transports' downloads and uploads: failures raise
// EKZFTPAccessDenied with the file's name and the system's text.
#pragma once

#include "base/Streams.h"
#include "platform/win/FileHandles.h"
#include "platform/win/Types.h"

namespace transports {

class TFileStream : public base::TStream {
 public:
  TFileStream(const platform::win::WideString& path, platform::win::DWORD access,
              platform::win::DWORD share, platform::win::DWORD disposition);

  platform::win::Int64 Size() const override;
  platform::win::Int64 Position() const override { return position_; }
  // Empties the file.
  void Truncate();
  void SetPosition(platform::win::Int64 position) override;
  int Read(void* buffer, int count) override;
  int Write(const void* buffer, int count) override;

 private:
  [[noreturn]] void Fail(std::string_view what) const;

  platform::win::WideString path_;
  mutable platform::win::FileHandle file_;
  platform::win::Int64 position_ = 0;
};

}  // namespace transports
