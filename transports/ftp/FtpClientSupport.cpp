// The pieces the FTP transports over our FTP client share.
#include "transports/ftp/FtpClientSupport.h"

#include <cstdio>
#include <string>

#include "base/SettingsStore.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/FileHandles.h"
#include "platform/win/FileTime.h"
#include "transports/Certificates.h"
#include "transports/TransportErrorTexts.h"
#include "transports/TransportHelpers.h"

namespace transports {
namespace {

namespace ftp = platform::ftp;
namespace pw = platform::win;

// Prepares FTP sessions from the transport parameters and carries out the steps that take more
// than one client call. The option, certificate and proxy functions turn settings into the
// client's types; putting them together is left to the caller, since ClientOptionsFor fills in
// neither the certificate nor the proxy form. The other functions work on a session and streams
// the caller owns, and pass file bytes through callbacks. The folder check changes the session's
// current folder and has to change it back.
ftp::TlsMode TlsModeOf(int securityMode) {
  switch (securityMode) {
    case 1:
      return ftp::TlsMode::Implicit;
    case 2:
      return ftp::TlsMode::Explicit;
    default:
      return ftp::TlsMode::None;
  }
}

int PortOr21(int port) {
  return port < 1 ? 21 : port;
}

}  // namespace

ftp::SessionOptions ClientOptionsFor(const TTransportParameters& parameters) {
  const profile::TFTPSettings& settings = parameters.Settings;
  ftp::SessionOptions options;
  const THostAndPort server = SplitHostPort(parameters.Host);
  options.host = server.host;
  // A port written with the host wins over the one in the settings, and 21 stands in when neither
  // is 1 or more.
  options.port = server.port > 0 ? server.port : PortOr21(settings.Port);
  options.user = parameters.User;
  options.password = parameters.Password;
  options.timeoutMs = parameters.TimeoutMs;
  options.tls = TlsModeOf(settings.TlsMode);
  options.tlsOptions.requestedVersion = settings.SslMethod;
  options.tlsOptions.caFile = TrimmedMainSetting("FTPSCAFile");
  options.tlsOptions.pinnedSha256 =
      base::ReadSettingTraced(server.host, "PinnedCertificates", false);
  options.proxy.host = settings.ProxyHost;
  options.proxy.port = PortOr21(settings.ProxyPort);
  options.passive = settings.Passive;
  options.binary = !settings.AsciiTransfer;
  return options;
}

std::optional<platform::net::ClientCertificate> ClientCertificateOf(
    const profile::TFTPSettings& settings) {
  if (settings.Certificate.empty()) return std::nullopt;
  const std::optional<TCertificate> entry = ClientCertificates.Lookup(settings.Certificate);
  if (!entry) return std::nullopt;
  return platform::net::ClientCertificate{entry->Cert, entry->Key, settings.CertificatePassPhrase};
}

std::optional<ftp::ProxyForm> ProxyFormOf(int proxyType) {
  // The cast relies on ProxyForm numbering its forms 1 to 5 as the settings do. An empty result
  // means an unknown type, which is different from None, the choice of no proxy.
  if (proxyType >= 1 && proxyType <= 5) return ftp::ProxyForm(proxyType);
  if (proxyType == 0) return ftp::ProxyForm::None;
  return std::nullopt;
}

void RaiseUnsupportedProxyType(int proxyType) {
  throw EKZFTPNotConnected("FTP proxy type " + std::to_string(proxyType) +
                           " is not supported; choose no proxy or one of the types 1 to 5.");
}

AnsiString TrimmedMainSetting(const char* name) {
  AnsiString value = base::ReadSettingTraced(name, "Main", false);
  std::size_t first = 0;
  while (first < value.size() && static_cast<unsigned char>(value[first]) <= ' ') ++first;
  return value.substr(first);
}

void CheckFolderEmpty(ftp::Session& client, const AnsiString& name, std::string_view listCommand,
                      const TClientGuard& guarded) {
  if (!client.Connected()) RaiseNotConnected();
  AnsiString remembered;
  // Asked before anything changes, since changeBack needs this folder name.
  guarded([&] { remembered = client.PrintWorkingDirectory(); });
  TListingState scratch;
  auto changeBack = [&] { guarded([&] { client.Command("CWD " + remembered, {200, 250}); }); };
  try {
    guarded([&] {
      client.Command("CWD " + name, {200, 250});
      const std::string text = client.List(listCommand);
      ParseListing(text, scratch, platform::forms::TheMainLoop().GetClock().Now());
    });
  } catch (...) {  // back to the folder, then the same failure goes on
    try {
      changeBack();
    } catch (const std::exception&) {
      // What went wrong inside the folder is the error to report.
    }
    throw;
  }
  // Stands outside the try block, so that a failed return is reported as it is and not tried a
  // second time. It comes before the not-empty error below, so that error too leaves the session
  // in its old folder.
  changeBack();
  if (!scratch.Listing) return;
  for (const TIdFTPListItem& item : *scratch.Listing) {
    if (item.FileName != "." && item.FileName != "..") throw EKZFTPFolderNotEmpty("NOT EMPTY");
  }
}

AnsiString FtpTimeText(const FILETIME& time) {
  pw::SYSTEMTIME parts;
  if (!pw::FileTimeToSystemTime(time, parts)) return {};
  char text[32];
  // Year to second as 14 digits padded with zeros: year 2001, month 2, day 3, 04:05:06 becomes
  // "20010203040506".
  std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02u", parts.wYear, parts.wMonth,
                parts.wDay, parts.wHour, parts.wMinute, parts.wSecond);
  return text;
}

ftp::Reply SendFileTime(ftp::Session& client, std::string_view command, const AnsiString& name,
                        const FILETIME& time) {
  return client.Command(std::string(command) + " " + FtpTimeText(time) + " " + name, {213, 253});
}

void ReceiveInto(ftp::Session& client, const AnsiString& name, base::TStream& destination,
                 Int64 restartAt) {
  // The stream and the transfer start at the same offset, so the first byte received lands right
  // where the kept part ends; with 0 the stream is written from its start.
  destination.SetPosition(restartAt);
  client.Retrieve(name, restartAt, [&destination](std::string_view bytes) {
    destination.Write(bytes.data(), int(bytes.size()));
  });
}

void SendFrom(ftp::Session& client, const AnsiString& name, base::TStream& source, Int64 startPos) {
  source.SetPosition(startPos);
  // The size passed is what is left to send: a source of 1000 bytes started at 400 gives 600.
  client.Store(name, startPos > 0, source.Size() - startPos,
               [&source](char* buffer, std::size_t size) {
                 return std::size_t(source.Read(buffer, int(size)));
               });
}

std::unique_ptr<TLocalFileStream> OpenDownloadFile(const WideString& localFile, bool overwrite,
                                                   bool resume, bool exclusive) {
  // Resume outranks overwrite: OPEN_ALWAYS keeps the bytes already there, CREATE_ALWAYS empties an
  // existing file, and CREATE_NEW fails when there is one.
  const DWORD disposition = resume      ? pw::OPEN_ALWAYS
                            : overwrite ? pw::CREATE_ALWAYS
                                        : pw::CREATE_NEW;
  return std::make_unique<TLocalFileStream>(localFile, pw::GENERIC_READ | pw::GENERIC_WRITE,
                                            exclusive ? 0 : pw::FILE_SHARE_READ, disposition);
}

}  // namespace transports
