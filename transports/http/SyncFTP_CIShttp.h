// The read-only HTTP transport of method code 7 over our HTTP client (platform/http): a web
// server has no listing, so a folder is listed by fetching its index page and harvesting the
// links of that page and of the pages it leads to. Files are read with GET and HEAD; uploads
// are refused; deletions are sent as DELETE. Pages fetched for harvesting are handed to the
// run, which keeps them as the local side's copies.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/http/Client.h"
#include "platform/http/Errors.h"
#include "scan/RemoteTraverser.h"
#include "transports/SyncFTPBase.h"

namespace transports {

class TdmCIShttp : public TdmSyncFTP_Base {
 public:
  TdmCIShttp();
  ~TdmCIShttp() override;

  TIdFTPListItems* FTPDirectoryListing() override { return Listing.get(); }
  void FTPChangeDir(const AnsiString& folder) override;
  // Lists CurrentFolder from its pages (empty specifier) or, while prefetching, the page
  // the specifier names. A folder whose page is not there (404, 410), is refused or fails
  // raises the failure: what it holds cannot be told. A folder whose
  // page is not fetched (by the HTML settings) lists nothing and says so (ContentUnknown).
  void FTPListDirectory(const AnsiString& specifier, bool details, bool allowRecursive) override;
  void FTPSetParameters(const TTransportParameters& parameters) override;
  void FTPConnect(int timeoutMs, bool unattended) override;
  void FTPDisconnect() override;
  bool FTPConnected() override { return true; }
  AnsiString FTPRetrieveCurrentDir() override { return CurrentFolder; }
  void PrefetchFolders(const AnsiString& folders, bool restart, bool dropListings) override;
  void PrefetchFolderList(const std::vector<AnsiString>& folders, bool restart,
                          bool dropListings) override;
  void HarvestPageLinks(const AnsiString& page) override;
  void FTPDeleteFile(const AnsiString& name) override;
  void FTPMakeDir(const AnsiString&) override {}
  // DELETE of the folder, only after its listing was read and showed nothing.
  void FTPRemoveDir(const AnsiString& name) override;
  void FTPRename(const AnsiString&, const AnsiString&, const FILETIME*) override {}
  void FTPGetToStream(const AnsiString& name, base::TStream& destination, bool resume) override;
  void FTPGetToFile(const AnsiString& name, const WideString& localFile, bool overwrite,
                    bool resume) override;
  // Raise "Forbidden: HTTP Put not supported.".
  void FTPPut(base::TStream& source, const FILETIME* fileTime, const AnsiString& remoteName,
              Int64 fileSize, Int64 startPos) override;
  void FTPPutFile(const WideString& localFile, const FILETIME* fileTime,
                  const AnsiString& remoteName, Int64 fileSize, Int64 startPos) override;
  void FTPAbort() override;
  int GetBufferSize() override { return 32768; }
  bool FTPGetFileSize(const AnsiString& name, Int64& size, int entryFlag, TDateTime& time) override;
  void FTPSetTimeout(int timeoutMs) override { Client.SetTimeout(timeoutMs); }
  int TimeSettingSupport() override { return 0; }
  bool ResumeSupported() override { return false; }
  bool KeepBlanksInPaths() override { return true; }
  bool ListingTimesExact() override { return true; }
  bool VerifySizeAfterTransfer() override { return false; }
  // A folder's page that lists nothing is the answer.
  bool EmptyListingMayBeLate() override { return false; }
  bool IsReadOnlyWebSite() override { return true; }
  bool NeedsLogOn() override { return false; }
  bool LateTimeOutMayBeComplete() override { return false; }
  bool FTPSetFileTime(const AnsiString&, const FILETIME&) override { return false; }
  bool HasRealFolders() override { return false; }

  // --- The path space: "/x" on the site, "/../host/x" on another host, or a whole URL ---
  AnsiString PathOfLink(const AnsiString& link) const;
  // The URL of a name, encoded up to its query unless raw; not yet cleaned (CleanUrlPath).
  AnsiString UrlOfName(const AnsiString& name, bool trailingSlash, bool raw) const;

