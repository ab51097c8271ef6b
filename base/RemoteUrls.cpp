// Remote URLs and credentials, display paths, and volume labels in place of drive letters.
#include "base/RemoteUrls.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "base/BasicUtils.h"
#include "base/MainThread.h"
#include "base/Paths.h"
#include "base/ProductTexts.h"
#include "base/SystemUtils.h"
#include "platform/forms/Presenter.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"

namespace base {

namespace pw = platform::win;

namespace {

constexpr std::u16string_view kSchemeEnd = u"://";

WideString DefaultScheme(bool httpDefault, bool s3Default, bool sftpDefault) {
  if (httpDefault) return u"http://";
  if (s3Default) return u"S3://";
  return sftpDefault ? u"sftp://" : u"ftp://";
}

// Where the credentials end in the text after the scheme, and how long the mark there is:
// the credentials marker (the first or the last one, as the caller asks) or else the last
// "@" before the first "/". An "@" further on belongs to the folder or the file name.
struct TCredentialsEnd {
  size_t Position = WideString::npos;
  size_t Length = 0;
};

TCredentialsEnd CredentialsEnd(std::u16string_view rest, bool lastMarker) {
  const size_t marker = lastMarker ? rest.rfind(kCredentialsMarker) : rest.find(kCredentialsMarker);
  if (marker != WideString::npos) return {marker, kCredentialsMarker.size()};
  const size_t at = rest.substr(0, rest.find(u'/')).rfind(u'@');
  if (at != WideString::npos) return {at, 1};
  return {};
}

// A text without "://" that names a local place: a rooted or network path, a
// drive ("C:", "C:x") or a volume label ("Backup:\\Data").
bool IsLocalPathForm(std::u16string_view path) {
  if (path.starts_with(u'\\') || path.starts_with(u'/')) return true;
  const size_t colon = path.find(u':');
  return colon == 1 || (colon != WideString::npos && path.substr(colon + 1).starts_with(u'\\'));
}

// Where the credentials of a URL stand: the one rule by which SplitUrl reads them and
// DisplayPathOf removes them. The scheme runs to the first "://", whatever it names, and
// the blanks after it are skipped; a text without "://" is read with the default scheme
// unless it is a local path. End is relative to the rest, which begins at RestBegin.
struct TCredentialsPlace {
  size_t RestBegin = 0;
  TCredentialsEnd End;
  bool HasScheme = false;
};

TCredentialsPlace CredentialsPlace(std::u16string_view url, bool lastMarker) {
  TCredentialsPlace place;
  if (const size_t scheme = url.find(kSchemeEnd); scheme != WideString::npos) {
    const std::u16string_view rest = url.substr(scheme + kSchemeEnd.size());
    place.RestBegin = scheme + kSchemeEnd.size() + rest.find(TrimBlanksWide(rest));
    place.HasScheme = true;
  } else if (IsLocalPathForm(url)) {
    return place;
  }
  place.End = CredentialsEnd(url.substr(place.RestBegin), lastMarker);
  return place;
}

// "user:password" split at the first ":".
void SplitUserAndPassword(std::u16string_view credentials, TUrlParts& parts) {
  const size_t colon = credentials.find(u':');
  parts.User = WideString(credentials.substr(0, colon));
  if (colon != WideString::npos) parts.Password = WideString(credentials.substr(colon + 1));
}

WideString WithSlashes(std::u16string_view path) {
  WideString result(path);
  for (char16_t& c : result)
    if (c == u'\\') c = u'/';
  return result;
}

// Position after the "://" of a remote URL.
size_t SchemeLength(std::u16string_view url) {
  return url.find(kSchemeEnd) + kSchemeEnd.size();
}

}  // namespace

TUrlProtocol SplitUrlProtocol(std::u16string_view url, bool httpDefault, bool s3Default,
                              bool sftpDefault) {
  const size_t p = url.find(kSchemeEnd);
  if (p == std::u16string_view::npos)
    return {DefaultScheme(httpDefault, s3Default, sftpDefault), WideString(url)};
  return {TrimBlanksWide(url.substr(0, p + kSchemeEnd.size())),
          TrimBlanksWide(url.substr(p + kSchemeEnd.size()))};
}

TUrlParts SplitUrl(std::u16string_view url, bool leadingSlash) {
  TUrlParts parts;
  if (url.starts_with(u'/')) {
    parts.Folder = WideString(url);
    return parts;
  }
  TUrlProtocol protocol =
      SplitUrlProtocol(url, /*httpDefault=*/false, /*s3Default=*/false, /*sftpDefault=*/false);
  parts.Scheme = protocol.Scheme;
  WideString& rest = protocol.Rest;  // the text of the URL from RestBegin on, trimmed
  const TCredentialsEnd end = CredentialsPlace(url, false).End;
  if (end.Position != WideString::npos) {
    SplitUserAndPassword(std::u16string_view(rest).substr(0, end.Position), parts);
    rest.erase(0, end.Position + end.Length);
  }
  const size_t slash = rest.find(u'/');
  parts.Host = rest.substr(0, slash);
  if (slash != WideString::npos)
    parts.Folder = WithSlashes(std::u16string_view(rest).substr(slash + 1));
  if (leadingSlash && !parts.Folder.starts_with(u'/')) parts.Folder.insert(0, 1, u'/');
  return parts;
}

WideString UrlFolderPath(std::u16string_view pathOrUrl) {
  if (!IsRemoteUrl(pathOrUrl)) return NormalizePath(pathOrUrl, u'/');
  return NormalizePath(SplitUrl(pathOrUrl, true).Folder, u'/');
}

TUrlCredentials SplitCredentialsFromUrl(std::u16string_view url) {
  if (!IsRemoteUrl(url)) return {{}, WideString(url)};
  const size_t schemeLength = SchemeLength(url);
  const std::u16string_view rest = url.substr(schemeLength);
  const TCredentialsEnd end = CredentialsEnd(rest, true);
  if (end.Position == WideString::npos) return {{}, WideString(url)};
  return {
      WideString(rest.substr(0, end.Position)),
      WideString(url.substr(0, schemeLength)) + WideString(rest.substr(end.Position + end.Length))};
}

WideString InsertCredentialsIntoUrl(std::u16string_view url, std::u16string_view credentials) {
  if (credentials.empty() || url.find(kCredentialsMarker) != std::u16string_view::npos ||
      !IsRemoteUrl(url))
    return WideString(url);
  const size_t schemeLength = SchemeLength(url);
  return WideString(url.substr(0, schemeLength)) + WideString(credentials) +
         WideString(kCredentialsMarker) + WideString(url.substr(schemeLength));
}

WideString AddCredentialsFromUrl(std::u16string_view url, std::u16string_view secondUrl) {
  if (url.find(kCredentialsMarker) != std::u16string_view::npos ||
      !SplitCredentialsFromUrl(url).Credentials.empty())
    return WideString(url);
  return InsertCredentialsIntoUrl(url, SplitCredentialsFromUrl(secondUrl).Credentials);
}

// --- Display ------------------------------------------------------------------------------

namespace {

// The run joins and normalises a remote path as it does a local one, so that a URL may come
// with its "//" turned or halved ("ftp:\\user:pw{.:CRED:.}host\folder", "ftp:/host/folder"):
// such a text is a URL again, with "/" separators. A URL in its own form stays as it is.
WideString InUrlForm(std::u16string_view path) {
  const size_t colon = path.find(u':');
  if (colon == WideString::npos || colon < 2) return WideString(path);
  const std::u16string_view scheme = path.substr(0, colon);
  const std::u16string_view rest = path.substr(colon + 1);
  if (rest.starts_with(u"//") || rest.empty() || !IsPathSeparatorChar(rest.front()) ||
      !IsRemoteUrl(WideString(scheme) + WideString(kSchemeEnd)))
    return WideString(path);
  const size_t start = std::min(rest.find_first_not_of(u"/\\"), rest.size());
  return WideString(scheme) + WideString(kSchemeEnd) + WithSlashes(rest.substr(start));
}

// Whatever SplitUrl would read as credentials goes; in a text without a scheme only
// credentials that hold a password, so that a local name with "@" stays whole.
WideString WithoutCredentials(std::u16string_view path) {
  const TCredentialsPlace place = CredentialsPlace(path, true);
  const TCredentialsEnd& end = place.End;
  if (end.Position == WideString::npos) return WideString(path);
  const std::u16string_view credentials = path.substr(place.RestBegin, end.Position);
  if (!place.HasScheme && credentials.find(u':') == WideString::npos) return WideString(path);
  WideString text(path);
  text.erase(place.RestBegin, end.Position + end.Length);
  return text;
}

std::mutex gDisplayNamesLock;
std::vector<TDestinationDisplayName> gDisplayNames;

}  // namespace

void SetDestinationDisplayNames(std::vector<TDestinationDisplayName> table) {
  std::lock_guard guard(gDisplayNamesLock);
  gDisplayNames = std::move(table);
}

WideString DisplayPathOf(std::u16string_view path, bool useDisplayNames) {
  WideString text = WithoutCredentials(InUrlForm(path));
  if (!useDisplayNames) return text;
  std::lock_guard guard(gDisplayNamesLock);
  for (const TDestinationDisplayName& pair : gDisplayNames) {
    if (!pair.Prefix.empty() && text.starts_with(pair.Prefix))
      text.replace(0, pair.Prefix.size(), pair.DisplayName);
  }
  return text;
}

AnsiString DisplayPathOfA(std::u16string_view path) {
  const WideString plain = DisplayPathOf(path, false);
  const WideString named = DisplayPathOf(path, true);
  // A display name stands for its prefix as the branding wrote it.
  if (named != plain || IsRemoteUrl(plain)) return pw::WideToDisplayText(named);
  return pw::DisplayFormOfPath(plain);
}

WideString DisplayPathOfW(std::u16string_view path) {
  return pw::Utf8ToWide(DisplayPathOfA(path));
}

bool NeedsUrlEncoding(std::string_view text) {
  return text.find_first_of(" *#<>") != std::string_view::npos;
}

// --- Volume labels --------------------------------------------------------------------------

EVolumeNotFound::EVolumeNotFound(std::u16string_view label)
    : SoftException(u"Could not find a volume named " + WideString(u" ") + WideString(label)) {}

TVolumeQuestionHooks& InstalledVolumeQuestionHooks() {
  static TVolumeQuestionHooks hooks;
  return hooks;
}

namespace {

// The label before the first ":" of a path, when the path names its drive by one: not a
// URL, not a drive letter, and no folder name before the ":" (a network path's stream).
std::optional<WideString> VolumeLabelOf(const WideString& path) {
  if (path.find(kSchemeEnd) != WideString::npos) return std::nullopt;
  const size_t colon = path.find(u':');
  if (colon == WideString::npos || colon < 2) return std::nullopt;
  const WideString label = path.substr(0, colon);
  if (label.find_first_of(u"\\/") != WideString::npos) return std::nullopt;
  return label;
}

// Clears the AutoAnswer switch for one question and puts back what it was.
class AutoAnswerCleared {
 public:
  explicit AutoAnswerCleared(bool* autoAnswer)
      : autoAnswer_(autoAnswer), saved_(autoAnswer && std::exchange(*autoAnswer, false)) {}
  ~AutoAnswerCleared() {
    if (autoAnswer_) *autoAnswer_ = saved_;
  }
  AutoAnswerCleared(const AutoAnswerCleared&) = delete;
  AutoAnswerCleared& operator=(const AutoAnswerCleared&) = delete;

