// The S3 transport of method code 6.
#include "transports/s3/SyncFTPAmazon.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include "base/BasicUtils.h"
#include "base/DateTexts.h"
#include "base/LocalisableTexts.h"
#include "base/Paths.h"
#include "base/SettingsStore.h"
#include "base/SyncFileHelpers.h"
#include "base/TextHelpers.h"
#include "base/ThreadRunLog.h"
#include "base/WidePathParts.h"
#include "platform/win/Text.h"
#include "transports/FTPFolderTraverse.h"
#include "transports/LocalFileStream.h"
#include "transports/TransportHelpers.h"
#include "transports/XmlDom.h"
#include "transports/XmlText.h"
#include "ui/Choice.h"
#include "ui/Progress.h"
#include "ui/SyncMainFormBase.h"
#include "ui/UserIO.h"

namespace transports {
namespace {

namespace pw = platform::win;

// Attempts count from 0 and the one numbered 20 is not repeated, so a request is sent at most 21
// times. The waits before the repeats grow from 100 ms to 2 s, 21 s in all, besides the time of
// the requests.
constexpr int kMaxAttempts = 20;
constexpr auto kRetryStep = std::chrono::milliseconds(100);
constexpr int kBucketQuestionSeconds = 60;
// Keys asked for when the bucket check lists a bucket that is not the account's own.
constexpr int kBucketProbeKeys = 10;

// Keys are used without a leading slash while folders here begin with one. "//a/b" gives "a/b",
// and a text of slashes alone gives the empty prefix, which is the bucket's root.
std::string WithoutLeadingSlashes(std::string text) {
  const std::size_t first = text.find_first_not_of('/');
  return first == std::string::npos ? std::string() : text.substr(first);
}

// A key or prefix as it goes into a request: URL-encoded, "?" included, which would
// otherwise start the query.
std::string Encoded(const std::string& text) {
  std::string result;
  for (char c : EncodeUrlBytes(text, 0))
    result += c == '?' ? std::string("%3F") : std::string(1, c);
  return result;
}

// TDateTime counts days, with the time of day as the fraction, and day 25569 is 1 January 1970.
// For example 43200 seconds after the epoch give 25569.5, noon of that day.
TDateTime UtcNow() {
  constexpr double kSecondsPerDay = 86400.0;
  constexpr double kUnixEpochDay = 25569.0;
  return double(std::time(nullptr)) / kSecondsPerDay + kUnixEpochDay;
}

// A stamp that does not parse to a positive time gives 0 and is not sent through the file time
// conversion.
TDateTime ListedTime(const std::string& stamp) {
  const TDateTime local = base::ParseUtcTimeStamp(stamp);
  return local > 0 ? base::FileTimeToDateTimeRaw(base::DateTimeToFileTime(local)) : 0;
}

// A node is recorded before its children are visited, which gives document order. The search also
// goes on below a match, so nested elements of the same name are found too.
void Collect(IXMLDomNode& node, std::string_view name, std::vector<IXMLDomNode*>& found) {
  if (node.nodeName() == name) found.push_back(&node);
  if (IXMLDomNodeList* children = node.childNodes()) {
    for (int i = 0; i < children->length(); ++i) Collect(*children->item(i), name, found);
  }
}

// Every element of that name, in document order.
std::vector<IXMLDomNode*> Elements(IXMLDomDocument& document, std::string_view name) {
  // The pointers lead into the document's own nodes, so the document must outlive the result.
  std::vector<IXMLDomNode*> found;
  Collect(document.Root(), name, found);
  return found;
}

// Takes the direct children alone, so that a field of an entry is not confused with an element of
// the same name further down, which Elements would also return.
std::vector<IXMLDomNode*> ChildElements(IXMLDomNode& node) {
  std::vector<IXMLDomNode*> children;
  if (IXMLDomNodeList* list = node.childNodes()) {
    for (int i = 0; i < list->length(); ++i) children.push_back(list->item(i));
  }
  return children;
}

}  // namespace

// The clock is mentioned because the signed text contains the request's date, and the service
// refuses a date too far from its own time.
std::string_view TdmAmazon::LogOnRefusalAdvice() {
  return "Login failed. Please check your S3 access details.\r\n\r\nPlease note: in addition to "
         "creating an account with Amazon, you\r\nneed to explicitly sign up for the Amazon S3 web "
         "service. Please\r\nmake sure you have clicked on the button \"Sign Up For This "
         "Web\r\nService\" on the Amazon Simple Storage web page.\r\n\r\nAnother possible cause is "
         "if your computer's clock or timezone are not set correctly.";
}

TdmAmazon::TdmAmazon() {
  // The callback keeps a pointer to this object, so the object must stay at its address as long as
  // Storage can report.
  Storage.OnStatus = [this](TS3StatusReason reason, const std::string& value) {
    OnStorageStatus(reason, value);
  };
}

// Accepts 3 to 255 ASCII letters, digits, "-", "." and "_": "ab" is refused and "My_Bucket"
// passes. Capitals are allowed here, but CreateMissingBucket refuses them for the European
// location.
bool TdmAmazon::IsBucketNameAllowed(std::string_view bucket) {
  if (bucket.size() < 3 || bucket.size() > 255) return false;
  for (char c : bucket) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

// A name with a leading slash is taken from the bucket's root, others from CurrentFolder: in
// "/dir", "a.txt" becomes "dir/a.txt", while "/x/y" becomes "x/y". The key is returned unencoded,
// and callers apply Encoded once before a request.
AnsiString TdmAmazon::KeyOfName(const AnsiString& name) const {
  const AnsiString path =
      name.starts_with("/") ? name : base::NormalizePathA(CurrentFolder + "/" + name, '/');
  return WithoutLeadingSlashes(path);
}

// ---- Retries and cancel --------------------------------------------------------------------

// The inner of the three retry layers (transports/README.md, "Retries"): the service asks its
// clients to repeat these answers, so every request is repeated here, and the traverser gives
// this transport no further pass (RepeatsTransientFailures) except for damaged content.
bool TdmAmazon::ShouldRetry(const EAmazonS3Exception& error, int attempt) {
  if (attempt >= kMaxAttempts || Aborted) return false;
  // The kind of failure is known here by its text alone, so the comparison is made in capitals and
  // by parts of the message. A refusal such as "Forbidden" or "Not Found" matches none of them and
  // is not repeated.
  const std::string message = base::UpperCaseAscii(error.what());
  if (!Contains(message, "SOCKET") && !Contains(message, "BAD REQUEST") &&
      !Contains(message, "COMMUNICATION PROBLEM") && !Contains(message, "INTERNAL SERVER")) {
    return false;
  }
  ui::ProcessMessagesIfMainThread();
  // The wait is cut into steps of 100 ms, one more for each attempt, so that the window keeps
  // responding and an abort is noticed within a step.
  for (int step = 0; step <= attempt && !Aborted; ++step) {
    std::this_thread::sleep_for(kRetryStep);
    ui::ProcessMessagesIfMainThread();
  }
  // An abort during the wait gives false, and Retrying then throws the failure it already holds.
  return !Aborted;
}

// Repeats the call after a passing failure until it returns or ShouldRetry declines. A result of
// false is handed back at once, not repeated. The call can run several times, so whatever it
// changes must be put back at its start, as FTPGetToStream does with the stream position.
bool TdmAmazon::Retrying(const Call& call) {
  for (int attempt = 0;; ++attempt) {
    try {
      return call();
    } catch (const EAmazonS3Exception& error) {
      // A bare throw keeps the exception's own type, which callers need to tell special failures
      // apart.
      if (!ShouldRetry(error, attempt)) throw;
      base::ProtocolLogLine("S3: repeating after " + std::string(error.what()));
    }
  }
}

void TdmAmazon::CheckCanceled() {
  // Pending messages are handled first, so that a cancel the user has just asked for is seen by
  // the check that follows. Both Traverser and its ProfileRun may be null, and then Aborted alone
  // decides.
  ui::ProcessMessagesIfMainThread();
  if (Aborted ||
      (Traverser && Traverser->ProfileRun && Traverser->ProfileRun->CheckTransferCancel())) {
    throw EKZFTPCanceled();
  }
}

void TdmAmazon::FTPAbort() {
  // The flag is set before the running request is stopped, so that the failure this causes finds
  // Aborted true in ShouldRetry and is not repeated.
  Aborted = true;
  Storage.Abort();
}

// ---- Parameters and the bucket check -------------------------------------------------------

void TdmAmazon::FTPSetParameters(const TTransportParameters& parameters) {
  Settings = parameters.Settings;
  Aborted = false;
  Storage.AccessKeyId = parameters.User;
  Storage.SecretKey = parameters.Password;
  Storage.UseHttps(Settings.TlsMode > 0);
  Storage.SetTimeout(parameters.TimeoutMs);
  Storage.CaFile = base::ReadSettingTraced("FTPSCAFile", "Main", false);
  if (Settings.ProxyType > 0) {
    Storage.ProxyHost = Settings.ProxyHost;
    Storage.ProxyPort = std::to_string(Settings.ProxyPort);
    Storage.ProxyUser = Settings.ProxyUser;
    Storage.ProxyPassword = Settings.ProxyPassword;
  }
  // This transport has no text mode, so AsciiTransfer carries another choice: FTPPut passes it on
  // as the public-read flag of an upload.
  PublicRead = Settings.AsciiTransfer;
  // The host field of the parameters holds the bucket's name; the service's host is set separately
  // below. Both must be known before the Resolve entries are made.
  Bucket = parameters.Host;

  const AnsiString serviceHost = base::ReadSetting(kS3ServiceHostSetting, "Main", false);
  if (!serviceHost.empty()) Storage.S3ServiceHost = serviceHost;
  // The service's names, the bucket's included, answered with that address.
  const AnsiString address = base::ReadSetting(kS3ServiceAddressSetting, "Main", false);
  Storage.Resolve.clear();
  if (!address.empty()) {
    // A port in the service host wins, otherwise TLS decides between 443 and 80. With host
    // "store", bucket "pics" and TLS on, the entries are "store:443:" and "pics.store:443:", each
    // followed by the address. Both names are needed because a bucket is addressed in the path or
    // in the host name.
    const THostAndPort service = SplitHostPort(Storage.S3ServiceHost);
    const int port = service.port > 0 ? service.port : Settings.TlsMode > 0 ? 443 : 80;
    for (const std::string& name : {service.host, Bucket + "." + service.host}) {
      Storage.Resolve.push_back(name + ":" + std::to_string(port) + ":" + address);
    }
  }
  // The hook captures nothing and looks the progress window up at each call, so it does not depend
  // on this object and copes with having no window.
  TS3Storage::InstallCancelHook([] {
    ui::ProcessMessagesIfMainThread();
    const ui::TFProgress* window = ui::ThreadProgress;
    return window && window->Cancelled.load();
  });
}

// Tells a bucket of another account, which can be listed though it is not in the account's own
// list, from one that can't be reached. Passing failures are repeated first; an S3 error that
// remains counts as no, while other exceptions go on to the caller.
bool TdmAmazon::CanListBucket() {
  try {
    std::string reply;
    return Retrying(
        [&] { return Storage.ListObjects(Bucket, reply, true, kBucketProbeKeys, "", ""); });
  } catch (const EAmazonS3Exception&) {
    return false;
  }
}

void TdmAmazon::CreateMissingBucket(bool silent) {
  // In a silent run nobody is asked: the bucket is created straight away, and the location stays
  // the non-European one.
  if (!silent &&
      !ui::UserDecision(Bucket + "\r\n\r\nBucket does not seem to exist. Try to create it?",
                        /*defaultAnswer=*/true,
                        /*allowCancel=*/false, /*unused=*/false, kBucketQuestionSeconds)) {
    throw EKZFTPProtocolReplyError("Bucket does not exist");
  }
  bool european = false;
  if (!silent) {
    // The choice counts from one, so 2 is the second entry, Europe.
    european = ui::FChoice().Choose(u"Choose bucket location", {u"Northern America", u"Europe"}, 1,
                                    false) == 2;
  }
  // A European bucket is created through a host name that begins with the bucket's name, and host
  // names do not distinguish capitals. The check comes before the request, so nothing has been
  // created when it fails.
  const bool hasCapitals =
      std::any_of(Bucket.begin(), Bucket.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  if (european && hasCapitals) throw EKZFTPError("Bucket name must use only lower case");
  if (base::RunLogOpen()) base::RunLogLine("Trying to create bucket " + Bucket);
  try {
    Retrying([&] { return Storage.CreateBucket(Bucket, european); });
  } catch (const EAmazonS3Exception& error) {
    const std::string message = error.what();
    base::RunLogLineW(base::txtError() + u": " + pw::Utf8ToWide(message));
    const std::string upper = base::UpperCaseAscii(message);
    // Both answers are reported as a name already taken, with a text the user can act on. Other
    // failures are logged above and passed on unchanged.
    if (Contains(upper, "CONFLICT") || Contains(upper, "LENGTH REQ")) {
      const std::string taken =
          "Bucket name is not available because it is used by another Amazon S3 customer.";
      base::RunLogLine(taken);
      throw EKZFTPProtocolReplyError(taken);
    }
    throw;
  }
}

// The account's bucket list; the first request of a connection, so the one whose refusal
// says that the service does not take the key pair.
void TdmAmazon::ListAccountBuckets(std::string& reply) {
  try {
    Retrying([&] { return Storage.ListBuckets(reply); });
  } catch (const EAmazonS3Exception& error) {
    // The whole phrase must match, so other failures keep their type and text. The service's own
    // code is added when there is one, for example " (SignatureDoesNotMatch)", which tells a wrong
    // secret from an unknown key id.
    if (base::UpperCaseAscii(error.what()) != "FORBIDDEN") throw;
    const std::string code = error.ServiceCode().empty() ? "" : " (" + error.ServiceCode() + ")";
    throw EKZFTPAccessDenied(
        "Forbidden: the S3 service refused the access key id or the secret key" + code +
        ". Check both in the profile, and that this computer's clock is right.");
  }
}

void TdmAmazon::FTPConnect(int, bool silent) {
  // The name is checked before the first request because it becomes part of paths and host names.
  if (!IsBucketNameAllowed(Bucket)) {
    throw EKZFTPProtocolReplyError("Bucket name is not allowed: " + Bucket);
  }
  // An abort left from earlier use would otherwise keep ShouldRetry from repeating anything.
  Aborted = false;
  try {
    std::string reply;
    ListAccountBuckets(reply);
    if (base::ThreadProtocolLogOpen()) {
      base::ProtocolLogLine("BUCKET LISTING REPLY:" + reply + "\r\n\r\n");
    }
    // The closing tag is part of the searched text, so that bucket "pics" is not taken as found
    // when the account only has "pics2".
    if (!Contains(reply, "<Name>" + Bucket + "</Name>")) {
      if (CanListBucket()) {
        // FTPPut hands this flag to PutObject with each upload.
        ForeignBucket = true;
      } else {
        CreateMissingBucket(silent);
      }
    }
  } catch (const std::exception& error) {
    base::ProtocolLogLine("ListBuckets exception: " + std::string(error.what()));
    throw;
  }
  // Reached only when the bucket was found, could be listed or was created; the failures above
  // leave by exception.
  IsConnected = true;
  ReportStatus(u"S3 Connect Successful", true);
}

// ---- Folders and listings ------------------------------------------------------------------

void TdmAmazon::FTPChangeDir(const AnsiString& folder) {
  Aborted = false;
  // An empty folder is the bucket's root, as "/" is on an FTP server.
  if (folder.empty() || folder.starts_with("/")) {
    CurrentFolder = folder.empty() ? AnsiString("/") : folder;
  } else {
    // Changing the folder sends no request, so a folder that does not exist shows up later, in the
    // listing. "b" below "/a" gives "/a/b", and below "/" gives "/b" without a doubled slash.
    CurrentFolder = (CurrentFolder.ends_with("/") ? CurrentFolder : CurrentFolder + "/") + folder;
  }
}

void TdmAmazon::FTPListDirectory(const AnsiString& specifier, bool, bool) {
  // The new list is filled page by page, so after a failure or a cancel it holds the pages read
  // until then and must not be taken as complete.
  Listing = std::make_unique<TIdFTPListItems>();
  const std::string path =
      WithoutLeadingSlashes(base::NormalizePathA(CurrentFolder + "/" + specifier, '/'));
  std::string prefix = path;
  int limit = 0;
  if (path.find_first_of("*?") != std::string::npos) {
    // The service filters by a literal prefix, so the text is cut at the first wildcard of either
    // kind: "dir/a?b*" becomes "dir/a?b" and then "dir/a". The listing can therefore hold names
    // that do not fit the pattern.
    prefix = prefix.substr(0, prefix.find('*'));
    prefix = prefix.substr(0, prefix.find('?'));
  } else if (!path.empty() && !path.ends_with("/")) {
    // A path without wildcard or closing slash names a single entry, so one key per page is asked
    // for. Other listings use PageKeyLimit.
    limit = 1;
  }
  RecursiveListing = ListingIsRecursive();
  ListingHasPaths = RecursiveListing;
  std::size_t prefixLength = 0;
  if (!RecursiveListing) {
    // The folder part of the prefix is cut from the listed names. For "dir/sub/a" the last slash
    // is at 7 and the length is 8, so key "dir/sub/abc.txt" is listed as "abc.txt". A recursive
    // listing keeps 0 and thus whole paths, as ListingHasPaths tells its readers.
    const std::size_t slash = prefix.rfind('/');
    prefixLength = slash == std::string::npos ? 0 : slash + 1;
    base::ProtocolLogLine("Prefix length = " + std::to_string(prefixLength) + " prefix=" + prefix);
  }
  ListedFolder = "/" + prefix;
  if (limit == 0) limit = PageKeyLimit;
  std::string marker;
  do {
    ReportStatus(marker.empty() ? u"Getting S3 Listing"
                                : u"Getting S3 Listing From " + pw::Utf8ToWide(marker),
                 true);
    CheckCanceled();
    const std::string next = ListPage(prefix, limit, prefixLength, marker);
    // A page that names no later place would be asked for again and again.
    if (!next.empty() && next <= marker) {
      throw EKZFTPListingIncomplete("The S3 listing of bucket " + Bucket +
                                    " does not advance past " + marker);
    }
    marker = next;
    CheckCanceled();
  } while (!marker.empty());
}

std::string TdmAmazon::RequestPage(const std::string& prefix, int limit,
                                   const std::string& marker) {
  std::string reply;
  try {
    // A result of false must not look like an empty listing, hence the exception. Prefix and
    // marker are encoded here, so callers pass them as they stand in the listing.
    if (!Retrying([&] {
          return Storage.ListObjects(Bucket, reply, RecursiveListing, limit, Encoded(prefix),
                                     Encoded(marker));
        })) {
      throw EKZFTPListingIncomplete("Could not read S3 object list for bucket " + Bucket);
    }
  } catch (const EAmazonS3Exception& error) {
    if (base::UpperCaseAscii(error.what()) == "NOT FOUND")
      throw EKZFTPProtocolReplyError("Bucket does not exist");
    throw;
  }
  if (base::ThreadProtocolLogOpen()) {
    base::ProtocolLogLine(std::string(32, '-') + "\r\n" + reply + "\r\n" + std::string(22, '-'));
  }
  return reply;
}

std::string TdmAmazon::ListPage(const std::string& prefix, int limit, std::size_t prefixLength,
                                const std::string& marker) {
  IXMLDomDocument document;
  document.loadXML(RequestPage(prefix, limit, marker));
  // An error document or a body that could not be parsed has no such element, and without this
  // check it would pass for an empty folder.
  if (Elements(document, "ListBucketResult").empty()) {
    base::ProtocolLogLine("XML Parsing Error");
    throw EKZFTPError("XML Parsing Error");
  }
  CheckCanceled();
  const std::vector<IXMLDomNode*> truncatedFlags = Elements(document, "IsTruncated");
  // Anything but exactly one flag reading "true" makes this the last page.
  const bool truncated = truncatedFlags.size() == 1 && truncatedFlags.front()->text() == "true";
  const std::string lastKey = AddObjects(document, prefixLength);
  CheckCanceled();
  // Common prefixes come from the delimiter, which a recursive listing does not send.
  const std::string lastFolder = RecursiveListing ? "" : AddFolders(document, prefixLength);
  if (!truncated) return {};
  // The next page starts after the last key or folder of this one, whichever is later: a
  // page of folders alone names no key to start after.
  const std::vector<IXMLDomNode*> nextMarkers = Elements(document, "NextMarker");
  // With last key "b.txt" and last folder "c/" the next page starts after "c/"; starting after
  // "b.txt" would list that folder twice. A NextMarker from the service counts only if it is later
  // still.
  std::string next = std::max(lastKey, lastFolder);
  if (!nextMarkers.empty()) next = std::max(next, nextMarkers.front()->text());
  return next;
}

std::string TdmAmazon::AddObjects(IXMLDomDocument& page, std::size_t prefixLength) {
  std::string lastKey;
  // The size and time of an entry are used only after its Key, which creates the item. The pointer
  // into Listing stays valid because nothing is added until the next Key.
  for (IXMLDomNode* contents : Elements(page, "Contents")) {
    TIdFTPListItem* item = nullptr;
    for (IXMLDomNode* field : ChildElements(*contents)) {
      const std::string& text = field->text();
      if (field->nodeName() == "Key") {
        lastKey = text;
        Listing->push_back(TIdFTPListItem{});
        item = &Listing->back();
        // A key no longer than the folder part, such as the object "dir/" standing for the folder
        // itself, keeps its whole name instead of becoming an empty one.
        item->FileName = text.size() > prefixLength ? text.substr(prefixLength) : text;
      } else if (item && field->nodeName() == "Size") {
        item->Size = std::strtoll(text.c_str(), nullptr, 10);
        base::ProtocolLogLine("S3: " + item->FileName + " " + std::to_string(item->Size));
      } else if (item && field->nodeName() == "LastModified") {
        item->ModifiedDate = ListedTime(text);
      }
    }
  }
  return lastKey;
}

std::string TdmAmazon::AddFolders(IXMLDomDocument& page, std::size_t prefixLength) {
  std::string lastPrefix;
  for (IXMLDomNode* common : Elements(page, "CommonPrefixes")) {
    for (IXMLDomNode* field : ChildElements(*common)) {
      const std::string& text = field->text();
      // At least one character must remain between the folder part and the closing slash. With
      // length 4, "dir/sub/" gives 8 - 4 - 1 = 3 characters, "sub", while "dir/" is skipped.
      if (field->nodeName() != "Prefix" || text.size() <= prefixLength + 1) continue;
      lastPrefix = text;
      TIdFTPListItem folder;
      folder.FileName = text.substr(prefixLength, text.size() - prefixLength - 1);
      folder.ItemType = TIdDirItemType::ditDirectory;
      // The service gives no time for a common prefix, so the present time stands in.
      folder.ModifiedDate = UtcNow();
      folder.Size = 0;
      base::ProtocolLogLine("S3 subfolder: " + folder.FileName);
      Listing->push_back(std::move(folder));
    }
  }
  return lastPrefix;
}

// ---- Files ---------------------------------------------------------------------------------

bool TdmAmazon::FTPContentMd5(const AnsiString& name, std::string& md5Hex) {
  const std::string key = KeyOfName(name);
  std::string reply;
  // One key is enough: among the keys beginning with this text, the text itself sorts first.
  Retrying([&] { return Storage.ListObjects(Bucket, reply, true, 1, Encoded(key), ""); });
  IXMLDomDocument page;
  page.loadXML(reply);
  for (IXMLDomNode* contents : Elements(page, "Contents")) {
    std::string listedKey, etag;
    for (IXMLDomNode* field : ChildElements(*contents)) {
      if (field->nodeName() == "Key") listedKey = field->text();
      if (field->nodeName() == "ETag") etag = field->text();
    }
    // If the object is missing, the prefix can still match a longer key, such as "a.txt.bak" for
    // "a.txt", whose digest must not be returned.
    if (listedKey != key) continue;
    etag = TrimChars(etag, "\"");
    // An object uploaded in parts has an ETag of another kind ("<hex>-<parts>").
    constexpr std::size_t kMd5HexDigits = 32;
    // The ETag is accepted as an MD5 only with exactly 32 hexadecimal digits. Otherwise the result
    // is false and md5Hex keeps its old value.
    if (etag.size() != kMd5HexDigits ||
        etag.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      return false;
    }
    md5Hex = etag;
    return true;
  }
  return false;
}

void TdmAmazon::FTPDeleteFile(const AnsiString& name) {
  const std::string key = Encoded(KeyOfName(name));
  try {
    Retrying([&] { return Storage.DeleteObject(Bucket, key); });
  } catch (const EAmazonS3Exception& error) {
    throw EKZFTPError(std::string_view(error.what()));
  }
}

void TdmAmazon::FTPRename(const AnsiString& oldName, const AnsiString& newName, const FILETIME*) {
  // An empty name would otherwise resolve to the current folder itself. S3 has no rename, so the
  // object is copied and the source deleted; if the deletion fails, both objects remain.
  if (newName.empty()) throw pw::Exception(std::string_view("Length(TheToFileName)=0"));
  const std::string from = Encoded(KeyOfName(oldName));
  const std::string to = Encoded(KeyOfName(newName));
  try {
    Retrying([&] { return Storage.CopyObject(Bucket, from, to); });
  } catch (const EAmazonS3Exception& error) {
    throw EKZFTPError(std::string_view(error.what()));
  }
  // Only a copy the server confirmed lets the source go.
  FTPDeleteFile(oldName);
}

void TdmAmazon::FTPGetToStream(const AnsiString& name, base::TStream& destination, bool) {
  // A count of zero makes OnStorageStatus announce the start of the work, and Downloading selects
  // the direction whose bytes it reports.
  BytesReceived = 0;
  Downloading = true;
  const std::string key = Encoded(KeyOfName(name));
  const bool done = Retrying([&] {
    // A repeated attempt must overwrite what a broken one has already written, not append to it.
    destination.SetPosition(0);
    return Storage.GetObject(Bucket, key, destination);
  });
  if (!done) throw EKZFTPError("Error downloading from Amazon S3 storage");
}

void TdmAmazon::FTPGetToFile(const AnsiString& name, const WideString& localFile, bool, bool) {
  // CREATE_ALWAYS empties an existing file before the download begins, so a failure does not leave
  // the old content in place.
  TLocalFileStream file(base::AddLongPathPrefix(localFile), pw::GENERIC_READ | pw::GENERIC_WRITE,
                        pw::FILE_SHARE_READ, pw::CREATE_ALWAYS);
  FTPGetToStream(name, file, false);
}

void TdmAmazon::FTPPut(base::TStream& source, const FILETIME*, const AnsiString& remoteName,
                       Int64 fileSize, Int64) {
  BytesSent = 0;
  Downloading = false;
  const std::string key = Encoded(KeyOfName(remoteName));
  base::ProtocolLogLine("S3 FTPPut " + remoteName + ", encoded " + key);
  // A size of zero or less counts as not given, and the stream is asked instead. The limit is
  // checked before anything is sent.
  const Int64 size = fileSize > 0 ? fileSize : source.Size();
  if (size > kS3MaxObjectSize) throw EKZFTPError("Files must be smaller than 5 GB for Amazon S3");
  CheckUploadSource(source);
  try {
    const bool done = Retrying(
        [&] { return Storage.PutObject(Bucket, key, ForeignBucket, PublicRead, true, source); });
    if (!done) throw EKZFTPError("Error uploading to Amazon S3 storage");
  } catch (const EAmazonS3DigestMismatch& error) {
    throw EKZFTPContentMismatch(pw::Utf8ToWide(error.what()));
  }
}

void TdmAmazon::FTPPutFile(const WideString& localFile, const FILETIME* fileTime,
                           const AnsiString& remoteName, Int64 fileSize, Int64 startPos) {
  ReportWorkBegin(0);
  // Write sharing lets a file be uploaded while another program has it open for writing. The file
  // time and start position are handed on, but FTPPut does not use them.
  TLocalFileStream file(localFile, pw::GENERIC_READ, pw::FILE_SHARE_READ | pw::FILE_SHARE_WRITE,
                        pw::OPEN_EXISTING);
  FTPPut(file, fileTime, remoteName, fileSize, startPos);
}

void TdmAmazon::OnStorageStatus(TS3StatusReason reason, const std::string& value) {
  const Int64 count = std::strtoll(value.c_str(), nullptr, 10);
  if (reason == TS3StatusReason::Waiting) {
    // While waiting, the value is a text to show; during a transfer it is the number of bytes just
    // moved.
    ReportStatus(u"Waiting: " + pw::Utf8ToWide(value), true);
  } else if (Storage.IsTransferringBody()) {
    const bool read = reason == TS3StatusReason::BytesRead;
    // The steps are added up per direction, so two chunks of 1000 and 500 bytes are reported as
    // 1000 and then 1500. Bytes of the other direction, such as the reply to an upload, are
    // counted but not reported as progress.
    Int64& bytes = read ? BytesReceived : BytesSent;
    if (bytes == 0) ReportWorkBegin(0);
    bytes += count;
    if (read == Downloading) ReportWork(true, 0, bytes);
  }
  ui::ProcessMessagesIfMainThread();
}

}  // namespace transports
