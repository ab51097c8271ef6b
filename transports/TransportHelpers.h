// Small helpers every transport shares: names of URLs with a query, the read test of an
// upload's source, the test of a server's feature list for settable file times and the
// port a URL's host names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/Streams.h"
#include "platform/win/Types.h"

namespace transports {

using platform::win::AnsiString;

// From the first "?" on, "?" becomes the byte 0xBF, "/" 0xB4 and ":" 0xB7, so that a URL
// with a query gives a usable file name; a name without "?" comes back unchanged.
AnsiString EscapeQueryPart(std::string_view name);
// Undoes EscapeQueryPart. Those bytes stay as they are where they belong to a UTF-8
// character ("ô" is C3 B4), so only the escapes come back as "?", "/" and ":".
AnsiString UnescapeQueryPart(std::string_view name);

// Reads the last up to 100,000 bytes the upload still has to send (or the last ones of the
// stream when fewer remain) and puts the position back, so that a local file which opens
// but cannot be read fails before the server is touched: EKZFTPAccessDenied
// "CANNOT OPEN SOURCE FILE: " with the system's text of the error.
void CheckUploadSource(base::TStream& source);

// Whether a FEAT reply, kept with the CR LF between its lines, holds one of the two feature
// sets of servers known to accept file times on upload. Blanks do not count, so other
// indentation and spacing is the same set; every line of a set must be there, in order.
bool FeatureListAllowsTimes(std::string_view featReply);

struct THostAndPort {
  std::string host;
  int port = 0;  // 0: none named
  // The port named is no number from 1 to 65535 ("name:0", "name:21x", "name:"): the host
  // must not be reached on another port in its place.
  bool portUnusable = false;
};

// A URL's host may carry the port ("name:2121", "[::1]:2121"); IPv6 addresses lose
// their brackets.
THostAndPort SplitHostPort(const std::string& text);
// Why the host of a remote URL names a port no server can have; nothing when it names none
// or a usable one.
std::optional<std::string> UrlPortProblem(std::u16string_view url);

// "scheme://host" of a web side, with the port when it is not the scheme's own: a port in
// the host wins over the side's setting; HTTPS takes 443, and HTTP takes 80 where the
// setting holds none or an FTP or SSH port.
AnsiString WebSiteRoot(const AnsiString& protocol, const AnsiString& host, int settingsPort);

bool Contains(std::string_view text, std::string_view part);

}  // namespace transports
