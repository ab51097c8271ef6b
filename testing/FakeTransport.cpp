// The fake server played as a transport.
#include "testing/FakeTransport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/WildcardMasks.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "scan/RemoteTraverser.h"
#include "transports/FTPFolderTraverse.h"
#include "transports/RemoteSides.h"

namespace test_support {

namespace pw = platform::win;
using transports::EKZFTPConnClosedGracefully;
using transports::EKZFTPNotConnected;
using transports::EKZFTPProtocolReplyError;
using transports::EKZFTPSocketError;

namespace {

// The root is its own parent: "/a" and "/" both give "/", as does a name without a slash, while
// "/data/sub/a.txt" gives "/data/sub".
std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Trailing slashes go so that "/data/" and "/data" name the same item and compare equal to what
// ParentOf returns. The size check keeps the root's single slash.
std::string Normalised(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path.empty() ? "/" : path;
}

// Turns 100 ns ticks into days and fractions of a day by way of the 1970 epoch. 2024-01-01 00:00
// UTC is 133485408000000000 ticks, which is 19723 days after 1970, so the result is 45292.0.
TDateTime DateTimeOf(const FILETIME& time) {
  constexpr double kTicksPerDay = 864000000000.0;
  constexpr double kDaysTo1970 = 25569.0;
  constexpr pw::UInt64 kUnixEpochIn100ns = 116444736000000000ULL;
  return kDaysTo1970 + double(time.Value() - kUnixEpochIn100ns) / kTicksPerDay;
}

// A reply error as the transports raise it: the text after its reply code, which it carries.
[[noreturn]] void RaiseReply(int code, const std::u16string& text) {
  throw EKZFTPProtocolReplyError(pw::Utf8ToWide(std::to_string(code)) + u" " + text, DWORD(code));
}

}  // namespace

// Take records the call even when a fault then ends it. Callers run this before they change the
// tree, so a failure on cue leaves the server's items as they were. Transfers go through
// BeginTransfer instead, because their fault may have to wait until part of the data has moved.
void FakeTransport::Call(FakeOperation operation, const std::string& path,
                         const std::string& target) {
  const std::optional<FakeFault> fault = server_.Take(FakeCall{operation, path, target});
  if (!fault) return;
  if (fault->dropsConnection) {
    // Cleared before the throw, so that the next operation stops in RequireConnection until
    // FTPConnect succeeds again.
    IsConnected = false;
    throw EKZFTPConnClosedGracefully(u"Connection Closed Gracefully.");
  }
  throw EKZFTPProtocolReplyError(fault->text);
}

// Operations ask this before they reach the server, so a call made on a lost connection is not
// recorded and uses up no fault.
void FakeTransport::RequireConnection() const {
  if (!IsConnected) throw EKZFTPNotConnected(u"Not connected.");
}

// With the current folder "/data", "sub/a.txt" becomes "/data/sub/a.txt" and an empty name becomes
// "/data". The root is joined separately to avoid a double slash. Parts such as ".." are not
// resolved.
std::string FakeTransport::PathOf(const AnsiString& name) const {
  if (name.starts_with('/')) return Normalised(name);
  const std::string folder = CurrentFolder.empty() ? "/" : CurrentFolder;
  return Normalised(folder == "/" ? "/" + name : folder + "/" + name);
}

void FakeTransport::FTPSetParameters(const transports::TTransportParameters& parameters) {
  parameters_ = parameters;
  Settings = parameters.Settings;
}

void FakeTransport::FTPConnect(int timeoutMs, bool) {
  // Down from the start, so a log-on that fails at any later step leaves the transport
  // disconnected, even if it was connected before.
  IsConnected = false;
  timeoutMs_ = timeoutMs;
  // The host is recorded as the path and the user as the target, so a fault's pathPart can pick
  // out a log-on by either. A fault due here comes before the host and account checks.
  Call(FakeOperation::kConnect, parameters_.Host, parameters_.User);
  const auto& hosts = server_.Hosts;
  if (std::find(hosts.begin(), hosts.end(), parameters_.Host) == hosts.end()) {
    throw EKZFTPSocketError(u"Socket Error # 10061\r\nConnection refused.");
  }
  // With no user set on the server the password is not compared either.
  if (!server_.User.empty() &&
      (parameters_.User != server_.User || parameters_.Password != server_.Password)) {
    RaiseReply(530, u"Login incorrect.");
  }
  // A reconnect starts in the home folder again; a folder chosen on the earlier connection has to
  // be chosen anew.
  CurrentFolder = HomeFolder;
  IsConnected = true;
}

AnsiString FakeTransport::FTPRetrieveCurrentDir() {
  RequireConnection();
  Call(FakeOperation::kCurrentFolder, CurrentFolder);
  return CurrentFolder;
}

void FakeTransport::FTPChangeDir(const AnsiString& folder) {
  RequireConnection();
  // An empty folder means the root here, whereas PathOf would take it as the current folder.
  const std::string path = folder.empty() ? "/" : PathOf(folder);
  Call(FakeOperation::kChangeFolder, path);
  // The root is accepted without a lookup, so the change works even if the tree holds no item for
  // it.
  if (path != "/") {
    const std::optional<FakeRemoteServer::Item> item = server_.Find(path);
    if (!item || !item->folder) {
      RaiseReply(550, pw::Utf8ToWide(folder) + u": No such file or directory");
    }
  }
  // Set last, so a refused change keeps the previous folder.
  CurrentFolder = path;
}

void FakeTransport::FTPDeleteFile(const AnsiString& name) {
  RequireConnection();
  const std::string path = PathOf(name);
  Call(FakeOperation::kDelete, path);
  const std::optional<FakeRemoteServer::Item> item = server_.Find(path);
  // Folders are refused because Remove would take everything below them as well.
  if (!item || item->folder) RaiseReply(550, u"No such file or directory");
  server_.Remove(path);
}

void FakeTransport::FTPMakeDir(const AnsiString& name) {
  RequireConnection();
  const std::string path = PathOf(name);
  Call(FakeOperation::kMakeFolder, path);
  const std::optional<FakeRemoteServer::Item> parent = server_.Find(ParentOf(path));
  // MakeFolder would create missing parents by itself, so this check is what makes "/data/a/b"
  // fail while "/data/a" does not exist. The root needs no item of its own.
  if (ParentOf(path) != "/" && (!parent || !parent->folder)) {
    RaiseReply(550, u"No such file or directory");
  }
  if (server_.Find(path)) RaiseReply(550, u"File exists");
  server_.MakeFolder(path);
}

void FakeTransport::FTPRemoveDir(const AnsiString& name) {
  RequireConnection();
  const std::string path = PathOf(name);
  Call(FakeOperation::kRemoveFolder, path);
  // Checked first because Remove deletes a whole subtree without asking.
  if (!server_.PathsBelow(path).empty()) {
    throw transports::EKZFTPFolderNotEmpty(u"NOT EMPTY");
  }
  server_.Remove(path);
}

void FakeTransport::FTPRename(const AnsiString& oldName, const AnsiString& newName,
                              const FILETIME*) {
  RequireConnection();
  const std::string from = PathOf(oldName);
  const std::string to = PathOf(newName);
  Call(FakeOperation::kRename, from, to);
  // A copy of the item, so its data and time are still at hand after the old path is removed. The
  // time passed by the caller is ignored.
  const std::optional<FakeRemoteServer::Item> item = server_.Find(from);
  if (!item) RaiseReply(550, u"No such file or directory");
  server_.Remove(from);
  server_.WriteFile(to, item->data, item->time);
}

// --- Transfers ---

namespace {

std::string HostPathOf(const WideString& local) {
  const std::optional<pw::HostPath> host = pw::ToHostPath(local);
  if (!host) throw EKZFTPProtocolReplyError(u"No host path for " + local);
  return host->path;
}

std::string ReadHostFile(const WideString& local) {
  std::ifstream in(HostPathOf(local), std::ios::binary);
  if (!in) throw transports::EKZFTPAccessDenied(u"CANNOT OPEN SOURCE FILE: " + local);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file that is missing or cannot be measured counts as empty, so a resumed download of it starts
// at 0.
Int64 HostFileSize(const WideString& local) {
  std::error_code error;
  const auto size = std::filesystem::file_size(HostPathOf(local), error);
  return error ? 0 : Int64(size);
}

// Keeps the file's first `start` bytes and writes the piece after them.
void WriteHostFileFrom(const WideString& local, Int64 start, std::string_view piece) {
  const std::string host = HostPathOf(local);
  // A whole download begins with a new file instead of writing into the existing one. Removing a
  // file that is not there is no error.
  if (start == 0) std::filesystem::remove(host);
  { std::ofstream create(host, std::ios::binary | std::ios::app); }
  // resize_file needs an existing file, which the append-mode open before it provides without
  // truncating. With start 4, a 10-byte file is cut to 4 bytes and the piece follows from there.
  std::filesystem::resize_file(host, std::uintmax_t(start));
  std::ofstream out(host, std::ios::binary | std::ios::app);
  out.write(piece.data(), std::streamsize(piece.size()));
  // Flushed before the check, since an error in writing buffered data would go unnoticed in the
  // stream's destructor.
  if (!out.flush()) RaiseReply(451, u"Cannot write " + local);
}

// Reads from the beginning wherever the stream stands; an upload's start position is applied
// later, in Upload.
std::string ReadStream(base::TStream& stream) {
  std::string data(std::size_t(stream.Size()), '\0');
  stream.SetPosition(0);
  if (!data.empty()) stream.Read(data.data(), int(data.size()));
  return data;
}

}  // namespace

// The fault is kept in transferFault_ for EndTransfer, so the caller must move the data between
// the two calls. A fault without a cut is raised before any data moves. For 100 bytes from start
// 40, a cut after 25 ends at 65; a cut after 80 is capped at 100, so everything moves and the
// transfer still fails.
Int64 FakeTransport::BeginTransfer(FakeOperation operation, const std::string& path, Int64 start,
                                   Int64 size) {
  RequireConnection();
  transferFault_ = server_.Take(FakeCall{operation, path, {}, start});
  if (transferFault_ && transferFault_->cutAfter < 0) RaiseTransferFault();
  ReportWorkBegin(start);
  return transferFault_ ? std::min(size, start + transferFault_->cutAfter) : size;
}

// Runs after the data is stored, so the partial result survives the exception and a later run can
// resume from it. A fault with an empty text is dropped here, and the shortened transfer returns
// normally.
void FakeTransport::EndTransfer(Int64 end) {
  ReportWork(false, 0, end);
  if (transferFault_ && transferFault_->text.empty()) transferFault_.reset();
  if (transferFault_) RaiseTransferFault();
}

void FakeTransport::RaiseTransferFault() {
  // Copied because the reset destroys the stored fault, which must not outlast this transfer.
  const FakeFault fault = *transferFault_;
  transferFault_.reset();
  if (!fault.dropsConnection) throw EKZFTPProtocolReplyError(fault.text);
  IsConnected = false;
  throw EKZFTPSocketError(fault.text);
}

// The start position must not lie beyond the data, or substr throws. Uploading "abcdef" from 3
// over a server file "abcXY" keeps "abc" and adds "def"; with a cut after 1 byte the server is
// left with "abcd".
void FakeTransport::Upload(const std::string& data, const FILETIME* fileTime,
                           const AnsiString& remoteName, Int64 startPos) {
  const std::string path = PathOf(remoteName);
  const Int64 size = Int64(data.size());
  const Int64 end = BeginTransfer(FakeOperation::kPut, path, startPos, size);
  // Read before WriteFile replaces the item; a file the server does not have contributes nothing.
  const std::string kept = startPos > 0 ? server_.Read(path).value_or("").substr(0, startPos) : "";
  server_.WriteFile(path, kept + data.substr(std::size_t(startPos), std::size_t(end - startPos)),
                    fileTime ? *fileTime : FILETIME{});
  EndTransfer(end);
}

// The server's data of a download, or "550" when the file is not there.
std::string FakeTransport::DownloadSource(const std::string& path) const {
  const std::optional<std::string> data = server_.Read(path);
  if (!data) RaiseReply(550, u"No such file or directory");
  return *data;
}

void FakeTransport::FTPGetToStream(const AnsiString& name, base::TStream& destination,
                                   bool resume) {
  const std::string path = PathOf(name);
  const std::string data = DownloadSource(path);
  // Capped at the source's size: a destination of 40 bytes resumes a 100-byte file at 40, while
  // one of 120 bytes starts at 100 and moves nothing.
  const Int64 start = resume ? std::min(destination.Size(), Int64(data.size())) : 0;
  const Int64 end = BeginTransfer(FakeOperation::kGet, path, start, Int64(data.size()));
  destination.SetPosition(start);
  destination.Write(data.data() + start, int(end - start));
  EndTransfer(end);
}

// The unnamed overwrite flag has no effect: without resume the start is 0 and WriteHostFileFrom
// replaces an existing file.
void FakeTransport::FTPGetToFile(const AnsiString& name, const WideString& localFile, bool,
                                 bool resume) {
  const std::string path = PathOf(name);
  const std::string data = DownloadSource(path);
  const Int64 start = resume ? std::min(HostFileSize(localFile), Int64(data.size())) : 0;
  const Int64 end = BeginTransfer(FakeOperation::kGet, path, start, Int64(data.size()));
  WriteHostFileFrom(localFile, start,
                    std::string_view(data).substr(std::size_t(start), std::size_t(end - start)));
  EndTransfer(end);
}

// The announced file size is ignored; Upload goes by the bytes actually read.
void FakeTransport::FTPPut(base::TStream& source, const FILETIME* fileTime,
                           const AnsiString& remoteName, Int64, Int64 startPos) {
  Upload(ReadStream(source), fileTime, remoteName, startPos);
}

void FakeTransport::FTPPutFile(const WideString& localFile, const FILETIME* fileTime,
                               const AnsiString& remoteName, Int64, Int64 startPos) {
  Upload(ReadHostFile(localFile), fileTime, remoteName, startPos);
}

bool FakeTransport::FTPSetFileTime(const AnsiString& name, const FILETIME& time) {
  RequireConnection();
  const std::string path = PathOf(name);
  Call(FakeOperation::kSetTime, path);
  const std::optional<std::string> data = server_.Read(path);
  if (!data) RaiseReply(550, u"No such file or directory");
  // The time is changed by writing the same data back with the new one.
  server_.WriteFile(path, *data, time);
  return true;
}

// The factory holds the server by reference, so the server must outlive this object and the
// transports made through it.
ScopedFakeTransportServer::ScopedFakeTransportServer(FakeRemoteServer& server) {
  transports::SetTransportFactory(
      [&server](int methodCode) { return std::make_unique<FakeTransport>(server, methodCode); });
  transports::RegisterRemoteSides();
}

// Both factories are cleared, not put back to what they were, so these scopes must not be nested:
// the end of the inner one would disarm the outer.
ScopedFakeTransportServer::~ScopedFakeTransportServer() {
  scan::SetRemoteTraverserFactory(nullptr);
  transports::SetTransportFactory(nullptr);
}

// --- Listings ----------------------------------------------------------------------------------

void FakeTransport::FTPListDirectory(const AnsiString& specifier, bool, bool allowRecursive) {
  RequireConnection();
  const std::string folder = CurrentFolder.empty() ? "/" : CurrentFolder;
  // Noted before a scripted error is raised, so failed attempts count here too, although they
  // never reach the server's record of calls.
  Specifiers.push_back(specifier);
  if (!ListingErrors.empty()) {
    // Holds the exception while its entry is erased; the erase makes the next listing move on to
    // the next error.
    const std::exception_ptr error = ListingErrors.front();
    ListingErrors.erase(ListingErrors.begin());
    std::rethrow_exception(error);
  }
  Call(FakeOperation::kList, folder);
  // A recursive listing needs both the caller's permission and a server set up to give one.
  RecursiveListing = allowRecursive && (ListsRecursively || NamesAreFullKeys);
  ListedFolder = CurrentFolder;
  // A scripted reply replaces the tree for this folder, and the specifier is not applied to it
  // here.
  if (const auto raw = RawListings.find(folder); raw != RawListings.end()) {
    ParseListing(raw->second);
    return;
  }
  auto items = std::make_unique<transports::TIdFTPListItems>();
  const WideString mask = pw::Utf8ToWide(specifier);
  for (const std::string& path : ListedPaths(folder, RecursiveListing || NamesAreFullKeys)) {
    transports::TIdFTPListItem item = ListItem(path, folder);
    // The mask is matched against the last part of the name, so "*.txt" finds "sub/b.txt". Without
    // a slash, rfind gives npos, and adding 1 wraps to 0, the whole name.
    const WideString name = pw::Utf8ToWide(item.FileName.substr(item.FileName.rfind('/') + 1));
    if (mask.empty() || base::MatchesWideMask(name, mask)) items->push_back(std::move(item));
  }
  ListingHasPaths = std::any_of(items->begin(), items->end(), [](const auto& item) {
    return item.FileName.find('/') != std::string::npos;
  });
  // Replaces the previous listing, so a pointer got earlier from FTPDirectoryListing must not be
  // used after this.
  Listing = std::move(items);
}

std::vector<std::string> FakeTransport::ListedPaths(const std::string& folder,
                                                    bool recursive) const {
  std::vector<std::string> paths;
  for (const std::string& path : server_.PathsBelow(folder)) {
    const bool isFolder = server_.Find(path)->folder;
    const bool direct = ParentOf(path) == folder;
    // With full keys this takes files at any depth and ignores the recursive flag; otherwise it
    // takes direct children, or the whole subtree when recursive.
    if (NamesAreFullKeys ? !isFolder : recursive || direct) paths.push_back(path);
  }
  // Object stores list in key order; "ls -lR" lists a folder's entries before its sub-folders.
  if (!NamesAreFullKeys) {
    // Stable, so name order holds within a folder: "/data/b.txt", "/data/sub", "/data/sub/a.txt",
    // "/data/z.txt" becomes "/data/b.txt", "/data/sub", "/data/z.txt", "/data/sub/a.txt".
    std::stable_sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
      return ParentOf(a) < ParentOf(b);
    });
  }
  return paths;
}

