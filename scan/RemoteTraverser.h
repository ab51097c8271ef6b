// What the list building asks of a remote side's traverser, and how the transports supply
// one: a remote traverser is made through the factory they register.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/FolderTraverse.h"
#include "base/Streams.h"
#include "platform/win/Exception.h"
#include "profile/PumpingLock.h"

namespace profile {
struct TFTPSettings;
class tSyncProfileBase;
}  // namespace profile

namespace scan {

using platform::win::WideString;

// What a transport learns about its server and shares with the other connections of the
// same run (each protocol derives its own kind); it lives as long as the run.
class TTransportRunMemory {
 public:
  virtual ~TTransportRunMemory() = default;
};

// The profile's choices for a read-only HTTP side: how far its pages are followed.
struct THtmlSettings {
  // The initial state of "Parse All Pages": the pages a folder's pages link to are parsed
  // too, not only its index page.
  bool ParseAll = true;
  // "Parse Default (Index) Pages": folders are listed from their index pages.
  bool ParseIndexPages = true;
  // Pages parsed per run; 0 without a limit.
  int ParseLimit = 0;
  // Ask the server for the time and size of every file (else a file whose page shows
  // neither counts as changed now, and is fetched at every run).
  bool EnquireInfo = true;
  // Ask even where an index page gave a rounded size.
  bool PreciseInfo = false;
  // A local copy of a page stands for it without asking the server.
  bool PreferLocalCopy = false;
  // Fetch the index page of every folder, not only of folders that links lead to.
  bool IndexPagesForAllFolders = true;
  // A dynamic page with a local copy is not fetched again.
  bool AvoidDynamic = false;
  // Links above the side's folder and links to other sites: 0 ignored, 1 downloaded,
  // 2 downloaded and parsed.
  int LinksAboveBase = 0;
  int LinksOtherDomains = 0;
};

// What a remote side's traverser sees of the run that opened it; the run implements it.
// A traverser calls it from the thread it belongs to at the time.
class tRemoteSideOwner {
 public:
  // The run's memory under the key (a protocol and its server), made by `make` on first use.
  // Any thread; the memory guards its own contents.
  std::shared_ptr<TTransportRunMemory> TransportMemory(
      const std::string& key, const std::function<std::shared_ptr<TTransportRunMemory>()>& make) {
    std::lock_guard lock(memory_->lock);
    std::shared_ptr<TTransportRunMemory>& slot = memory_->byKey[key];
    if (!slot) slot = make();
    return slot;
  }
  // A further connection of the same run (a pool copier's) shares what the others learn.
  void ShareTransportMemoryOf(const tRemoteSideOwner& run) { memory_ = run.memory_; }

  // A transfer's status line, shown as the run's activity.
  virtual void TransferStatus(std::u16string_view text) = 0;
  // The run must stop: a running transfer ends with "Operation Canceled".
  virtual bool CheckTransferCancel() = 0;
  // The run left its time window and transfers are to be interrupted there.
  virtual bool TransferWindowEnded() = 0;
  // Interrupted transfers are kept and resumed by the next attempt or run.
  virtual bool ResumeTransfers() = 0;
  // A line of the run log, when it is open.
  virtual void TransferLogLine(std::string_view line) = 0;
  // Held while a traverser changes its server folder: the run's traversers and copiers
  // may share one connection, whose current folder a transfer relies on.
  virtual profile::TCriticalSection& FolderChangeSection() = 0;
  // Connections beyond its own that a traverser may open to list a folder's sub-folders
  // at once: as many as the run's copiers will open to the same server.
  virtual int ExtraListingConnections() { return 0; }
  // The profile being run, whose settings the transports read; nullptr outside a run.
  virtual profile::tSyncProfileBase* Profile() { return nullptr; }

