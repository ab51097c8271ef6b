// Remote URLs and their credentials, the display form of a path, and drives named by
// their volume label ("Backup:\Data") with the question to insert the volume.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "base/KZExceptionReport.h"
#include "platform/win/Types.h"

namespace base {

using platform::win::AnsiString;
using platform::win::WideString;

// --- Splitting and joining ------------------------------------------------------------------

struct TUrlProtocol {
  WideString Scheme;  // with "://"
  WideString Rest;
};

// The scheme up to the first "://" and the rest, both trimmed. Without "://" the rest is
// the whole URL and the scheme the default: "http://", "S3://", "sftp://" as the first
// flag set says, else "ftp://".
TUrlProtocol SplitUrlProtocol(std::u16string_view url, bool httpDefault, bool s3Default,
                              bool sftpDefault);

struct TUrlParts {
  WideString Scheme;
  WideString Host;
  WideString Folder;  // "/" separators
  WideString User;
  WideString Password;
};

// Credentials end at the first credentials marker or, without one, at the last "@" before
// the first "/" of the rest; an "@" in the folder or file name is part of the path. With
// leadingSlash the folder always begins with "/". A URL that begins with "/" is all folder.
TUrlParts SplitUrl(std::u16string_view url, bool leadingSlash);

// The folder of a remote URL, or a local path, with "/" separators and a "/" in front.
WideString UrlFolderPath(std::u16string_view pathOrUrl);

struct TUrlCredentials {
  WideString Credentials;  // "user:password", or empty
  WideString Url;          // the URL without them
};

// Only remote URLs carry credentials: they end at the last credentials marker or, without
// one, at the last "@" before the first "/" after the scheme.
TUrlCredentials SplitCredentialsFromUrl(std::u16string_view url);
// Puts the credentials behind the scheme, ended by the credentials marker; a URL that
// already holds the marker, or no remote URL, comes back unchanged.
WideString InsertCredentialsIntoUrl(std::u16string_view url, std::u16string_view credentials);
// The URL with the second URL's credentials when it has none of its own.
WideString AddCredentialsFromUrl(std::u16string_view url, std::u16string_view secondUrl);

// --- Display ------------------------------------------------------------------------------

// URL prefixes and the names shown for them, from the branding data; applied in order.
struct TDestinationDisplayName {
  WideString Prefix;
  WideString DisplayName;
};
void SetDestinationDisplayNames(std::vector<TDestinationDisplayName> table);

// The path without credentials; with the flag, prefixes replaced by their display names. A
// URL that the run's path joining turned ("ftp:\\user:pw{.:CRED:.}host\dir") is shown as
// the URL it is. Every text that names a path takes it from here.
WideString DisplayPathOf(std::u16string_view path, bool useDisplayNames);
// The same as logs and the console show it, in UTF-8: a URL as it is, a local path in
// its Linux form (platform::win::DisplayFormOfPath). The W form holds the same text.
AnsiString DisplayPathOfA(std::u16string_view path);
WideString DisplayPathOfW(std::u16string_view path);

// A blank, "*", "#", "<" or ">": the WebDAV transport then escapes the reference.
bool NeedsUrlEncoding(std::string_view text);

// --- Volume labels --------------------------------------------------------------------------

// "Could not find a volume named  " + the label; a warning, not a program fault.
class EVolumeNotFound : public SoftException {
 public:
  explicit EVolumeNotFound(std::u16string_view label);
};

// What the volume question needs of the layers above this library. The user-interaction
// layer installs the decision dialog and its AutoAnswer switch, the main window its three
// operations; while no window state operations are installed the program has no
// application object to ask through.
struct TVolumeQuestionHooks {
  // ui::DecisionBox: (question, default answer, allow cancel, time-out in seconds) -> yes.
  std::function<bool(const AnsiString&, bool, bool, int)> DecisionBox;
  // The asking thread's switch that, while set, makes the decision dialog answer every
  // question with its default at once.
  std::function<bool*()> AutoAnswer;
  std::function<void()> SaveWindowState;
  std::function<void()> BringToFront;
  std::function<void()> RestoreWindowState;
};
TVolumeQuestionHooks& InstalledVolumeQuestionHooks();

// Replaces a volume label before the first ":" by the letter of the drive that holds that
// volume. While none does, an interactive call on the main thread asks the user to insert
// it (through the decision dialog with the flag, else a message box) and looks again after
// a positive answer. Raises EVolumeNotFound otherwise. Drive paths, network paths and URLs
// are left alone.
void ResolveVolumeLabelPath(WideString& path, bool interactive, bool useDecisionDialog);

}  // namespace base
