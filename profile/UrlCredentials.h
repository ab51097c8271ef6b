// Credentials of remote URLs as stored profiles keep them: scrambled between "{CRDB}" and
// "{CREN}"; and URLs rebuilt with a given log-on.
#pragma once

#include <string_view>

#include "platform/win/Types.h"

namespace profile {

using platform::win::WideString;

// With encode set and a remote URL that carries credentials, the credentials are replaced
// by "{CRDB}" + their scrambled form + "{CREN}" (the credentials marker follows). Any other
// path comes back unchanged.
void EncodeUrlCredentials(std::u16string_view path, bool encode, WideString& text);
// The inverse: unchanged unless the text holds both "{CRDB}" and, after it, "{CREN}". The
// rest after "{CREN}" is cut to 300 characters; an old U+00FF right after it stands for
// the credentials marker.
void DecodeUrlCredentials(std::u16string_view text, WideString& path);

// The remote URL rebuilt as scheme, user, ":", password, the credentials marker, host and,
// when the URL has a folder, "/" and the folder.
void SplitRemoteUrlPath(std::u16string_view url, std::u16string_view user,
                        std::u16string_view password, WideString& result);
// The URL has a non-empty user and a non-empty password.
bool HasHostAndUser(std::u16string_view url);

}  // namespace profile
