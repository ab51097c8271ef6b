// Masking of secrets in command-line parameters and log texts.
#include "base/SecretParameters.h"

#include <array>
#include <string>

#include "platform/win/Text.h"

namespace base {
namespace {

using platform::win::AnsiString;
using platform::win::WideString;

constexpr std::string_view kMask = "********";

constexpr std::array<std::u16string_view, 5> kSecretSwitches = {
    u"/PASS=", u"/USER=", u"/SETFTPPASS=", u"/SETFTPUSER=", u"/SETENCRPASS="};

constexpr std::string_view kCredentialsMarker = "{.:CRED:.}";

constexpr char LowerAscii(char32_t c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c < 0x80 ? c : 0);
}

constexpr bool IsAsciiAlphanumeric(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The log masking works alike on byte and wide texts; the patterns are ASCII.
template <class Char>
class LineMasker {
 public:
  using String = std::basic_string<Char>;
  using View = std::basic_string_view<Char>;

  explicit LineMasker(View line) : line_(line) {}

  String Masked() {
    MaskUrlPasswords();
    MaskRestAfter(FindPassCommand());
    MaskRestAfter(FindAuthorizationValue());
    return line_;
  }

 private:
  static constexpr size_t npos = String::npos;

  size_t Find(std::string_view pattern, size_t from, bool ignoreCase = false) const {
    if (pattern.size() > line_.size()) return npos;
    for (size_t at = from; at + pattern.size() <= line_.size(); ++at) {
      if (Matches(pattern, at, ignoreCase)) return at;
    }
    return npos;
  }

  bool Matches(std::string_view pattern, size_t at, bool ignoreCase) const {
    for (size_t i = 0; i < pattern.size(); ++i) {
      const char32_t c = char32_t(line_[at + i]);
      const bool same = ignoreCase ? LowerAscii(c) == LowerAscii(char32_t(pattern[i]))
                                   : c == char32_t(static_cast<unsigned char>(pattern[i]));
      if (!same) return false;
    }
    return true;
  }

  size_t FindChar(char c, size_t from, size_t to) const {
    const size_t found = line_.find(Char(c), from);
    return found < to ? found : npos;
  }

  size_t FindLastChar(char c, size_t from, size_t to) const {
    for (size_t at = to; at > from; --at) {
      if (line_[at - 1] == Char(c)) return at - 1;
    }
    return npos;
  }

  // Where the log-on that begins at userStart ends: at the credentials marker, else at the
  // last "@" before the first "/".
  size_t LogOnEnd(size_t userStart) const {
    const size_t marker = Find(kCredentialsMarker, userStart);
    if (marker != npos) return marker;
    const size_t slash = FindChar('/', userStart, line_.size());
    return FindLastChar('@', userStart, slash == npos ? line_.size() : slash);
  }

  void MaskUrlPasswords() {
    size_t from = 0;
    for (size_t scheme = Find("://", from); scheme != npos; scheme = Find("://", from)) {
      const size_t userStart = scheme + 3;
      from = userStart;
      const size_t logOnEnd = LogOnEnd(userStart);
      if (logOnEnd == npos) continue;
      const size_t colon = FindChar(':', userStart, logOnEnd);
      if (colon == npos) continue;
      line_.replace(colon + 1, logOnEnd - colon - 1, MaskText());
      from = colon + 1 + kMask.size();
    }
  }

  // Just behind "PASS " where it stands as a word.
  size_t FindPassCommand() const {
    for (size_t at = Find("PASS ", 0); at != npos; at = Find("PASS ", at + 1)) {
      if (at == 0 || !IsAsciiAlphanumeric(char32_t(line_[at - 1]))) return at + 5;
    }
    return npos;
  }

  // Just behind the blank after "Authorization:" (also ending "Proxy-Authorization:").
  size_t FindAuthorizationValue() const {
    const size_t at = Find("authorization:", 0, true);
    if (at == npos) return npos;
    const size_t value = at + 14;
    return value < line_.size() && line_[value] == Char(' ') ? value + 1 : value;
  }

  void MaskRestAfter(size_t start) {
    if (start == npos) return;
    line_.replace(start, npos, MaskText());
  }

  static String MaskText() { return String(kMask.begin(), kMask.end()); }

  String line_;
};

template <class Char>
std::basic_string<Char> MaskLines(std::basic_string_view<Char> text) {
  std::basic_string<Char> result;
  result.reserve(text.size());
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != Char('\r') && text[end] != Char('\n')) ++end;
    result += LineMasker<Char>(text.substr(start, end - start)).Masked();
    if (end == text.size()) break;
    result += text[end];
    start = end + 1;
  }
  return result;
}

}  // namespace

WideString MaskSecretParameter(const WideString& parameter) {
  for (std::u16string_view secretSwitch : kSecretSwitches) {
    if (platform::win::StartsWithAsciiIgnoringCase(parameter, secretSwitch)) {
      return parameter.substr(0, secretSwitch.size()) + u"********";
    }
  }
  return MaskSecretsInText(parameter);
}

AnsiString MaskSecretsInText(std::string_view text) {
  return MaskLines(text);
}

WideString MaskSecretsInText(std::u16string_view text) {
  return MaskLines(text);
}

}  // namespace base