  // Time (UTC), content type and size of the URL (-1 unknown) into PageDate,
  // PageContentType and PageSize; raises the client's failure.
  void GetPageInfo(const AnsiString& url, const AnsiString& name, bool always);

  AnsiString ServerFolder;
  AnsiString SiteRoot;
  bool FollowRedirects = false;
  bool PrefetchMode = false;
  bool Aborted = false;
  bool AnalyzeMode = false;
  AnsiString RedirectTarget;
  std::int32_t PagesParsed = 0, MissingCount = 0, DownloadedCount = 0, LocalCopiesUsed = 0,
               FoldersFound = 0, FilesFound = 0, PagesToParse = 0;
  TDateTime PageDate = 0;
  AnsiString PageContentType;
  Int64 PageSize = -1;
  // A HEAD request timed out: information is asked with GET from then on.
  bool UseGetForInfo = false;
  std::set<AnsiString> LinkedFolders;
  std::set<AnsiString> WebPagesFound;
  // URLs whose information request failed, with the status it failed with (0 for a failure
  // without one); asked again, they fail so without a request.
  std::map<AnsiString, int> CheckedUrls;
  // The boxes of the list-building window: its index pages and its other pages are parsed.
  bool ParseIndexPages = true;
  bool ParseAllPages = true;
  scan::THtmlSettings Html;
  // The last listing could not tell what the folder holds (its index page was not read).
  bool ContentUnknown = false;
  // A Skip press ended this folder's listing; with SkipRest set a further one ends every
  // listing of the run.
  bool SkipThisListing = false;
  bool SkipRest = false;
  bool SkipAllListings = false;
  // Paths the run's folder listings gave: the list building has them already, and an item
  // found again by a link does not join it a second time.
  std::set<AnsiString> ListedPaths;

  // A failed request: its status (300 and above), or 0 for failures without one.
  static int StatusOf(const platform::net::Error& error);

 private:
  struct TLink;

  platform::http::Response Send(platform::http::Request request);
  // Repeats the request after the failures RetryAfterSocketError names.
  platform::http::Response SendRetrying(const platform::http::Request& request);
  bool RetryAfterSocketError(const platform::net::Error& error, int attempt);
  std::function<bool(const platform::net::Error&, int)> RetryRule();
  platform::http::Response InfoRequest(const AnsiString& url);
  void Download(const AnsiString& url, base::TStream& destination);
  void GetPage(const AnsiString& url, base::TStream& page, TDateTime remoteDate);
  bool UsesLocalCopy(const AnsiString& url) const;
  WideString PageKey(const AnsiString& url) const;
  scan::tRemoteSideOwner* Run() const;

  void ListFolder(const AnsiString& specifier);
  void ParsePage(const AnsiString& url, TDateTime remoteDate);
  // Adds the link's entry at the end of Listing (or SecondListing when additional); false
  // when the link gives none.
  bool HarvestLink(TLink& link, bool indexAnchor, const AnsiString& pageUrl);
  // The folders between a link's folder and CurrentFolder, as entries; false when the
  // profile's filter keeps one of them out.
  bool AddLinkFolders(const AnsiString& linkFolder);
  // The profile's filter lets the item of the path in.
  bool Included(const AnsiString& path, bool folder);
  // Moves past an index page's anchor (false when another link comes first); its date and
  // size go to the item when given.
  bool ReadIndexDetails(std::string_view page, std::size_t& at, TIdFTPListItem* item);
  // Checks, counts and hands on the entry just harvested.
  void CompleteHarvested(bool additional);
  void ParseLinkedPages(const AnsiString& indexUrl);
  void MoveAdditionalItems();
  void ProcessAdditionalItem(TIdFTPListItem entry, int redirections);
  bool CheckLink(TIdFTPListItem& entry, bool& redirected, bool always);
  bool NeedsCheck(const TIdFTPListItem& entry) const;
  // Takes a Skip press of the list-building window; true while listing is being skipped.
  bool Skipping();
  // The harvesting counters on the list-building window.
  void ShowCounters() const;
  void LogLine(const std::string& line) const;

  platform::http::Client Client;
  bool ExclusiveLocalAccess = false;
  Int64 LastReported = 0;
};

}  // namespace transports
