// The SSH connection: socket or proxy tunnel, handshake with the chosen algorithms, the
// host-key check against known-hosts files, and the log-on.
#include "platform/ssh/Session.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/crypto/Digests.h"
#include "platform/net/Channel.h"
#include "platform/net/Errors.h"
#include "platform/net/ProxyTunnel.h"
#include "platform/ssh/Errors.h"

namespace platform::ssh {
namespace {

// No encryption, no integrity, and the broken ciphers are never offered, whatever a
// profile's algorithm bits ask for.
bool IsRefusedAlgorithm(std::string_view name) {
  return name == "none" || name.starts_with("des") || name.starts_with("arcfour");
}

const Algorithms& SafeDefaults() {
  static const Algorithms defaults{
      {"aes256-ctr", "aes192-ctr", "aes128-ctr", "aes256-cbc", "aes192-cbc", "aes128-cbc"},
      {"curve25519-sha256", "ecdh-sha2-nistp256", "ecdh-sha2-nistp384", "ecdh-sha2-nistp521",
       "diffie-hellman-group-exchange-sha256", "diffie-hellman-group16-sha512",
       "diffie-hellman-group14-sha256"},
      {"hmac-sha2-256", "hmac-sha2-512", "hmac-sha1"},
      {"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521",
       "rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"}};
  return defaults;
}

// The names of `asked` that are not refused and that the library offers, joined by commas.
std::string PreferenceList(const std::vector<std::string>& asked,
                           const std::vector<std::string>& offered) {
  std::string list;
  for (const std::string& name : asked) {
    if (IsRefusedAlgorithm(name) ||
        std::find(offered.begin(), offered.end(), name) == offered.end()) {
      continue;
    }
    if (!list.empty()) list += ',';
    list += name;
  }
  return list;
}

// What this build of the library can do of one kind of algorithm.
std::vector<std::string> SupportedAlgorithms(LIBSSH2_SESSION* session, int kind) {
  const char** names = nullptr;
  const int count = libssh2_session_supported_algs(session, kind, &names);
  std::vector<std::string> supported;
  for (int i = 0; i < count; ++i) supported.emplace_back(names[i]);
  if (count > 0) libssh2_free(session, names);
  return supported;
}

struct HostKeyType {
  const char* name;
  int knownHostBits;
};

HostKeyType HostKeyTypeOf(int libraryType) {
  switch (libraryType) {
    case LIBSSH2_HOSTKEY_TYPE_RSA:
      return {"ssh-rsa", LIBSSH2_KNOWNHOST_KEY_SSHRSA};
    case LIBSSH2_HOSTKEY_TYPE_DSS:
      return {"ssh-dss", LIBSSH2_KNOWNHOST_KEY_SSHDSS};
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256:
      return {"ecdsa-sha2-nistp256", LIBSSH2_KNOWNHOST_KEY_ECDSA_256};
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384:
      return {"ecdsa-sha2-nistp384", LIBSSH2_KNOWNHOST_KEY_ECDSA_384};
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521:
      return {"ecdsa-sha2-nistp521", LIBSSH2_KNOWNHOST_KEY_ECDSA_521};
    case LIBSSH2_HOSTKEY_TYPE_ED25519:
      return {"ssh-ed25519", LIBSSH2_KNOWNHOST_KEY_ED25519};
    default:
      return {"unknown", LIBSSH2_KNOWNHOST_KEY_UNKNOWN};
  }
}

// The host as known-hosts files name it: "[host]:port" unless the port is 22.
std::string KnownHostName(const std::string& host, int port) {
  return port == 22 ? host : "[" + host + "]:" + std::to_string(port);
}

void InitialiseLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (libssh2_init(0) != 0) throw ConnectionError("The SSH library could not be initialised.");
  });
}

class KnownHosts {
 public:
  explicit KnownHosts(LIBSSH2_SESSION* session) : hosts_(libssh2_knownhost_init(session)) {
    if (hosts_ == nullptr) throw ConnectionError("The known host keys could not be read.");
  }
  ~KnownHosts() { libssh2_knownhost_free(hosts_); }
  KnownHosts(const KnownHosts&) = delete;
  KnownHosts& operator=(const KnownHosts&) = delete;

  // A missing file holds no keys.
  void Read(const std::string& file) {
    libssh2_knownhost_readfile(hosts_, file.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH);
  }
  int Check(const std::string& host, int port, const char* key, std::size_t length, int keyBits) {
    libssh2_knownhost* found = nullptr;
    return libssh2_knownhost_checkp(
        hosts_, host.c_str(), port, key, length,
        LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | keyBits, &found);
  }