transports::TIdFTPListItem FakeTransport::ListItem(const std::string& path,
                                                   const std::string& folder) const {
  // The path must exist in the tree, as those from ListedPaths do; an empty result is not checked
  // for.
  const FakeRemoteServer::Item item = *server_.Find(path);
  transports::TIdFTPListItem entry;
  // For "/data/sub/b.txt" listed from "/data" the cut is 6, giving "sub/b.txt"; with full keys it
  // is 1, giving "data/sub/b.txt". The root already ends in its slash, so adding one there would
  // lose the name's first letter.
  const std::size_t cut = NamesAreFullKeys ? 1 : folder == "/" ? 1 : folder.size() + 1;
  entry.FileName = path.substr(cut);
  entry.Size = item.folder ? 0 : Int64(item.data.size());
  entry.ModifiedDate = DateTimeOf(item.time);
  entry.ItemType =
      item.folder ? transports::TIdDirItemType::ditDirectory : transports::TIdDirItemType::ditFile;
  return entry;
}

// An empty text matches as soon as the log has a line; an empty log matches nothing.
bool RecordingSideOwner::Logged(std::string_view part) const {
  return std::any_of(log.begin(), log.end(),
                     [&](const std::string& line) { return line.find(part) != line.npos; });
}

}  // namespace test_support
