// Helpers every transport shares.
#include "transports/TransportHelpers.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "base/RemoteUrls.h"
#include "base/SystemUtils.h"
#include "platform/win/Errors.h"
#include "platform/win/Text.h"
#include "transports/FTPErrors.h"

namespace transports {
namespace {

// Bounds both the scratch memory and the reading time of CheckUploadSource, however large the file
// is.
constexpr platform::win::Int64 kUploadTestBytes = 100'000;

// The feature sets as servers print them, one feature a line (blanks do not count).
constexpr std::string_view kFeatureSetWithCreated =
    "AUTH TLS\r\nCLNT\r\nEPRT\r\nEPSV\r\nMDTM\r\nMLST type*;size*;created;modify*;\r\nPASV\r\n"
    "PBSZ\r\nPROT\r\nREST STREAM\r\nSIZE\r\nSSCN\r\nTVFS\r\nUTF8\r\nXCRC \"filename\" SP EP\r\n"
    "XMD5 \"filename\" SP EP";
// The last line of a set has no CR LF, so that a reply which ends with the set still matches.
constexpr std::string_view kFeatureSetWithCreate =
    "AUTH TLS\r\nCCC\r\nCLNT\r\nCPSV\r\nEPRT\r\nEPSV\r\nMDTM\r\nMFCT\r\nMFMT\r\n"
    "MLST type*;size*;create;modify*;\r\nMODE Z\r\nPASV\r\nPBSZ\r\nPROT\r\nREST STREAM\r\nSIZE\r\n"
    "SSCN\r\nTVFS\r\nUTF8\r\nXCRC \"filename\" SP EP\r\nXMD5 \"filename\" SP EP\r\n"
    "XSHA1 \"filename\" SP EP";

// Removes the space character only; tabs and line ends stay and must match.
std::string WithoutBlanks(std::string_view text) {
  std::string result(text);
  std::erase(result, ' ');
  return result;
}

}  // namespace

// Only the part from the first "?" on is changed: "a/b:c/page?x?y" keeps its first "/" and ":",
// while both question marks become 0xBF.
AnsiString EscapeQueryPart(std::string_view name) {
  AnsiString escaped(name);
  const size_t query = escaped.find('?');
  if (query == AnsiString::npos) return escaped;
  for (size_t at = query; at < escaped.size(); ++at) {
    switch (escaped[at]) {
      case '?':
        escaped[at] = char(0xBF);
        break;
      case '/':
        escaped[at] = char(0xB4);
        break;
      case ':':
        escaped[at] = char(0xB7);
        break;
      default:
        break;
    }
  }
  return escaped;
}

// Walks the bytes and steps over whole UTF-8 characters, so that an escape is recognised only
// where it stands alone. In C3 B4 the second byte is skipped with its lead; a 0xBF between "page"
// and "id" has no lead before it and becomes "?".
AnsiString UnescapeQueryPart(std::string_view name) {
  AnsiString plain(name);
  for (std::size_t at = 0; at < plain.size(); ++at) {
    const auto byte = static_cast<unsigned char>(plain[at]);
    // A UTF-8 lead byte and its continuation bytes are one character.
    std::size_t continuation = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC2 ? 1 : 0;
    // The bound comes first, so that a lead byte near the end of the name does not make the loop
    // read past it. A sequence that is not whole is treated byte by byte.
    bool whole = continuation > 0 && at + continuation < plain.size();
    for (std::size_t k = 1; whole && k <= continuation; ++k) {
      whole = (static_cast<unsigned char>(plain[at + k]) & 0xC0) == 0x80;
    }
    if (whole) {
      at += continuation;
      continue;
    }
    if (byte == 0xBF) plain[at] = '?';
    if (byte == 0xB4) plain[at] = '/';
    if (byte == 0xB7) plain[at] = ':';
  }
  return plain;
}

void CheckUploadSource(base::TStream& source) {
  const platform::win::Int64 start = source.Position();
  const platform::win::Int64 size = source.Size();
  // The smaller of the two is at most 100,000, so the cast to int loses nothing.
  const int count = int(std::min(size, kUploadTestBytes));
  if (count == 0) return;
  // Moves back when fewer than `count` bytes remain. With 250,000 bytes and position 200,000, only
  // 50,000 remain and reading starts at 150,000. `count` never exceeds the size, so the new
  // position is not negative.
  if (size - start < count) source.SetPosition(size - count);
  std::string scratch(size_t(count), '\0');
  platform::win::SetLastError(0);  // the error, if any, must be this read's
  const bool complete = source.Read(scratch.data(), count) == count;
  // A short read without an error of its own means the file ended early.
  const AnsiString error =
      complete ? AnsiString()
               : base::GetSystemErrorText("", "", true, platform::win::ERROR_HANDLE_EOF);
  // Put back before the throw, so a refused source also keeps its position.
  source.SetPosition(start);
  if (!complete) throw EKZFTPAccessDenied("CANNOT OPEN SOURCE FILE: " + error);
}

// Looks for a whole set as one run of text. Other lines may stand before or after it, but one
// extra line inside it makes the reply a different set.
bool FeatureListAllowsTimes(std::string_view featReply) {
  static const std::string withCreated = WithoutBlanks(kFeatureSetWithCreated);
  static const std::string withCreate = WithoutBlanks(kFeatureSetWithCreate);
  const std::string reply = WithoutBlanks(featReply);
  return reply.find(withCreated) != std::string::npos ||
         reply.find(withCreate) != std::string::npos;
}

THostAndPort SplitHostPort(const std::string& text) {
  constexpr int kHighestPort = 65535;
  const auto colon = text.rfind(':');
  const bool bracketed = !text.empty() && text.front() == '[';
  const auto closing = text.find(']');
  // In brackets, the port's colon must follow "]" directly; without brackets, the colon must be
  // the only one. So "[::1]:2121" has a port and "::1" has none.
  const bool hasPort =
      colon != std::string::npos &&
      (bracketed ? closing != std::string::npos && colon == closing + 1 : text.find(':') == colon);
  const std::string digits = hasPort ? text.substr(colon + 1) : std::string();
  // Five digits at most keep std::stoi within range; a longer number counts as not numeric.
  const bool numeric = !digits.empty() && digits.size() <= 5 &&
                       digits.find_first_not_of("0123456789") == std::string::npos;
  // A port that is not numeric stays in the host: "name:21x" comes back whole, with port 0 and
  // marked unusable.
  std::string host = numeric ? text.substr(0, colon) : text;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const int port = numeric ? std::stoi(digits) : 0;
  // "name:70000" gives port 70000 with portUnusable set, so the flag has to be checked before the
  // port is used.
  return {host, port, hasPort && (port < 1 || port > kHighestPort)};
}

std::optional<std::string> UrlPortProblem(std::u16string_view url) {
  const std::string host = platform::win::WideToUtf8(base::SplitUrl(url, false).Host);
  if (!SplitHostPort(host).portUnusable) return std::nullopt;
  return "the port of \"" + host + "\" is no number from 1 to 65535";
}

AnsiString WebSiteRoot(const AnsiString& protocol, const AnsiString& host, int settingsPort) {
  AnsiString upper = protocol;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  const bool secure = upper == "HTTPS://";
  // A host that ends in "]" is an IPv6 address without a port, though it contains colons.
  const bool hostHasPort = host.find(':') != std::string::npos && !host.ends_with("]");
  int port = secure ? 443 : settingsPort;
  if (port == 21 || port == 22 || port <= 0) port = 80;
  AnsiString root = protocol + host;
  if (!hostHasPort && !host.empty() && port != (secure ? 443 : 80)) {
    root += ":" + std::to_string(port);
  }
  return root;
}

// An empty part is found in any text.
bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace transports
