// Exchange folders on this machine and on a side's server.
#include "scan/ListingExchangeFolder.h"

#include <algorithm>
#include <cstring>

#include "base/Paths.h"
#include "base/Streams.h"
#include "base/WideFiles.h"
#include "platform/win/Errors.h"
#include "platform/win/Exception.h"
#include "platform/win/Text.h"

namespace scan {

namespace pw = platform::win;

namespace {

// Implements one exchange-folder interface twice: with local file calls, and with requests through
// a side's remote traverser. Both build their file names with PathOf, and the two factories at the
// end choose the kind. On the server side, Place and Read turn exceptions of the transfer into
// return values. A server's answer is checked by its stated size first and then downloaded into
// TBoundedMemoryStream, which breaks off the transfer by throwing once the data would pass the
// limit.
constexpr int kLocalTenthsBetweenLooks = 1;
constexpr int kServerTenthsBetweenLooks = 10;

class TLocalExchangeFolder : public TExchangeFolder {
 public:
  using TExchangeFolder::TExchangeFolder;

  bool Place(const WideString& name, std::string_view content, std::string& why) override {
    if (base::PlaceExchangeFile(PathOf(name), content, false, false)) return true;
    // The error code is fetched right after the failed call, before another system call can
    // replace it.
    why = pw::SystemErrorText(pw::GetLastError());
    return false;
  }
  bool Holds(const WideString& name) override { return base::WideFileExists(PathOf(name)); }
  base::TAnswerRead Read(const WideString& name, Int64 maxBytes, std::string& content) override {
    return base::ReadExchangeAnswer(PathOf(name), maxBytes, content);
  }
  bool Remove(const WideString& name) override { return base::RemoveExchangeFile(PathOf(name)); }
  int TenthsBetweenLooks() const override { return kLocalTenthsBetweenLooks; }
};

// Raised from inside a download whose server sends more than the answer may hold.
class EAnswerTooLarge : public pw::Exception {
 public:
  EAnswerTooLarge() : Exception(std::string_view("The answer is larger than any answer can be")) {}
};

// A download's destination in memory that refuses to grow past its limit.
class TBoundedMemoryStream : public base::TStream {
 public:
  explicit TBoundedMemoryStream(Int64 limit) : limit_(limit) {}

  Int64 Size() const override { return Int64(bytes_.size()); }
  Int64 Position() const override { return position_; }
  // Positions are held between 0 and the current size, so a later Write cannot leave a gap before
  // its data.
  void SetPosition(Int64 position) override {
    position_ = std::clamp<Int64>(position, 0, Int64(bytes_.size()));
  }
  int Read(void* buffer, int count) override {
    const Int64 available = std::max<Int64>(0, Size() - position_);
    // A negative count reads nothing, and at the end the result is 0.
    const int taken = int(std::min<Int64>(std::max(count, 0), available));
    if (taken > 0) std::memcpy(buffer, bytes_.data() + position_, size_t(taken));
    position_ += taken;
    return taken;
  }
  int Write(const void* buffer, int count) override {
    if (count <= 0) return 0;
    // Checked before the buffer grows, so nothing past the limit is stored. With a limit of 100
    // and 96 bytes held, a block of 16 would reach 112 and throws; a block of 4 fills it exactly
    // and is accepted.
    if (position_ + count > limit_) throw EAnswerTooLarge();
    const size_t end = size_t(position_) + size_t(count);
    // Writing inside the existing data overwrites it and keeps what follows; only a write past the
    // end enlarges the buffer.
    if (end > bytes_.size()) bytes_.resize(end);
    std::memcpy(bytes_.data() + position_, buffer, size_t(count));
    position_ = Int64(end);
    return count;
  }

  // Moves the bytes out without resetting the position, so this is the stream's last use.
  std::string Take() { return std::move(bytes_); }

 private:
  std::string bytes_;
  Int64 position_ = 0;
  const Int64 limit_;
};

class TServerExchangeFolder : public TExchangeFolder {
 public:
  TServerExchangeFolder(const WideString& folderUrl, base::tKZFolderTraverse& server)
      : TExchangeFolder(folderUrl), server_(server) {}

  bool Place(const WideString& name, std::string_view content, std::string& why) override {
    // The upload holds only a pointer to this copy, which lives until PutFile has returned or
    // thrown.
    base::TMemoryStream source{std::string(content)};
    base::TTransferArguments upload;
    upload.Stream = &source;
    upload.Destination = PathOf(name);
    try {
      server_.PutFile(upload);
      return true;
    } catch (const std::exception& error) {  // a side's client raises its own kinds too
      why = pw::WideToUtf8(pw::ExceptionMessage(error));
      return false;
    }
  }

  // The size and time are asked for only because the query needs somewhere to put them. False
  // means the query failed for whatever reason; Read is the one that tells a missing file apart.
  bool Holds(const WideString& name) override {
    Int64 size = 0;
    pw::FILETIME time{};
    return server_.GetFileSizeAndTime(PathOf(name), size, time);
  }

  base::TAnswerRead Read(const WideString& name, Int64 maxBytes, std::string& content) override {
    // Emptied first, so every refusal below leaves no old text with the caller.
    content.clear();
    Int64 size = 0;
    pw::FILETIME time{};
    if (!server_.GetFileSizeAndTime(PathOf(name), size, time)) {
      // Only "file not found" means that there is no answer yet; another error is reported as
      // unreadable. ErrorCode belongs to the query just made, so no other server call may come
      // between.
      return server_.ErrorCode == int(pw::ERROR_FILE_NOT_FOUND) ? base::TAnswerRead::Missing
                                                                : base::TAnswerRead::Unreadable;
    }
    // Saves the download when the server itself admits to too much. A size equal to the limit is
    // still accepted.
    if (size > maxBytes) return base::TAnswerRead::TooLarge;
    // The size listed is the server's word only: the stream holds the download to the limit.
    TBoundedMemoryStream answer(maxBytes);
    base::TTransferArguments download;
    download.Source = PathOf(name);
    download.Stream = &answer;
    // A negative stated size is passed on as 0.
    download.ExpectedSize = std::max<Int64>(size, 0);
    try {
      server_.GetToStream(download);
    } catch (const EAnswerTooLarge&) {
      // This handler must stay ahead of the general one, which would also catch this exception and
      // report the answer as unreadable.
      return base::TAnswerRead::TooLarge;
    } catch (const std::exception&) {  // a side's client raises its own kinds too
      return base::TAnswerRead::Unreadable;
    }
    // Handed over only once the download has returned normally, so a partial answer never reaches
    // the caller.
    content = answer.Take();
    return base::TAnswerRead::Read;
  }

  bool Remove(const WideString& name) override { return server_.DeleteFile(PathOf(name)); }
  int TenthsBetweenLooks() const override { return kServerTenthsBetweenLooks; }

 private:
  base::tKZFolderTraverse& server_;
};

}  // namespace

WideString TExchangeFolder::PathOf(const WideString& name) const {
  return base::NormalizePath(base::RemoveTrailingSlash(folder_) + u"\\" + name);
}

std::unique_ptr<TExchangeFolder> LocalExchangeFolder(const WideString& folder) {
  return std::make_unique<TLocalExchangeFolder>(folder);
}

std::unique_ptr<TExchangeFolder> ServerExchangeFolder(const WideString& folderUrl,
                                                      base::tKZFolderTraverse& server) {
  return std::make_unique<TServerExchangeFolder>(folderUrl, server);
}

}  // namespace scan
