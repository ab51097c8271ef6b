// What the FTP transports over our FTP client (platform/ftp) share: the client options a
// side's settings give, file times in the form servers take, the emptiness check before a folder
// goes, and a stream's bytes moved over a data connection. Each transport keeps its own policy:
// commands, accepted replies and which failures it raises how.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/ftp/Session.h"
#include "transports/ClientFailures.h"
#include "transports/LocalFileStream.h"
#include "transports/SyncFTPBase.h"

namespace transports {

// The client options every FTP transport takes alike: server and port (a port in the
// server's URL wins over the side's setting, 21 when neither names one), log-on, time-out,
// implicit (security mode 1) or explicit (2) TLS verified against the CA file of the Main
// setting "FTPSCAFile" or the fingerprint pinned in section "PinnedCertificates", the
// stored "SSL version" (logged only), passive mode and the transfer type.
platform::ftp::SessionOptions ClientOptionsFor(const TTransportParameters& parameters);

// The client certificate of the settings, when its name is in the certificate list.
std::optional<platform::net::ClientCertificate> ClientCertificateOf(
    const profile::TFTPSettings& settings);

// Proxy types 1 to 5 are the log-on forms of platform/ftp/Session.h, 0 none; other types
// name forms the client does not have (nothing).
std::optional<platform::ftp::ProxyForm> ProxyFormOf(int proxyType);
// The refusal of a proxy type without a log-on form: connecting around the proxy would
// bypass what the user set up.
[[noreturn]] void RaiseUnsupportedProxyType(int proxyType);

// A setting of section "Main" without leading blanks and control characters.
AnsiString TrimmedMainSetting(const char* name);

// Runs a client step and raises its failure as the transport raises it.
using TClientGuard = std::function<void(const std::function<void()>& step)>;

// Raises EKZFTPFolderNotEmpty ("NOT EMPTY") when the folder holds more than "." and "..":
// changes into it, lists it with the command, and changes back to the folder it was in,
// also when a step failed (that step's failure is the one raised).
void CheckFolderEmpty(platform::ftp::Session& client, const AnsiString& name,
                      std::string_view listCommand, const TClientGuard& guarded);

// "yyyymmddhhnnss" of a file time, without zone conversion.
AnsiString FtpTimeText(const FILETIME& time);
// `command` ("MFMT", "MDTM"), the time and the name; 213 and 253 are success. The reply.
platform::ftp::Reply SendFileTime(platform::ftp::Session& client, std::string_view command,
                                  const AnsiString& name, const FILETIME& time);

// Downloads the file into the stream, written from `restartAt` on (REST when above 0).
void ReceiveInto(platform::ftp::Session& client, const AnsiString& name, base::TStream& destination,
                 Int64 restartAt);
// Uploads the stream from `startPos` to its end: STOR from 0, APPE from further on.
void SendFrom(platform::ftp::Session& client, const AnsiString& name, base::TStream& source,
              Int64 startPos);

// The local file a download writes: kept as it is for a resumed download, else made anew
// (replacing a file of that name only where `overwrite` allows). Others may read it unless
// `exclusive`.
std::unique_ptr<TLocalFileStream> OpenDownloadFile(const WideString& localFile, bool overwrite,
                                                   bool resume, bool exclusive);

// Sets a flag for a scope and clears it when the scope ends, however it ends.
class TFlagScope {
 public:
  explicit TFlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~TFlagScope() { flag_ = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& flag_;
};

}  // namespace transports
