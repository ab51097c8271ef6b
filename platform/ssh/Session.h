// An SSH connection with its SFTP channel, over libssh2 on a socket of our own, so that an
// HTTP proxy's CONNECT tunnel can carry it. The SFTP transport is a thin adapter over it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/net/ProxyTunnel.h"

struct _LIBSSH2_SESSION;
struct _LIBSSH2_SFTP;
struct _LIBSSH2_SFTP_HANDLE;

namespace platform::ssh {

// Log-on methods, as bits of a set.
enum AuthMethod : int { kPublicKey = 2, kPassword = 4, kKeyboardInteractive = 16 };

// A key pair in OpenSSH files; the private key may be protected by the pass phrase.
struct KeyFiles {
  std::string privateKey;
  std::string publicKey;
  std::string passphrase;
};

// Algorithm names in libssh2's spelling, most preferred first; an empty list takes the
// safe defaults. Names of no encryption, no integrity, DES and ARCFOUR are never offered.
struct Algorithms {
  std::vector<std::string> ciphers;
  std::vector<std::string> keyExchange;
  std::vector<std::string> macs;
  std::vector<std::string> hostKeys;
};

struct SessionOptions {
  std::string host;
  int port = 22;
  std::string user;
  std::string password;
  int authMethods = kPassword;
  std::optional<KeyFiles> key;
  std::optional<net::HttpTunnel> tunnel;
  Algorithms algorithms;
  bool compress = false;
  int timeoutMs = 20000;
  // OpenSSH known-hosts files; the server's key must be listed in one of them. A file that
  // does not exist counts as empty.
  std::vector<std::string> knownHostsFiles;
};

// The algorithms the connection uses, for the protocol log.
struct Negotiated {
  std::string cipherClientToServer;
  std::string cipherServerToClient;
  std::string macClientToServer;
  std::string macServerToClient;
};

enum class EntryKind { File, Folder, Link, Other, Unknown };

struct FolderEntry {
  std::string name;
  std::int64_t size = -1;        // -1 when the server did not tell
  std::int64_t modifiedUtc = 0;  // seconds since 1970 (UTC); 0 when not told
  EntryKind kind = EntryKind::Unknown;
};

struct FileAttributes {
  std::int64_t size = -1;
  std::int64_t modifiedUtc = 0;
  EntryKind kind = EntryKind::Unknown;
};

enum class OpenMode {
  Read,
  Write,            // an existing file, kept as it is
  Create,           // made when missing, kept as it is otherwise
  CreateTruncated,  // made when missing, emptied otherwise
};

class Session;

// An open remote file; closed when it goes while the connection is up.
class RemoteFile {
 public:
  RemoteFile() = default;
  RemoteFile(RemoteFile&& other) noexcept;
  RemoteFile& operator=(RemoteFile&& other) noexcept;
  ~RemoteFile() { Close(); }

  explicit operator bool() const { return handle_ != nullptr; }
  // Up to `size` bytes from `offset`; 0 at the end of the file.
  std::size_t ReadAt(std::int64_t offset, char* buffer, std::size_t size);
  void WriteAt(std::int64_t offset, std::string_view bytes);
  void Close() noexcept;

 private:
  friend class Session;
  RemoteFile(Session* session, _LIBSSH2_SFTP_HANDLE* handle, std::string path)
      : session_(session), handle_(handle), path_(std::move(path)) {}

  // Moves the library's file position only where it differs: a move drops its read-ahead.
  void MoveTo(std::int64_t offset);

  Session* session_ = nullptr;
  _LIBSSH2_SFTP_HANDLE* handle_ = nullptr;
  std::string path_;
  std::int64_t position_ = 0;
};

class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Status texts of the log-on ("SSH authentication successful.") and details for the
  // protocol log; never a password.
  std::function<void(std::string_view text)> onStatus;
  std::function<void(std::string_view line)> onLog;

  // Connects (through the tunnel when given), checks the host key, logs on with the
  // methods of the set and opens the SFTP channel. A session that is open is closed first.
  // Raises HostKeyRefused, AuthenticationRefused or ConnectionError.
  void Connect(const SessionOptions& options);
  void Close() noexcept;
  // False once the connection broke; Close, then Connect again.
  bool Connected() const { return sftp_ != nullptr && !broken_; }
  Negotiated NegotiatedAlgorithms() const;
  // Bounds every later wait for the server.
  void SetTimeout(int timeoutMs);

  // The absolute form of a path ("." is the folder the session starts in).
  std::string RealPath(const std::string& path);
  std::vector<FolderEntry> ReadFolder(const std::string& path);
  // Proves that the folder can be listed.
  void CheckFolder(const std::string& path);
  // Nothing when the file cannot be opened in that mode.
  RemoteFile TryOpen(const std::string& path, OpenMode mode);
  RemoteFile Open(const std::string& path, OpenMode mode);
  FileAttributes Stat(const std::string& path);
  // The entry itself, a link as a link; nothing when there is none of that name.
  std::optional<FileAttributes> EntryAttributes(const std::string& path);
  void SetSize(const std::string& path, std::int64_t size);
  // Sets the modification time and, as SFTP sets both together, the access time.
  void SetModified(const std::string& path, std::int64_t modifiedUtc);
  void Remove(const std::string& path);
  void Rename(const std::string& from, const std::string& to);
  void MakeFolder(const std::string& path);
  void RemoveFolder(const std::string& path);

 private:
  friend class RemoteFile;
  class Connection;

  void Handshake(const SessionOptions& options);
  void CheckHostKey(const SessionOptions& options);
  void LogOn(const SessionOptions& options);
  bool TryPublicKey(const SessionOptions& options);
  bool TryPassword(const SessionOptions& options);
  bool TryKeyboardInteractive(const SessionOptions& options);
  // Raises NotConnected unless the connection is open and whole.
  void RequireConnection() const;
  // Raises the failure of the last SFTP call on `path`: the server's status when it sent
  // one, else the session's error (the connection is then closed).
  [[noreturn]] void Fail(std::string_view what, const std::string& path);
  [[noreturn]] void FailSession(std::string_view what);
  void Status(std::string_view text) const;
  void Log(std::string_view line) const;

  std::unique_ptr<Connection> connection_;
  _LIBSSH2_SESSION* session_ = nullptr;
  _LIBSSH2_SFTP* sftp_ = nullptr;
  bool broken_ = false;
};

}  // namespace platform::ssh
