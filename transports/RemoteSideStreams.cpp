// A server's files as streams, through a work file in the temporary folder: a read downloads
// the whole file into it first, and an output is written there and uploaded by its commit,
// under a partial name that the server's copy gets renamed from once complete.
#include <memory>

#include "base/SystemUtils.h"
#include "base/WideFiles.h"
#include "platform/win/Errors.h"
#include "platform/win/FileHandles.h"
#include "platform/win/FileTime.h"
#include "transports/FTPErrors.h"
#include "transports/FTPFolderTraverse.h"
#include "transports/LocalFileStream.h"

namespace transports {

namespace pw = platform::win;

namespace {

// A work file of this user's in the temporary folder, removed with the object.
class TWorkFile {
 public:
  TWorkFile() : path_(base::GetUniqueTempFileName()) {}
  ~TWorkFile() { base::WideDeleteFile(path_); }
  TWorkFile(const TWorkFile&) = delete;
  TWorkFile& operator=(const TWorkFile&) = delete;

  const WideString& Path() const { return path_; }
  std::unique_ptr<TLocalFileStream> Open() const {
    return std::make_unique<TLocalFileStream>(path_, pw::GENERIC_READ | pw::GENERIC_WRITE,
                                              pw::FILE_SHARE_READ, pw::OPEN_EXISTING);
  }

 private:
  WideString path_;
};

class TDownloadedFile final : public base::TStream {
 public:
  explicit TDownloadedFile(base::tKZFolderTraverse& side, const WideString& path)
      : bytes_(work_.Open()) {
    base::TTransferArguments arguments;
    arguments.Source = path;
    arguments.Stream = bytes_.get();
    side.GetToStream(arguments);
    bytes_->SetPosition(0);
  }

  Int64 Size() const override { return bytes_->Size(); }
  Int64 Position() const override { return bytes_->Position(); }
  void SetPosition(Int64 position) override { bytes_->SetPosition(position); }
  int Read(void* buffer, int count) override { return bytes_->Read(buffer, count); }
  int Write(const void*, int) override {
    throw EKZFTPAccessDenied(u"A downloaded file is only read");
  }

 private:
  TWorkFile work_;
  std::unique_ptr<TLocalFileStream> bytes_;
};

class TUploadOnCommit final : public base::tSideOutput {
 public:
  TUploadOnCommit(base::tKZFolderTraverse& side, const base::TWriteRequest& request)
      : side_(side), request_(request), bytes_(work_.Open()) {}
  ~TUploadOnCommit() override { Discard(); }

  Int64 Size() const override { return bytes_ ? bytes_->Size() : 0; }
  Int64 Position() const override { return bytes_ ? bytes_->Position() : 0; }
  void SetPosition(Int64 position) override { Bytes().SetPosition(position); }
  int Read(void* buffer, int count) override { return Bytes().Read(buffer, count); }
  int Write(const void* buffer, int count) override { return Bytes().Write(buffer, count); }

  void Commit() override {
    Bytes();
    bytes_.reset();  // the upload reads the work file by its name
    // The partial name carries the time: without one asked for, the work file's serves.
    FILETIME time{};
    if (request_.LastWriteTime != nullptr) {
      time = *request_.LastWriteTime;
    } else {
      time = base::GetFileSizeAndTime(work_.Path()).lastWrite;
    }
    base::TTransferArguments arguments;
    arguments.Source = work_.Path();
    arguments.Destination = request_.Path;
    arguments.SourceFileTime = &time;
    arguments.PartialName = true;
    arguments.TargetExists = side_.FileExists(request_.Path, 0);
    if (arguments.TargetExists && !request_.ReplaceExisting)
      throw EKZFTPAccessDenied(u"A file is in the way: " + request_.Path, pw::ERROR_ALREADY_EXISTS);
    side_.PutFile(arguments);
  }
  void Discard() noexcept override { bytes_.reset(); }

 private:
  TLocalFileStream& Bytes() {
    if (!bytes_) throw EKZFTPAccessDenied(u"The file was committed or discarded");
    return *bytes_;
  }

  base::tKZFolderTraverse& side_;
  base::TWriteRequest request_;
  TWorkFile work_;
  std::unique_ptr<TLocalFileStream> bytes_;
};

}  // namespace

std::unique_ptr<base::TStream> tKZFTPFolderTraverse::OpenRead(const WideString& path) {
  return std::make_unique<TDownloadedFile>(*this, path);
}

std::unique_ptr<base::tSideOutput> tKZFTPFolderTraverse::OpenWrite(
    const base::TWriteRequest& request) {
  return std::make_unique<TUploadOnCommit>(*this, request);
}

}  // namespace transports