  // --- For a read-only HTTP side (the list building implements them; others answer no) ---
  // Times are UTC. `asking` is the HTTP side's traverser; URLs are decoded, their queries
  // escaped as names.
  virtual THtmlSettings HtmlSettings() { return {}; }
  // A file, folder or page that links lead to outside the folder being listed.
  virtual void LateAddFile(const WideString& /*url*/, bool /*isPage*/, bool /*outside*/,
                           base::tKZFolderTraverse* /*asking*/, bool /*isFolder*/,
                           platform::win::Int64 /*size*/, platform::win::TDateTime /*time*/) {}
  // The user skipped part of a web side's listing: what it holds is not all there is.
  virtual void ListingIncomplete() {}
  // Whether the profile's filter lets a harvested item in; one it keeps out is recorded as
  // filtered, and a page or folder it keeps out is not followed.
  virtual bool HarvestedItemIncluded(const WideString& /*url*/, base::tKZFolderTraverse* /*asking*/,
                                     bool /*isFolder*/) {
    return true;
  }
  // The local side's copy of a page ("$index.html" for a URL ending in "/"): its time and
  // size, its bytes, or a downloaded page stored there. False when there is none or it
  // cannot be read or written.
  virtual bool GetLocalPageInfo(const WideString& /*url*/, platform::win::TDateTime& /*time*/,
                                base::tKZFolderTraverse* /*asking*/, std::string& /*contentType*/,
                                platform::win::Int64& /*size*/) {
    return false;
  }
  virtual bool LoadLocalPage(const WideString& /*url*/, base::TStream& /*page*/,
                             base::tKZFolderTraverse* /*asking*/) {
    return false;
  }
  virtual bool SaveLocalPage(const WideString& /*url*/, base::TStream& /*page*/,
                             platform::win::TDateTime /*time*/,
                             base::tKZFolderTraverse* /*asking*/) {
    return false;
  }

 protected:
  ~tRemoteSideOwner() = default;

 private:
  struct TMemories {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<TTransportRunMemory>> byKey;
  };
  std::shared_ptr<TMemories> memory_ = std::make_shared<TMemories>();
};

// No user name or password for a server that needs them.
class KZFTPPasswordMissingException : public platform::win::Exception {
 public:
  using Exception::Exception;
};

class tRemoteFolderTraverse : public base::tKZFolderTraverse {
 public:
  // Connects to the URL; the server may answer a corrected folder or host name (empty
  // when it does not). False when it cannot connect (ErrorText may say why); may raise.
  virtual bool Connect(const WideString& url, bool unattended, bool includeSubfolders,
                       WideString& serverFolder, WideString& serverName) = 0;
  virtual bool ResumeSupported() = 0;
  bool CanMoveFiles() override = 0;
  virtual bool IsHttp() { return false; }
  // Reads the links of a page of the folder (its index page when `page` is empty) and hands
  // every item they lead to straight to the list building; raises when the folder or page
  // cannot be read.
  virtual void HarvestLinksOf(const WideString& /*folderUrl*/, const WideString& /*page*/) {}
  // Makes the URL's folder with its missing parents.
  virtual bool ForceDirectories(const WideString& folderPath) = 0;
  // The MD5 of the file's content as the server states it (32 hex digits); false
  // where the server states none or cannot be asked.
  virtual bool ContentMd5(const WideString& /*path*/, std::string& /*md5Hex*/) { return false; }
  // The file's time to the second (UTC) where its listing gave only the minute and the
  // server tells more; false where it does not.
  virtual bool ExactFileTime(const WideString& /*url*/, platform::win::FILETIME& /*time*/) {
    return false;
  }

  // Whether the connection is up after a failure, connected again where it dropped; false
  // when it cannot be.
  virtual bool StillConnected() { return true; }

  // What the server told of the file its last successful FileExists found; a size of -1
  // when it did not tell.
  platform::win::Int64 LastFoundSize = -1;
  platform::win::FILETIME LastFoundTime{};
};

// Makes a remote traverser for the side's protocol settings (their transport method code
// chooses the transport), owned by the caller; nullptr when no transport is built in for it.
using TRemoteTraverserFactory = std::function<std::unique_ptr<tRemoteFolderTraverse>(
    profile::TFTPSettings& settings, tRemoteSideOwner& owner)>;
void SetRemoteTraverserFactory(TRemoteTraverserFactory factory);
TRemoteTraverserFactory RemoteTraverserFactory();

// Whether remote sides write their transports' failures to the run log ("FTP Exception"
// lines); any thread. Off while a TFTPExceptionLoggingPause lives anywhere in the process:
// a run that polls for a remote listing expects failures until the listing is there.
bool FTPExceptionLogging();
class TFTPExceptionLoggingPause {
 public:
  TFTPExceptionLoggingPause();
  ~TFTPExceptionLoggingPause();
  TFTPExceptionLoggingPause(const TFTPExceptionLoggingPause&) = delete;
  TFTPExceptionLoggingPause& operator=(const TFTPExceptionLoggingPause&) = delete;
};

// Unwraps cached-listing wrappers down to the remote traverser; nullptr when there is none.
tRemoteFolderTraverse* GetRemoteTraverser(base::tKZFolderTraverse* traverser);
bool HasRemoteTraverser(base::tKZFolderTraverse* traverser);

}  // namespace scan
