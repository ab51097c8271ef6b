// Stored forms of URL credentials.
#include "profile/UrlCredentials.h"

#include "base/PasswordScrambler.h"
#include "base/Paths.h"
#include "base/RemoteUrls.h"

namespace profile {
namespace {

constexpr std::u16string_view kBegin = u"{CRDB}";
constexpr std::u16string_view kEnd = u"{CREN}";
constexpr char16_t kOldMarker = u'\u00FF';
constexpr std::size_t kMaxRest = 300;

}  // namespace

void EncodeUrlCredentials(std::u16string_view path, bool encode, WideString& text) {
  if (encode && base::IsRemoteUrl(path)) {
    const base::TUrlCredentials split = base::SplitCredentialsFromUrl(path);
    if (!split.Credentials.empty()) {
      // Without random padding: equal settings must give equal stored values.
      const WideString wrapped =
          WideString(kBegin) + base::ScrambleWide(split.Credentials, false) + WideString(kEnd);
      // The tags go in together with the scrambled text as if they were the credentials, so the
      // rest of the URL stays readable in the stored value.
      text = base::InsertCredentialsIntoUrl(split.Url, wrapped);
      return;
    }
  }
  text = WideString(path);
}

void DecodeUrlCredentials(std::u16string_view text, WideString& path) {
  const std::size_t begin = text.find(kBegin);
  // The search starts behind the opening tag, so an earlier "{CREN}" is not taken for the end. A
  // missing opening tag also leaves end at npos, and one test covers both cases.
  const std::size_t end = begin == text.npos ? text.npos : text.find(kEnd, begin + kBegin.size());
  if (end == text.npos) {
    path = WideString(text);
    return;
  }
  // For "abc{CRDB}XYZ{CREN}" begin is 3 and end is 12, which leaves 12 - 3 - 6 = 3 characters from
  // position 9.
  const std::u16string_view scrambled =
      text.substr(begin + kBegin.size(), end - begin - kBegin.size());
  WideString rest(text.substr(end + kEnd.size(), kMaxRest));
  // Only the first character is converted; a U+00FF further on belongs to the path and stays.
  if (!rest.empty() && rest.front() == kOldMarker) rest.replace(0, 1, base::kCredentialsMarker);
  path = WideString(text.substr(0, begin)) + base::UnscrambleWide(scrambled) + rest;
}

void SplitRemoteUrlPath(std::u16string_view url, std::u16string_view user,
                        std::u16string_view password, WideString& result) {
  const base::TUrlParts parts = base::SplitUrl(url, false);
  // Nothing is put between scheme and user, so the scheme has to bring its own separator.
  result = parts.Scheme + WideString(user) + u":" + WideString(password) +
           WideString(base::kCredentialsMarker) + parts.Host;
  if (!parts.Folder.empty()) result += u"/" + parts.Folder;
}

bool HasHostAndUser(std::u16string_view url) {
  const base::TUrlParts parts = base::SplitUrl(url, false);
  return !parts.User.empty() && !parts.Password.empty();
}

}  // namespace profile