 private:
  bool* autoAnswer_;
  bool saved_;
};

// Brings the main window forward for a question and restores its state afterwards.
class MainWindowForQuestion {
 public:
  explicit MainWindowForQuestion(const TVolumeQuestionHooks& hooks) : hooks_(hooks) {
    hooks_.SaveWindowState();
    if (hooks_.BringToFront) hooks_.BringToFront();
  }
  ~MainWindowForQuestion() {
    if (hooks_.RestoreWindowState) hooks_.RestoreWindowState();
  }
  MainWindowForQuestion(const MainWindowForQuestion&) = delete;
  MainWindowForQuestion& operator=(const MainWindowForQuestion&) = delete;

 private:
  const TVolumeQuestionHooks& hooks_;
};

constexpr std::u16string_view kInsertVolume = u"Please insert the volume named\r\n";

bool AskThroughDecisionBox(const TVolumeQuestionHooks& hooks, const WideString& label) {
  if (!hooks.DecisionBox) return false;
  AutoAnswerCleared cleared(hooks.AutoAnswer ? hooks.AutoAnswer() : nullptr);
  const WideString question =
      WideString(kInsertVolume) + label + u"\r\n\r\nWould you like to continue?";
  return hooks.DecisionBox(pw::WideToAnsi(question), false, false, 60);
}

bool AskThroughMessageBox(const WideString& label) {
  platform::forms::MessageBoxRequest request;
  request.Text = WideString(kInsertVolume) + label;
  request.Caption = pw::AnsiToWide(ProductName());
  request.Icon = platform::forms::MessageIcon::Warning;
  request.Buttons = platform::forms::MessageButtons::OKCancel;
  request.DefaultAnswer = platform::forms::mrCancel;
  return platform::forms::CurrentPresenter().MessageBox(request) == platform::forms::mrOk;
}

// True when the user says the volume is there now.
bool AskForVolume(const WideString& label, bool useDecisionDialog) {
  const TVolumeQuestionHooks& hooks = InstalledVolumeQuestionHooks();
  if (!hooks.SaveWindowState || !IsMainThread()) return false;
  MainWindowForQuestion window(hooks);
  return useDecisionDialog ? AskThroughDecisionBox(hooks, label) : AskThroughMessageBox(label);
}

}  // namespace

void ResolveVolumeLabelPath(WideString& path, bool interactive, bool useDecisionDialog) {
  for (;;) {
    const std::optional<WideString> label = VolumeLabelOf(path);
    if (!label) return;
    const AnsiString drive = FindDriveByVolumeLabel(pw::WideToAnsi(*label));
    if (!drive.empty()) {
      path.replace(0, label->size(), pw::AnsiToWide(drive));
      return;
    }
    if (!interactive || !AskForVolume(*label, useDecisionDialog)) throw EVolumeNotFound(*label);
  }
}

}  // namespace base
