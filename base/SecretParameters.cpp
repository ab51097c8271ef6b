// Masking of secrets in command-line parameters.
#include "base/SecretParameters.h"

#include <array>

#include "platform/win/Text.h"

namespace base {
namespace {

using platform::win::WideString;

constexpr std::u16string_view kMask = u"********";

constexpr std::array<std::u16string_view, 5> kSecretSwitches = {
    u"/PASS=", u"/USER=", u"/SETFTPPASS=", u"/SETFTPUSER=", u"/SETENCRPASS="};

// Ends of a URL's log-on: the plain "@" and the system's credential marker.
constexpr std::array<std::u16string_view, 2> kLogOnEnds = {u"@", u"{.:CRED:.}"};

// "scheme://user:password@host..." keeps the user and hides the password. A password may
// hold "@" itself, so everything up to the last log-on end is hidden: better a path name
// too much than a piece of a password.
WideString MaskUrlPassword(WideString text) {
  const size_t scheme = text.find(u"://");
  if (scheme == WideString::npos) return text;
  const size_t userStart = scheme + 3;
  size_t logOnEnd = WideString::npos;
  for (std::u16string_view end : kLogOnEnds) {
    const size_t found = text.rfind(end);
    if (found != WideString::npos && found > userStart &&
        (logOnEnd == WideString::npos || found > logOnEnd)) {
      logOnEnd = found;
    }
  }
  if (logOnEnd == WideString::npos) return text;
  const size_t colon = text.find(u':', userStart);
  if (colon == WideString::npos || colon > logOnEnd) return text;
  return text.replace(colon + 1, logOnEnd - colon - 1, kMask);
}

}  // namespace

WideString MaskSecretParameter(const WideString& parameter) {
  for (std::u16string_view secretSwitch : kSecretSwitches) {
    if (platform::win::StartsWithAsciiIgnoringCase(parameter, secretSwitch)) {
      return parameter.substr(0, secretSwitch.size()) + WideString(kMask);
    }
  }
  return MaskUrlPassword(parameter);
}

}  // namespace base