 private:
  LIBSSH2_KNOWNHOSTS* hosts_;
};

std::string FilesText(const std::vector<std::string>& files) {
  std::string text;
  for (const std::string& file : files) text += (text.empty() ? "" : " or ") + file;
  return text.empty() ? "(no known-hosts file)" : text;
}

}  // namespace

// The socket the SSH session runs on: straight to the server, or through the proxy.
class Session::Connection {
 public:
  explicit Connection(const SessionOptions& options) {
    try {
      channel_ = options.tunnel
                     ? net::ConnectThroughTunnel(*options.tunnel, options.host, options.port,
                                                 options.timeoutMs)
                     : net::Channel::Connect(options.host, options.port, options.timeoutMs);
    } catch (const net::TunnelRefused& error) {
      // Its text already names the proxy and what it answered.
      throw ConnectionError(error.what());
    } catch (const net::Error& error) {
      const std::string where = options.tunnel ? "the proxy " + options.tunnel->host + ":" +
                                                     std::to_string(options.tunnel->port)
                                               : options.host + ":" + std::to_string(options.port);
      throw ConnectionError("Cannot connect to " + where + ": " + error.what());
    }
  }
  int Descriptor() const { return channel_.Descriptor(); }

 private:
  net::Channel channel_;
};

RemoteFile::RemoteFile(RemoteFile&& other) noexcept
    : session_(std::exchange(other.session_, nullptr)),
      handle_(std::exchange(other.handle_, nullptr)),
      path_(std::move(other.path_)),
      position_(other.position_) {}

RemoteFile& RemoteFile::operator=(RemoteFile&& other) noexcept {
  if (this != &other) {
    Close();
    session_ = std::exchange(other.session_, nullptr);
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
    position_ = other.position_;
  }
  return *this;
}

void RemoteFile::MoveTo(std::int64_t offset) {
  if (offset == position_) return;
  libssh2_sftp_seek64(handle_, static_cast<libssh2_uint64_t>(offset));
  position_ = offset;
}

std::size_t RemoteFile::ReadAt(std::int64_t offset, char* buffer, std::size_t size) {
  MoveTo(offset);
  const ssize_t count = libssh2_sftp_read(handle_, buffer, size);
  if (count < 0) session_->Fail("Cannot read ", path_);
  position_ += count;
  return static_cast<std::size_t>(count);
}

void RemoteFile::WriteAt(std::int64_t offset, std::string_view bytes) {
  MoveTo(offset);
  while (!bytes.empty()) {
    const ssize_t count = libssh2_sftp_write(handle_, bytes.data(), bytes.size());
    if (count <= 0) session_->Fail("Cannot write ", path_);
    bytes.remove_prefix(static_cast<std::size_t>(count));
    position_ += count;
  }
}

void RemoteFile::Close() noexcept {
  if (handle_ != nullptr) libssh2_sftp_close_handle(handle_);
  handle_ = nullptr;
}

Session::Session() {
  InitialiseLibrary();
}

Session::~Session() {
  Close();
}

void Session::Status(std::string_view text) const {
  if (onStatus) onStatus(text);
}

void Session::Log(std::string_view line) const {
  if (onLog) onLog(line);
}

void Session::Connect(const SessionOptions& options) {
  Close();
  connection_ = std::make_unique<Connection>(options);
  try {
    Handshake(options);
    CheckHostKey(options);
    LogOn(options);
    sftp_ = libssh2_sftp_init(session_);
    if (sftp_ == nullptr) FailSession("Cannot start SFTP");
  } catch (...) {  // clean-up, then the same failure goes on
    Close();
    throw;
  }
}

