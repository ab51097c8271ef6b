/*
 * Simulates a remote file server in memory and plugs it into the scan code as a folder traverser.
 * The server holds a map from absolute paths to items, a log of calls and a list of planned
 * faults, shared under one lock. The traverser turns URLs into those paths and passes its
 * operations through Take, which logs the call and may answer with a fault. A transfer picks its
 * start, takes a fault, stores the piece moved, reports progress, and either throws when cut or
 * gives the file its final name. While a ScopedFakeServer lives, the traverser factory hands out
 * such traversers, which refer to the server and must not outlive it.
 */
#include "testing/FakeRemoteSide.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>

#include "base/FolderTraverse.h"
#include "base/RemoteUrls.h"
#include "base/StoredNames.h"
#include "platform/win/Exception.h"
#include "platform/win/FileTime.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "scan/RemoteTraverser.h"

namespace test_support {

namespace pw = platform::win;
using base::TSearchRecW;
using base::TTransferArguments;
using pw::WideString;

namespace {

// FILETIME counts 100 ns steps from 1601; this is the count at the start of 1970, where Unix time
// begins.
constexpr std::int64_t kUnixEpochIn100ns = 116444736000000000;

// The server path of a URL or of a path below the server's root, as a transport makes it:
// "ftp:\\fake.test\data\sub\a.txt", "ftp://fake.test/data/sub/a.txt/" and "data/sub/a.txt"
// all name "/data/sub/a.txt".
std::string ServerPath(std::u16string_view given) {
  WideString text(given);
  std::replace(text.begin(), text.end(), u'\\', u'/');
  // Starting with the slash keeps path.back() valid and lets the loop drop repeated slashes,
  // including leading ones.
  std::string path = "/";
  for (const char c : pw::WideToUtf8(base::UrlFolderPath(text))) {
    if (c != '/' || path.back() != '/') path += c;
  }
  // The length check keeps the root as "/" instead of an empty path.
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The path must begin with a slash. "/data/sub" gives "/data", while "/data" and "/" both give
// "/", so climbing by parents ends at the root.
std::string ParentOf(const std::string& path) {
  const size_t cut = path.rfind('/');
  return cut == 0 ? "/" : path.substr(0, cut);
}

std::string NameOf(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

// The closing slash keeps siblings apart: the prefix "/data/" does not match "/database".
std::string ChildPrefix(const std::string& folder) {
  return folder == "/" ? "/" : folder + "/";
}

bool IsDirectChild(const std::string& path, const std::string& prefix) {
  return path.size() > prefix.size() && path.starts_with(prefix) &&
         path.find('/', prefix.size()) == std::string::npos;
}

// "*" and "?" as in a listing's mask; "*.*" takes every name.
bool MaskMatches(std::string_view mask, std::string_view name) {
  // This runs on each recursive call too, so a tail of "*.*" also takes names without a dot:
  // "a*.*" matches "abc".
  if (mask == "*.*") mask = "*";
  if (mask.empty()) return name.empty();
  if (mask.front() == '*') {
    // The star tries every length from nothing to the whole rest of the name, hence "<=". With
    // "*.txt" and "a.txt", skipping one character leaves ".txt", which matches.
    for (size_t skipped = 0; skipped <= name.size(); ++skipped) {
      if (MaskMatches(mask.substr(1), name.substr(skipped))) return true;
    }
    return false;
  }
  return !name.empty() && (mask.front() == '?' || mask.front() == name.front()) &&
         MaskMatches(mask.substr(1), name.substr(1));
}

bool HasWildcard(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}

std::string HostPathOf(const WideString& local) {
  const std::optional<pw::HostPath> host = pw::ToHostPath(local);
  if (!host) throw pw::Exception(u"No host path for " + local, pw::ERROR_PATH_NOT_FOUND);
  return host->path;
}

std::string ReadLocal(const WideString& local) {
  std::ifstream in(HostPathOf(local), std::ios::binary);
  if (!in) throw pw::Exception(u"Cannot open " + local, pw::ERROR_FILE_NOT_FOUND);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file that cannot be measured, such as one not there yet, counts as 0 bytes kept, so the
// transfer starts from the beginning.
Int64 LocalSize(const std::string& hostPath) {
  std::error_code error;
  const auto size = std::filesystem::file_size(hostPath, error);
  return error ? 0 : Int64(size);
}

std::string ReadStream(base::TStream& stream) {
  std::string data(size_t(stream.Size()), '\0');
  // Rewinding makes the result the whole stream, wherever the caller left its position.
  stream.SetPosition(0);
  if (!data.empty()) stream.Read(data.data(), int(data.size()));
  return data;
}

FILETIME Now() {
  return FakeRemoteServer::TimeOf(std::time(nullptr));
}

// Where a transfer of `expected` bytes starts when `kept` bytes stand under its destination
// name (its partial name, with `partialName`): a position the caller knows, else what is
// kept; a complete partial file is not sent again.
Int64 StartOf(TTransferArguments& arguments, Int64 kept, Int64 expected, bool canResume) {
  // The known position is used once and then reset to -1, so a retry with the same arguments goes
  // by the bytes really kept. A position beyond the expected size is ignored in favour of them.
  const Int64 known = arguments.ResumePosition;
  arguments.ResumePosition = -1;
  const Int64 position = known >= 0 && known <= expected ? known : kept;
  // This comes before the resume test, so a complete partial file is accepted even from a server
  // that cannot resume; the transfer then moves no bytes and only the rename is left.
  if (arguments.PartialName && position == expected) return expected;
  const bool resumable = canResume && (arguments.PartialName || arguments.Resume);
  // With 100 bytes expected and 40 kept, a resumable transfer starts at 40 and any other at 0. A
  // full-length file without a partial name is sent again from 0.
  return resumable && position > 0 && position < expected ? position : 0;
}

// The end of what a transfer from `start` moves before the fault, if any, cuts it.
Int64 EndOf(const std::optional<FakeFault>& fault, Int64 start, Int64 size) {
  if (!fault) return size;
  // A negative cutAfter fails the transfer before any byte moves, with the fault's own code and
  // text.
  if (fault->cutAfter < 0) throw pw::Exception(fault->text, fault->code);
  // cutAfter counts from the start, not from the beginning of the file: start 40 and cutAfter 30
  // end at 70 of 100 bytes, while cutAfter 80 reaches 100 and the transfer completes.
  return std::min(size, start + fault->cutAfter);
}

void ReportProgress(const TTransferArguments& arguments, Int64 start, Int64 end, Int64 size) {
  if (arguments.Copier != nullptr) arguments.Copier->UpdateTransferProgress(end, size, start);
}

}  // namespace

// --- The server -----------------------------------------------------------------------------

FILETIME FakeRemoteServer::TimeOf(std::time_t unixSeconds) {
  // One second is 10,000,000 steps, so Unix second 1 becomes 116444736010000000.
  return FILETIME::FromValue(pw::UInt64(kUnixEpochIn100ns + std::int64_t(unixSeconds) * 10000000));
}

void FakeRemoteServer::WriteFile(const std::string& path, const std::string& data, FILETIME time) {
  const std::lock_guard guard(lock_);
  // The parent folders are made as well, so that listings and folder checks can reach the file.
  // The private helper takes no lock; its callers hold it.
  MakeFolders(ParentOf(path));
  items_[path] = Item{false, data, time};
}

void FakeRemoteServer::MakeFolder(const std::string& path) {
  const std::lock_guard guard(lock_);
  MakeFolders(path);
}

void FakeRemoteServer::Remove(const std::string& path) {
  const std::lock_guard guard(lock_);
  std::erase_if(items_, [&](const auto& item) {
    // The added slash limits the match to real descendants: removing "/data" takes "/data/a.txt"
    // but leaves "/database".
    return item.first == path || item.first.starts_with(path + "/");
  });
}

void FakeRemoteServer::MakeFolders(const std::string& path) {
  for (std::string folder = path; folder != "/"; folder = ParentOf(folder)) {
    // try_emplace leaves existing items as they are, with their times. The root gets no entry of
    // its own; IsFolder answers for it.
    items_.try_emplace(folder, Item{true, {}, Now()});
  }
}

std::optional<std::string> FakeRemoteServer::Read(const std::string& path) const {
  const std::optional<Item> item = Find(path);
  if (!item || item->folder) return std::nullopt;
  return item->data;
}

std::optional<FakeRemoteServer::Item> FakeRemoteServer::Find(const std::string& path) const {
  const std::lock_guard guard(lock_);
  const auto found = items_.find(path);
  if (found == items_.end()) return std::nullopt;
  // The item is returned as a copy, so the caller can use it after the lock is released and the
  // map has changed.
  return found->second;
}

std::vector<std::string> FakeRemoteServer::PathsBelow(const std::string& folder) const {
  const std::lock_guard guard(lock_);
  const std::string prefix = ChildPrefix(folder);
  std::vector<std::string> paths;
  // The map is sorted by path, so everything with the prefix stands in one run, and the first
  // other path ends it. The folder itself is left out, since its key lacks the closing slash.
  for (auto it = items_.lower_bound(prefix); it != items_.end() && it->first.starts_with(prefix);
       ++it) {
    paths.push_back(it->first);
  }
  return paths;
}

void FakeRemoteServer::Fail(FakeFault fault) {
  const std::lock_guard guard(lock_);
  faults_.push_back(std::move(fault));
}

std::vector<FakeCall> FakeRemoteServer::Calls() const {
  const std::lock_guard guard(lock_);
  return calls_;
}

std::vector<FakeCall> FakeRemoteServer::Calls(FakeOperation operation) const {
  std::vector<FakeCall> calls = Calls();
  std::erase_if(calls, [&](const FakeCall& call) { return call.operation != operation; });
  return calls;
}

void FakeRemoteServer::ForgetCalls() {
  const std::lock_guard guard(lock_);
  calls_.clear();
}

std::optional<FakeFault> FakeRemoteServer::Take(FakeCall call) {
  const std::lock_guard guard(lock_);
  // The call is logged before the faults are looked at, so failed calls appear in Calls() too.
  calls_.push_back(call);
  for (FakeFault& fault : faults_) {
    // A fault with times 0 is used up; a negative count is not lowered below and so never runs
    // out.
    if (fault.operation != call.operation || fault.times == 0) continue;
    // An empty pathPart fits every path; otherwise it may occur in the path or in the target, such
    // as a rename's new name.
    if (!fault.pathPart.empty() && call.path.find(fault.pathPart) == std::string::npos &&
        call.target.find(fault.pathPart) == std::string::npos)
      continue;
    // Only calls that match use up the skip count. With skip 2 and times 1, the third matching
    // call fails and the fourth passes. A skipped fault still lets later entries in the list
    // apply.
    if (fault.skip > 0) {
      --fault.skip;
      continue;
    }
    if (fault.times > 0) --fault.times;
    return fault;
  }
  return std::nullopt;
}

// --- The traverser --------------------------------------------------------------------------

class FakeRemoteSide : public scan::tRemoteFolderTraverse {
 public:
  explicit FakeRemoteSide(FakeRemoteServer& server) : server_(server) {}

  bool Connect(const WideString& url, bool, bool, WideString&, WideString&) override {
    if (!Allowed(FakeOperation::kConnect, ServerPath(url))) return false;
    if (pw::WideToUtf8(url).starts_with(pw::WideToUtf8(kFakeServerUrl))) return true;
    ErrorText = "Unknown host";
    return false;
  }
  bool ResumeSupported() override { return server_.Resumes; }
  bool CanResume() override { return server_.Resumes; }
  bool CanRename() override { return server_.Renames; }
  bool CanMoveFiles() override { return server_.Renames; }
  char16_t PathDelimiter() override { return u'/'; }
  bool ForceDirectories(const WideString& folderPath) override {
    int count = 0;
    return CreateFolder(folderPath, count, false, false);
  }

  int SetCurrentFolder(const WideString& path) override {
    return FolderExists(path, false) ? 0 : int(pw::ERROR_PATH_NOT_FOUND);
  }
  bool FolderExists(const WideString& path, bool) override {
    const std::string folder = ServerPath(path);
    if (!Allowed(FakeOperation::kFolderExists, folder)) return false;
    // Refuse sets the error and returns false, so the one expression gives both the answer and its
    // reason.
    return IsFolder(folder) || Refuse(pw::ERROR_PATH_NOT_FOUND, "550 No such folder");
  }
  bool FileExists(const WideString& path, int) override {
    return FileAt(FakeOperation::kFileExists, path, LastFoundSize, LastFoundTime);
  }

  int FindFirst(const WideString& pathWithMask, DWORD attributeMask, TSearchRecW& record,
                const base::TListingOptions&) override {
    const std::string path = ServerPath(pathWithMask);
    const std::string last = NameOf(path);
    const std::string folder = path == "/" ? path : ParentOf(path);
    if (!Allowed(FakeOperation::kList, folder)) return ErrorCode;
    if (!IsFolder(folder)) return ErrorCode = pw::ERROR_PATH_NOT_FOUND;
    // The address of the caller's record identifies the search, so FindNext and FindClose need
    // that same object. A new search on it discards the old listing.
    Listing& listing = listings_[&record];
    listing = Listing{};
    const bool wildcard = HasWildcard(last);
    for (const std::string& below : server_.PathsBelow(folder)) {
      if (!IsDirectChild(below, ChildPrefix(folder))) continue;
      const std::string name = NameOf(below);
      if (wildcard ? !MaskMatches(last, name) : name != last) continue;
      const std::optional<FakeRemoteServer::Item> item = server_.Find(below);
      // The item may have vanished since the paths were collected, because each server call locks
      // separately. Folders are listed only if the mask asks for them; files are listed regardless
      // of it.
      if (!item || (item->folder && (attributeMask & base::faDirectory) == 0)) continue;
      listing.Entries.emplace_back(name, *item);
    }
    if (listing.Entries.empty()) {
      listings_.erase(&record);
      // A wildcard without matches ends like an exhausted listing, while a plain name reports a
      // missing file.
      return ErrorCode = wildcard ? pw::ERROR_NO_MORE_FILES : pw::ERROR_FILE_NOT_FOUND;
    }
    return FindNext(record);
  }
  int FindNext(TSearchRecW& record) override {
    const auto found = listings_.find(&record);
    // A record without a listing, whether never started or already closed, answers just like one
    // that has reached its end.
    if (found == listings_.end() || found->second.Next == found->second.Entries.size())
      return ErrorCode = pw::ERROR_NO_MORE_FILES;
    const auto& [name, item] = found->second.Entries[found->second.Next++];
    Fill(record, name, item);
    return ErrorCode = 0;
  }
  void FindClose(TSearchRecW& record) override { listings_.erase(&record); }
  pw::FindHandle RawFindFirst(const WideString&, pw::WIN32_FIND_DATAW&) override { return {}; }
  void RawFindClose(pw::FindHandle&) override {}

  bool CreateFolder(const WideString& path, int& count, bool pathNamesFile, bool) override {
    std::string folder = ServerPath(path);
    if (pathNamesFile) folder = ParentOf(folder);
    if (!Allowed(FakeOperation::kMakeFolder, folder)) return false;
    // Counts the missing levels up to the nearest existing folder, at the latest the root: with
    // "/data" present, "/data/a/b" adds 2. A file found on the way is refused before anything is
    // created.
    for (std::string missing = folder; !IsFolder(missing); missing = ParentOf(missing)) {
      if (server_.Find(missing)) return Refuse(pw::ERROR_FILE_EXISTS, "550 A file is in the way");
      ++count;
    }
    server_.MakeFolder(folder);
    return true;
  }
  int RenameFile(const WideString& oldPath, const WideString& newPathOrName) override {
    return Rename(oldPath, newPathOrName);
  }
  int RenameFolder(const WideString& oldPath, const WideString& newPathOrName) override {
    return Rename(oldPath, newPathOrName);
  }

  void PutFile(TTransferArguments& arguments) override {
    const std::string data =
        arguments.Stream ? ReadStream(*arguments.Stream) : ReadLocal(arguments.Source);
    const Int64 size = Int64(data.size());
    const std::string destination = ServerPath(arguments.Destination);
    // Bytes already under the partial name decide where this upload can resume, so they are read
    // before the start is chosen.
    const std::string partial = PartialPath(arguments, destination, size);
    const std::string kept = server_.Read(partial).value_or("");
    const Int64 start = StartOf(arguments, Int64(kept.size()), size, server_.Resumes);
    // The start is part of the logged call, so it is settled before Take; EndOf may throw, by
    // which time the call is logged.
    const Int64 end = EndOf(
        server_.Take({FakeOperation::kPut, destination, pw::WideToUtf8(arguments.Source), start}),
        start, size);
    const FILETIME time = arguments.SourceFileTime ? *arguments.SourceFileTime : Now();
    // Joins the kept bytes to the new piece: start 40 and end 70 store 40 old and 30 new bytes.
    // The old ones come from the server's copy, so a wrong resume shows in the content.
    server_.WriteFile(
        partial, kept.substr(0, size_t(start)) + data.substr(size_t(start), size_t(end - start)),
        time);
    ReportProgress(arguments, start, end, size);
    // Thrown only after the piece is stored, so a retry finds it and can go on from there.
    if (end < size)
      throw pw::Exception(std::string_view("426 Connection closed; transfer aborted"),
                          pw::ERROR_CONNECTION_UNAVAIL);
    // Replaces an existing destination. Without a partial name both paths are equal and nothing
    // moves.
    MoveItem(partial, destination);
    lastWritten_ = {time, size};
  }
  void GetFile(TTransferArguments& arguments) override { Download(arguments, nullptr); }
  void GetToStream(TTransferArguments& arguments) override {
    Download(arguments, arguments.Stream);
  }
  bool LastWrittenFileTime(FILETIME& time, Int64& size) override {
    time = lastWritten_.first;
    size = lastWritten_.second;
    // The size starts at -1, so this is false until an upload has completed; a cut upload leaves
    // the previous values.
    return size >= 0;
  }

  bool GetFileSizeAndTime(const WideString& path, Int64& size, FILETIME& lastWrite) override {
    // Set first so that a fault or a missing file leaves -1 rather than the caller's old value.
    size = -1;
    return FileAt(FakeOperation::kSizeAndTime, path, size, lastWrite);
  }
  bool DeleteFile(const WideString& path) override {
    const std::string file = ServerPath(path);
    if (!Allowed(FakeOperation::kDelete, file)) return false;
    // The guard comes after Allowed because Take locks the same lock. Refuse and NotFound only
    // touch this traverser's error fields, so they can run under it.
    const std::lock_guard guard(server_.lock_);
    const auto found = server_.items_.find(file);
    // A file that is gone already counts as deleted, as servers answer.
    if (found == server_.items_.end()) return true;
    if (found->second.folder) return Refuse(pw::ERROR_ACCESS_DENIED, "550 Is a folder");
    server_.items_.erase(found);
    return true;
  }
  bool RemoveFolder(const WideString& path) override {
    const std::string folder = ServerPath(path);
    if (!Allowed(FakeOperation::kRemoveFolder, folder)) return false;
    // Only an empty folder can go; a file at this path passes this test but is turned away below
    // as not found.
    if (!server_.PathsBelow(folder).empty())
      return Refuse(pw::ERROR_DIR_NOT_EMPTY, "550 Folder not empty");
    const std::lock_guard guard(server_.lock_);
    const auto found = server_.items_.find(folder);
    if (found == server_.items_.end() || !found->second.folder) return NotFound();
    server_.items_.erase(found);
    return true;
  }
  bool SetFileTime(const WideString& path, const FILETIME*, const FILETIME*,
                   const FILETIME* lastWrite) override {
    const std::string file = ServerPath(path);
    if (!Allowed(FakeOperation::kSetTime, file)) return false;
    const std::lock_guard guard(server_.lock_);
    const auto found = server_.items_.find(file);
    if (found == server_.items_.end()) return NotFound();
    // Only the last-write time is kept; a null one changes nothing and still succeeds.
    if (lastWrite != nullptr) found->second.time = *lastWrite;
    return true;
  }
  Int64 GetFreeSpace(const WideString& path) override {
    return Allowed(FakeOperation::kFreeSpace, ServerPath(path)) ? server_.FreeBytes : -1;
  }

 private:
  // A listing holds copies made by FindFirst, so changes on the server during a search do not
  // disturb it. Next is the index of the entry to give out next and stops at the number of
  // entries.
  struct Listing {
    std::vector<std::pair<std::string, FakeRemoteServer::Item>> Entries;
    size_t Next = 0;
  };

  bool IsFolder(const std::string& path) const {
    if (path == "/") return true;
    const std::optional<FakeRemoteServer::Item> item = server_.Find(path);
    return item && item->folder;
  }

  // Records the call; false with the code and text of a fault due for it.
  bool Allowed(FakeOperation operation, std::string path, std::string target = {}) {
    const std::optional<FakeFault> fault =
        server_.Take({operation, std::move(path), std::move(target)});
    if (!fault) {
      // Success clears the code but leaves the old ErrorText. Rename relies on the zero to tell a
      // fault from a server without renaming.
      ErrorCode = 0;
      return true;
    }
    return Refuse(fault->code, fault->text);
  }
  bool Refuse(DWORD code, std::string_view text) {
    ErrorCode = std::int32_t(code);
    ErrorText = pw::AnsiString(text);
    return false;
  }
  // The size and time of the file at the path, asked by the operation.
  bool FileAt(FakeOperation operation, const WideString& path, Int64& size, FILETIME& time) {
    const std::string file = ServerPath(path);
    if (!Allowed(operation, file)) return false;
    const std::optional<FakeRemoteServer::Item> item = server_.Find(file);
    if (!item || item->folder) return NotFound();
    size = Int64(item->data.size());
    time = item->time;
    return true;
  }
  bool NotFound() { return Refuse(pw::ERROR_FILE_NOT_FOUND, "550 No such file"); }

  static void Fill(TSearchRecW& record, const std::string& name,
                   const FakeRemoteServer::Item& item) {
    record.Name = pw::Utf8ToWide(name);
    record.Size = Int64(item.data.size());
    record.Attr = item.folder ? base::faDirectory : base::faArchive;
    record.FindData = pw::WIN32_FIND_DATAW{};
    record.FindData.dwFileAttributes = record.Attr;
    record.FindData.ftLastWriteTime = item.time;
    // The size is split into two 32-bit halves: 5368709120 bytes give a high part of 1 and a low
    // part of 1073741824.
    record.FindData.nFileSizeHigh = DWORD(pw::UInt64(record.Size) >> 32);
    record.FindData.nFileSizeLow = DWORD(record.Size & 0xFFFFFFFF);
    record.FindData.cFileName = record.Name;
  }

  // The name a transfer writes under until it is complete.
  static std::string PartialPath(const TTransferArguments& arguments,
                                 const std::string& destination, Int64 size) {
    // A partial name is built from the source's time, so without one the transfer writes straight
    // to the destination.
    if (!arguments.PartialName || arguments.SourceFileTime == nullptr) return destination;
    return ServerPath(
        base::PartialFileName(pw::Utf8ToWide(destination), *arguments.SourceFileTime, size));
  }

  void Download(TTransferArguments& arguments, base::TStream* stream) {
    const std::string source = ServerPath(arguments.Source);
    const std::optional<FakeRemoteServer::Item> item = server_.Find(source);
    // A missing file is only noted here and thrown after Take, so that the attempt is still
    // logged, with size 0.
    const bool missing = !item || item->folder;
    const std::string data = missing ? std::string() : item->data;
    const Int64 size = Int64(data.size());
    const WideString partial =
        stream || !arguments.PartialName || arguments.SourceFileTime == nullptr
            ? arguments.Destination
            : base::PartialFileName(arguments.Destination, *arguments.SourceFileTime, size);
    const std::string host = stream ? std::string() : HostPathOf(partial);
    // What is kept comes from the stream's present size or from the local file under its partial
    // name.
    const Int64 kept = stream ? stream->Size() : LocalSize(host);
    const Int64 start = StartOf(arguments, kept, size, server_.Resumes);
    const std::optional<FakeFault> fault =
        server_.Take({FakeOperation::kGet, source, pw::WideToUtf8(arguments.Destination), start});
    if (missing)
      throw pw::Exception(std::string_view("550 No such file"), pw::ERROR_FILE_NOT_FOUND);
    // Worked out after the missing-file check, so a missing source gives its own error even when a
    // fault was taken for the call.
    const Int64 end = EndOf(fault, start, size);
    const std::string_view piece =
        std::string_view(data).substr(size_t(start), size_t(end - start));
    if (stream) {
      stream->SetPosition(start);
      stream->Write(piece.data(), int(piece.size()));
    } else {
      WriteLocalFrom(host, start, piece);
    }
    ReportProgress(arguments, start, end, size);
    if (end < size)
      throw pw::Exception(std::string_view("426 Connection closed; transfer aborted"),
                          pw::ERROR_CONNECTION_UNAVAIL);
    // The caller gets the server's time only after a complete download. It must not change
    // earlier, since the partial name was built from the time passed in.
    if (arguments.SourceFileTime) *arguments.SourceFileTime = item->time;
    // The rename replaces an older destination file, which stays untouched until the new content
    // is complete.
    if (!stream && partial != arguments.Destination)
      std::filesystem::rename(host, HostPathOf(arguments.Destination));
  }

  static void WriteLocalFrom(const std::string& host, Int64 start, std::string_view piece) {
    if (start == 0) std::filesystem::remove(host);
    // Append mode creates the file if it is missing, which plain in and out would not, and
    // resize_file needs it to exist.
    std::fstream out(host, std::ios::binary | std::ios::in | std::ios::out | std::ios::app);
    if (!out) throw pw::Exception(pw::Utf8ToWide("Cannot write " + host), pw::ERROR_ACCESS_DENIED);
    // Cutting the file to the start makes the append land there: with 60 bytes kept and start 40,
    // the last 20 are dropped before the piece is written.
    std::filesystem::resize_file(host, std::uintmax_t(start));
    out.write(piece.data(), std::streamsize(piece.size()));
    // Flushing brings a failed write to light here rather than in the destructor, which would
    // swallow it.
    if (!out.flush())
      throw pw::Exception(pw::Utf8ToWide("Cannot write " + host), pw::ERROR_DISK_FULL);
  }

  // Folders move with everything below them.
  int Rename(const WideString& oldPath, const WideString& newPathOrName) {
    const std::string from = ServerPath(oldPath);
    // A new name without a separator stays in the old folder: "/data/a.txt" renamed to "b.txt"
    // becomes "/data/b.txt". With a separator it is taken as a whole path.
    const std::string to = newPathOrName.find_first_of(u"/\\") != WideString::npos
                               ? ServerPath(newPathOrName)
                               : ChildPrefix(ParentOf(from)) + pw::WideToUtf8(newPathOrName);
    // Allowed runs first, so an attempt is logged even when the server does not rename. A zero
    // code then means that no fault was due, and the refusal is set here.
    if (!Allowed(FakeOperation::kRename, from, to) || !server_.Renames) {
      if (ErrorCode == 0) Refuse(pw::ERROR_NOT_SUPPORTED, "502 Command not implemented");
      return base::kRenameFailed;
    }
    if (!server_.Find(from)) return NotFound(), base::kRenameFailed;
    // Unlike the final step of an upload, a rename does not overwrite, and the target's folder
    // must already exist.
    if (server_.Find(to) || !IsFolder(ParentOf(to))) {
      Refuse(pw::ERROR_ALREADY_EXISTS, "553 Cannot rename to " + to);
      return base::kRenameFailed;
    }
    MoveItem(from, to);
    return base::kRenameDone;
  }

  void MoveItem(const std::string& from, const std::string& to) {
    if (from == to) return;
    const std::lock_guard guard(server_.lock_);
    auto& items = server_.items_;
    const std::string prefix = from + "/";
    std::vector<std::pair<std::string, FakeRemoteServer::Item>> moved;
    // Matching items are taken out first and put back after the loop, so it cannot meet a new path
    // that also starts with the old prefix.
    for (auto it = items.begin(); it != items.end();) {
      if (it->first == from || it->first.starts_with(prefix)) {
        // Only the front of the path changes: moving "/data/old" to "/data/new" turns
        // "/data/old/x.txt" into "/data/new/x.txt".
        moved.emplace_back(to + it->first.substr(from.size()), std::move(it->second));
        it = items.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& [path, item] : moved) items[path] = std::move(item);
  }

  FakeRemoteServer& server_;
  std::map<const TSearchRecW*, Listing> listings_;
  std::pair<FILETIME, Int64> lastWritten_{FILETIME{}, -1};
};

ScopedFakeServer::ScopedFakeServer(FakeRemoteServer& server) {
  // Each traverser has its own errors, listings and last upload, but all share this server,
  // captured by reference; it must outlive them.
  scan::SetRemoteTraverserFactory([&server](profile::TFTPSettings&, scan::tRemoteSideOwner&) {
    return std::make_unique<FakeRemoteSide>(server);
  });
}

ScopedFakeServer::~ScopedFakeServer() {
  scan::SetRemoteTraverserFactory(nullptr);
}

}  // namespace test_support
