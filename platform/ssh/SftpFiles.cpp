// The SFTP requests of a session: folders, files, attributes.
#include <libssh2.h>
#include <libssh2_sftp.h>

#include "platform/ssh/Errors.h"
#include "platform/ssh/Session.h"

namespace platform::ssh {
namespace {

// Serves the SFTP requests of an open session on the one sftp_ channel they share. A request first
// passes RequireConnection, then makes its libssh2 call, with the path given as pointer and
// length. Results are turned into this module's own types, so libssh2 structures do not reach the
// callers. A failed call goes to Fail, which reads the error that libssh2 keeps for the session;
// no other libssh2 call may come in between, or the wrong error would be reported.
constexpr std::size_t kLongestName = 4096;
// More entries than any real folder holds: a server that lists on and on is faulty or
// hostile, and reading on would only cost memory.
constexpr std::size_t kMostFolderEntries = 5'000'000;

// Gives only the wording; Fail passes the number along in SftpError as well. Codes without a case
// of their own, such as the general failure, get the default text.
const char* StatusText(unsigned long status) {
  switch (status) {
    case LIBSSH2_FX_EOF:
      return "end of file";
    case LIBSSH2_FX_NO_SUCH_FILE:
    case LIBSSH2_FX_NO_SUCH_PATH:
      return "no such file or folder";
    case LIBSSH2_FX_PERMISSION_DENIED:
      return "access denied";
    case LIBSSH2_FX_OP_UNSUPPORTED:
      return "the server does not support it";
    case LIBSSH2_FX_FILE_ALREADY_EXISTS:
      return "it exists already";
    case LIBSSH2_FX_WRITE_PROTECT:
      return "write protected";
    case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM:
      return "no space left on the server";
    case LIBSSH2_FX_QUOTA_EXCEEDED:
      return "quota exceeded";
    case LIBSSH2_FX_DIR_NOT_EMPTY:
      return "the folder is not empty";
    case LIBSSH2_FX_NOT_A_DIRECTORY:
      return "not a folder";
    default:
      return "the server refused it";
  }
}

// The file type sits in the high bits of the permissions, so without that field the kind stays
// Unknown. Mode 0100644 gives File and 040755 gives Folder; a bare 0644 has no type bits and gives
// Other, as do sockets and devices.
EntryKind KindOf(const LIBSSH2_SFTP_ATTRIBUTES& attributes) {
  if (!(attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS)) return EntryKind::Unknown;
  const unsigned long mode = attributes.permissions;
  if (LIBSSH2_SFTP_S_ISREG(mode)) return EntryKind::File;
  if (LIBSSH2_SFTP_S_ISDIR(mode)) return EntryKind::Folder;
  if (LIBSSH2_SFTP_S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

// A field counts only when its flag is set; otherwise the defaults stay, so an unreported size is
// -1 and not an empty file's 0.
FileAttributes AttributesOf(const LIBSSH2_SFTP_ATTRIBUTES& attributes) {
  FileAttributes result;
  if (attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) {
    result.size = static_cast<std::int64_t>(attributes.filesize);
  }
  if (attributes.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) {
    result.modifiedUtc = static_cast<std::int64_t>(attributes.mtime);
  }
  result.kind = KindOf(attributes);
  return result;
}

unsigned PathLength(const std::string& path) {
  return static_cast<unsigned>(path.size());
}

// A folder handle closed when it goes.
class FolderHandle {
 public:
  // Takes ownership of the handle. Null is accepted, so the result of an open can be wrapped
  // before it is checked.
  explicit FolderHandle(LIBSSH2_SFTP_HANDLE* handle) : handle_(handle) {}
  ~FolderHandle() {
    if (handle_ != nullptr) libssh2_sftp_closedir(handle_);
  }
  // A copy would close the same handle a second time.
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  LIBSSH2_SFTP_HANDLE* get() const { return handle_; }

 private:
  LIBSSH2_SFTP_HANDLE* handle_;
};

}  // namespace

void Session::RequireConnection() const {
  if (!Connected()) throw net::NotConnected();
}

// Tells a refused request from a broken session. With LIBSSH2_ERROR_SFTP_PROTOCOL the server has
// answered with a status, so only this request failed: deleting a missing a.txt gives "Cannot
// delete a.txt: no such file or folder". Any other error goes to FailSession.
void Session::Fail(std::string_view what, const std::string& path) {
  if (session_ != nullptr && sftp_ != nullptr &&
      libssh2_session_last_errno(session_) == LIBSSH2_ERROR_SFTP_PROTOCOL) {
    // The SFTP status is meaningful only after the session error tested above; at other times it
    // may be left over from an earlier request.
    const unsigned long status = libssh2_sftp_last_error(sftp_);
    throw SftpError(status, std::string(what) + path + ": " + StatusText(status));
  }
  FailSession(std::string(what) + path);
}

std::string Session::RealPath(const std::string& path) {
  RequireConnection();
  std::string target(kLongestName, '\0');
  // libssh2 resolves paths through its symlink call; the last argument selects REALPATH instead of
  // reading a link.
  const int length =
      libssh2_sftp_symlink_ex(sftp_, path.c_str(), PathLength(path), target.data(),
                              static_cast<unsigned>(target.size()), LIBSSH2_SFTP_REALPATH);
  if (length < 0) Fail("Cannot resolve ", path);
  // Cuts the buffer to the bytes received: a result of 5 for "/home" leaves five characters,
  // without the zero padding.
  target.resize(static_cast<std::size_t>(length));
  return target;
}

std::vector<FolderEntry> Session::ReadFolder(const std::string& path) {
  RequireConnection();
  const FolderHandle folder(
      libssh2_sftp_open_ex(sftp_, path.c_str(), PathLength(path), 0, 0, LIBSSH2_SFTP_OPENDIR));
  if (folder.get() == nullptr) Fail("Cannot open directory ", path);
  std::vector<FolderEntry> entries;
  std::string name(kLongestName, '\0');
  for (;;) {
    // Fresh for each entry, so flags and values of the previous one cannot show through.
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    // A positive result is the length of the name, 0 is the end of the list and a negative one is
    // an error.
    const int length =
        libssh2_sftp_readdir_ex(folder.get(), name.data(), name.size(), nullptr, 0, &attributes);
    if (length == 0) break;
    if (length < 0) Fail("Cannot list ", path);
    // Tested after the end check and before the append, so a folder of exactly 5,000,000 entries
    // is still returned and one more raises.
    if (entries.size() == kMostFolderEntries) {
      throw net::LimitExceeded("Cannot list " + path + ": the server listed more than " +
                               std::to_string(kMostFolderEntries) + " entries.");
    }
    const FileAttributes read = AttributesOf(attributes);
    // The buffer is reused, so the length must bound the copy: after "report.txt", an entry "a"
    // would otherwise drag old bytes along. Names are passed on as the server sends them, "." and
    // ".." included.
    entries.push_back(
        {name.substr(0, static_cast<std::size_t>(length)), read.size, read.modifiedUtc, read.kind});
  }
  return entries;
}

// Only opens the folder and reads no entries, so the cost does not grow with its size.
void Session::CheckFolder(const std::string& path) {
  RequireConnection();
  const FolderHandle folder(
      libssh2_sftp_open_ex(sftp_, path.c_str(), PathLength(path), 0, 0, LIBSSH2_SFTP_OPENDIR));
  if (folder.get() == nullptr) Fail("Cannot open directory ", path);
}

RemoteFile Session::TryOpen(const std::string& path, OpenMode mode) {
  RequireConnection();
  // The modes that write replace this flag, so their handles cannot read. Write leaves out CREAT,
  // which makes a missing file a refusal instead of a new file.
  unsigned long flags = LIBSSH2_FXF_READ;
  switch (mode) {
    case OpenMode::Read:
      break;
    case OpenMode::Write:
      flags = LIBSSH2_FXF_WRITE;
      break;
    case OpenMode::Create:
      flags = LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT;
      break;
    case OpenMode::CreateTruncated:
      flags = LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC;
      break;
  }
  LIBSSH2_SFTP_HANDLE* handle = libssh2_sftp_open_ex(sftp_, path.c_str(), PathLength(path), flags,
                                                     0644, LIBSSH2_SFTP_OPENFILE);
  // Any status from the server, denied access as much as a missing file, yields an empty
  // RemoteFile; only errors of the session itself raise here.
  if (handle == nullptr && libssh2_session_last_errno(session_) != LIBSSH2_ERROR_SFTP_PROTOCOL) {
    Fail("Cannot open ", path);
  }
  // The file takes over the handle and keeps a pointer to this session, so the session must
  // outlive it and stay at its address.
  return RemoteFile(this, handle, path);
}

RemoteFile Session::Open(const std::string& path, OpenMode mode) {
  RemoteFile file = TryOpen(path, mode);
  // TryOpen returns an empty file without a further libssh2 call, so Fail still finds the status
  // of the refused open.
  if (!file) Fail("Cannot open ", path);
  return file;
}

FileAttributes Session::Stat(const std::string& path) {
  RequireConnection();
  LIBSSH2_SFTP_ATTRIBUTES attributes{};
  // STAT follows links, so a link reports the size, time and kind of its target; EntryAttributes
  // uses LSTAT to see the link itself.
  if (libssh2_sftp_stat_ex(sftp_, path.c_str(), PathLength(path), LIBSSH2_SFTP_STAT, &attributes) !=
      0) {
    Fail("Cannot read the attributes of ", path);
  }
  return AttributesOf(attributes);
}

std::optional<FileAttributes> Session::EntryAttributes(const std::string& path) {
  RequireConnection();
  LIBSSH2_SFTP_ATTRIBUTES attributes{};
  if (libssh2_sftp_stat_ex(sftp_, path.c_str(), PathLength(path), LIBSSH2_SFTP_LSTAT,
                           &attributes) == 0) {
    return AttributesOf(attributes);
  }
  if (libssh2_session_last_errno(session_) == LIBSSH2_ERROR_SFTP_PROTOCOL) {
    const unsigned long status = libssh2_sftp_last_error(sftp_);
    // Only these two codes prove that the entry is absent. Denied access, for example, must raise,
    // or a caller would take an existing entry for a missing one.
    if (status == LIBSSH2_FX_NO_SUCH_FILE || status == LIBSSH2_FX_NO_SUCH_PATH) return std::nullopt;
  }
  Fail("Cannot read the attributes of ", path);
}

void Session::SetSize(const std::string& path, std::int64_t size) {
  RequireConnection();
  LIBSSH2_SFTP_ATTRIBUTES attributes{};
  // The flags name the fields that are sent; the zeros in the others do not reach the server.
  attributes.flags = LIBSSH2_SFTP_ATTR_SIZE;
  attributes.filesize = static_cast<libssh2_uint64_t>(size);
  if (libssh2_sftp_stat_ex(sftp_, path.c_str(), PathLength(path), LIBSSH2_SFTP_SETSTAT,
                           &attributes) != 0) {
    Fail("Cannot set the size of ", path);
  }
}

void Session::SetModified(const std::string& path, std::int64_t modifiedUtc) {
  RequireConnection();
  LIBSSH2_SFTP_ATTRIBUTES attributes{};
  attributes.flags = LIBSSH2_SFTP_ATTR_ACMODTIME;
  // One flag covers both times, so leaving atime at zero would set the access time to 1970.
  attributes.atime = attributes.mtime = static_cast<unsigned long>(modifiedUtc);
  if (libssh2_sftp_stat_ex(sftp_, path.c_str(), PathLength(path), LIBSSH2_SFTP_SETSTAT,
                           &attributes) != 0) {
    Fail("Cannot set the time of ", path);
  }
}

void Session::Remove(const std::string& path) {
  RequireConnection();
  if (libssh2_sftp_unlink_ex(sftp_, path.c_str(), PathLength(path)) != 0) {
    Fail("Cannot delete ", path);
  }
}

void Session::Rename(const std::string& from, const std::string& to) {
  RequireConnection();
  // Servers of SFTP version 3 refuse an existing destination, whatever the flags say.
  if (libssh2_sftp_rename_ex(sftp_, from.c_str(), PathLength(from), to.c_str(), PathLength(to),
                             0) != 0) {
    // The old name goes into the first part, as Fail appends just one path: "Cannot rename a to b:
    // " and then the reason.
    Fail("Cannot rename " + from + " to ", to);
  }
}

void Session::MakeFolder(const std::string& path) {
  RequireConnection();
  // Asks for this one folder only; missing parents are not created here.
  if (libssh2_sftp_mkdir_ex(sftp_, path.c_str(), PathLength(path), 0755) != 0) {
    Fail("Cannot create the folder ", path);
  }
}

void Session::RemoveFolder(const std::string& path) {
  RequireConnection();
  // Nothing is emptied first, so the caller must delete the contents beforehand.
  if (libssh2_sftp_rmdir_ex(sftp_, path.c_str(), PathLength(path)) != 0) {
    Fail("Cannot remove the folder ", path);
  }
}

}  // namespace platform::ssh