void Session::Handshake(const SessionOptions& options) {
  session_ = libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr);
  if (session_ == nullptr) throw ConnectionError("Cannot start an SSH session.");
  libssh2_session_set_blocking(session_, 1);
  libssh2_session_set_timeout(session_, options.timeoutMs);
  const Algorithms& defaults = SafeDefaults();
  const struct {
    int kind;
    const std::vector<std::string>& asked;
    const std::vector<std::string>& fallback;
  } preferences[] = {{LIBSSH2_METHOD_KEX, options.algorithms.keyExchange, defaults.keyExchange},
                     {LIBSSH2_METHOD_HOSTKEY, options.algorithms.hostKeys, defaults.hostKeys},
                     {LIBSSH2_METHOD_CRYPT_CS, options.algorithms.ciphers, defaults.ciphers},
                     {LIBSSH2_METHOD_CRYPT_SC, options.algorithms.ciphers, defaults.ciphers},
                     {LIBSSH2_METHOD_MAC_CS, options.algorithms.macs, defaults.macs},
                     {LIBSSH2_METHOD_MAC_SC, options.algorithms.macs, defaults.macs}};
  for (const auto& preference : preferences) {
    // The library mishandles names it lacks: it is given only those it offers.
    const std::vector<std::string> offered = SupportedAlgorithms(session_, preference.kind);
    std::string list = PreferenceList(preference.asked, offered);
    if (list.empty()) list = PreferenceList(preference.fallback, offered);
    if (list.empty() || libssh2_session_method_pref(session_, preference.kind, list.c_str()) != 0) {
      FailSession("No safe algorithm of the SSH library can be used");
    }
  }
  libssh2_session_flag(session_, LIBSSH2_FLAG_COMPRESS, options.compress ? 1 : 0);
  if (libssh2_session_handshake(session_, connection_->Descriptor()) != 0) {
    FailSession("The SSH handshake with " + options.host + " failed");
  }
}

void Session::CheckHostKey(const SessionOptions& options) {
  Status("SFTP Client Key Validate.");
  std::size_t length = 0;
  int libraryType = 0;
  const char* key = libssh2_session_hostkey(session_, &length, &libraryType);
  if (key == nullptr) FailSession("The server sent no host key");
  const HostKeyType type = HostKeyTypeOf(libraryType);
  KnownHosts known(session_);
  for (const std::string& file : options.knownHostsFiles) known.Read(file);
  const int result = known.Check(options.host, options.port, key, length, type.knownHostBits);
  if (result == LIBSSH2_KNOWNHOST_CHECK_MATCH) return;

  const char* hash = libssh2_hostkey_hash(session_, LIBSSH2_HOSTKEY_HASH_SHA256);
  std::string fingerprint = hash ? crypto::Base64(std::string_view(hash, 32)) : std::string("?");
  fingerprint.erase(std::remove(fingerprint.begin(), fingerprint.end(), '='), fingerprint.end());
  const std::string name = KnownHostName(options.host, options.port);
  const std::string line =
      name + " " + type.name + " " + crypto::Base64(std::string_view(key, length));
  const std::string described =
      "The " + std::string(type.name) + " host key of " + name + " (SHA256:" + fingerprint + ")";
  if (result == LIBSSH2_KNOWNHOST_CHECK_MISMATCH) {
    throw HostKeyRefused(described + " differs from the key known for it in " +
                         FilesText(options.knownHostsFiles) +
                         ": the server's key was replaced, or another machine answers. Only when "
                         "the new key is the server's: remove the old line (ssh-keygen -R \"" +
                         name + "\" -f FILE) and add this one: " + line);
  }
  throw HostKeyRefused(described + " is not known: it is in none of " +
                       FilesText(options.knownHostsFiles) +
                       ". After checking the fingerprint with the server's administrator, add "
                       "this line to the known-hosts file: " +
                       line);
}

void Session::LogOn(const SessionOptions& options) {
  const char* offered = libssh2_userauth_list(session_, options.user.c_str(),
                                              static_cast<unsigned>(options.user.size()));
  if (offered == nullptr) {
    if (libssh2_userauth_authenticated(session_)) return;
    FailSession("The server sent no log-on methods");
  }
  const std::string methods = offered;
  const auto serverOffers = [&methods](std::string_view name) {
    return ("," + methods + ",").find("," + std::string(name) + ",") != std::string::npos;
  };
  const bool loggedOn =
      (options.authMethods & kPublicKey && options.key && serverOffers("publickey") &&
       TryPublicKey(options)) ||
      (options.authMethods & kKeyboardInteractive && serverOffers("keyboard-interactive") &&
       TryKeyboardInteractive(options)) ||
      (options.authMethods & kPassword && serverOffers("password") && TryPassword(options));
  if (!loggedOn) {
    throw AuthenticationRefused(
        "The server refused the log-on of " + options.user + " (it offers " + methods + ").",
        LIBSSH2_ERROR_AUTHENTICATION_FAILED);
  }
  Status("SSH authentication successful.");
}

// A refused method returns false; a broken connection raises.
bool Session::TryPublicKey(const SessionOptions& options) {
  const int result = libssh2_userauth_publickey_fromfile_ex(
      session_, options.user.c_str(), static_cast<unsigned>(options.user.size()),
      options.key->publicKey.empty() ? nullptr : options.key->publicKey.c_str(),
      options.key->privateKey.c_str(), options.key->passphrase.c_str());
  if (result == 0) return true;
  if (result == LIBSSH2_ERROR_FILE) {
    char* message = nullptr;
    libssh2_session_last_error(session_, &message, nullptr, 0);
    Log("SSH key " + options.key->privateKey + " cannot be used: " + (message ? message : ""));
  } else if (result != LIBSSH2_ERROR_AUTHENTICATION_FAILED &&
             result != LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED) {
    FailSession("The public-key log-on failed");
  }
  Status("SSH authentication failed, type=" + std::to_string(kPublicKey) + ".");
  return false;
}

bool Session::TryPassword(const SessionOptions& options) {
  const int result = libssh2_userauth_password_ex(
      session_, options.user.c_str(), static_cast<unsigned>(options.user.size()),
      options.password.c_str(), static_cast<unsigned>(options.password.size()), nullptr);
  if (result == 0) return true;
  if (result != LIBSSH2_ERROR_AUTHENTICATION_FAILED && result != LIBSSH2_ERROR_PASSWORD_EXPIRED) {
    FailSession("The password log-on failed");
  }
  Status("SSH authentication failed, type=" + std::to_string(kPassword) + ".");
  return false;
}

namespace {

// The one response to the server's prompts is the account's password.
void AnswerWithPassword(const char*, int, const char*, int, int promptCount,
                        const LIBSSH2_USERAUTH_KBDINT_PROMPT*,
                        LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void** abstract) {
  const auto* password = static_cast<const std::string*>(*abstract);
  for (int i = 0; i < promptCount; ++i) {
    const std::string answer = i == 0 ? *password : std::string();
    // The library frees the answers with free().
    responses[i].text = static_cast<char*>(std::malloc(answer.size() + 1));
    if (responses[i].text == nullptr) {
      responses[i].length = 0;
      continue;
    }
    std::memcpy(responses[i].text, answer.c_str(), answer.size() + 1);
    responses[i].length = static_cast<unsigned>(answer.size());
  }
}

}  // namespace

bool Session::TryKeyboardInteractive(const SessionOptions& options) {
  Status("SFTP Client Authentication (Keyboard)");
  std::string password = options.password;
  *libssh2_session_abstract(session_) = &password;
  const int result = libssh2_userauth_keyboard_interactive_ex(
      session_, options.user.c_str(), static_cast<unsigned>(options.user.size()),
      &AnswerWithPassword);
  *libssh2_session_abstract(session_) = nullptr;
  if (result == 0) return true;
  if (result != LIBSSH2_ERROR_AUTHENTICATION_FAILED) {
    FailSession("The keyboard-interactive log-on failed");
  }
  Status("SSH authentication failed, type=" + std::to_string(kKeyboardInteractive) + ".");
  return false;
}

void Session::Close() noexcept {
  if (sftp_ != nullptr) libssh2_sftp_shutdown(sftp_);
  sftp_ = nullptr;
  if (session_ != nullptr) {
    libssh2_session_disconnect(session_, "Closing SSH connection.");
    libssh2_session_free(session_);
    Status("Closing SSH connection.");
  }
  session_ = nullptr;
  broken_ = false;
  connection_.reset();
}

Negotiated Session::NegotiatedAlgorithms() const {
  const auto method = [this](int kind) {
    const char* name = session_ ? libssh2_session_methods(session_, kind) : nullptr;
    return std::string(name ? name : "");
  };
  return {method(LIBSSH2_METHOD_CRYPT_CS), method(LIBSSH2_METHOD_CRYPT_SC),
          method(LIBSSH2_METHOD_MAC_CS), method(LIBSSH2_METHOD_MAC_SC)};
}

void Session::SetTimeout(int timeoutMs) {
  if (session_ != nullptr) libssh2_session_set_timeout(session_, timeoutMs);
}

void Session::FailSession(std::string_view what) {
  // After a failure of the session itself its state is unknown: no further requests.
  broken_ = sftp_ != nullptr;
  char* message = nullptr;
  const int code = session_ ? libssh2_session_last_error(session_, &message, nullptr, 0) : 0;
  std::string text(what);
  if (message != nullptr && *message != '\0') text += ": " + std::string(message);
  if (code == LIBSSH2_ERROR_TIMEOUT) text += " (no answer within the time-out)";
  throw ConnectionError(text + ".", code);
}

}  // namespace platform::ssh
