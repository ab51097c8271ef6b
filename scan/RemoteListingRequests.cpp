// The run's side of the remote listing exchange: the request, the wait for the listing and
// its parts, and the listing traverser in front of the side's own one.
#include <chrono>

#include "base/BasicUtils.h"
#include "base/Paths.h"
#include "base/RemoteExchange.h"
#include "base/RemoteUrls.h"
#include "base/RetryPause.h"
#include "platform/win/DateTime.h"
#include "platform/win/Errors.h"
#include "platform/win/ProcessInfo.h"
#include "platform/win/Text.h"
#include "scan/CacheFolderTraverse.h"
#include "scan/ListBuilding.h"
#include "scan/ListBuildingText.h"
#include "scan/ListingExchangeFolder.h"
#include "scan/RemoteListing.h"
#include "scan/RemoteTraverser.h"
#include "scan/SyncProfilePrep.h"

namespace scan {

namespace pw = platform::win;

namespace {

// 2400 s for the listing (and each of its parts) to come.
constexpr int kListingWaitTenths = 24000;
// The pause has to be longer than one millisecond, the step of the identifier's clock part, so
// that a second try gives another number.
constexpr int kIdentifierPauseMs = 10;
constexpr int kIdentifierTries = 1000;
// Keeps the low 27 bits of the millisecond count, so that part of an identifier stays below
// 134,217,728 and starts again at 0 after about 37 hours.
constexpr std::uint64_t kTickMask = 0x7FFFFFF;

std::string TimeText() {
  return pw::WideToAnsi(pw::FormatDateTime(u"hh:nn:ss", ClockNow()));
}

// Joins the thread's id and the masked milliseconds as decimal digits with nothing between them:
// thread 1234 at tick 5000 gives "12345000". Two calls on one thread within the same millisecond
// give the same text, which SendRequest checks for.
std::string RequestIdentifier() {
  const auto ticks = std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count());
  return std::to_string(pw::GetCurrentThreadId()) + std::to_string(ticks & kTickMask);
}

// The folder of a side's exchange: on the side's server for a remote side.
std::unique_ptr<TExchangeFolder> ExchangeFolderOf(const WideString& folder,
                                                  base::tKZFolderTraverse* traverser) {
  if (base::tKZFolderTraverse* server = GetRemoteTraverser(traverser)) {
    return ServerExchangeFolder(folder, *server);
  }
  return LocalExchangeFolder(folder);
}

// One side's exchange in one run.
class TListingExchange {
 public:
  TListingExchange(tSyncProfilePrep& profile, bool left, base::tKZFolderTraverse* traverser)
      : profile_(profile),
        left_(left),
        folderPath_(profile.GetListingFolder(left)),
        folder_(ExchangeFolderOf(folderPath_, traverser)) {}

  // The listing, or nothing when no request could be left or no listing came.
  std::optional<TRemoteListing> Fetch() {
    // No clean-up is needed on this path: a request that could not be placed leaves requestName_
    // empty.
    if (!SendRequest()) return std::nullopt;
    std::optional<TRemoteListing> listing;
    try {
      listing = ReceiveListing();
    } catch (...) {  // the request and its parts removed, the failure goes on
      RemoveRequest();
      // If the first listing file failed, partsRead_ is still 0 and removal starts at ".001"; if
      // part 3 failed, it starts at ".004".
      DeleteNumberedFiles(*folder_, partsRead_, listingName_);
      throw;
    }
    RemoveRequest();
    return listing;
  }

 private:
  bool SendRequest() {
    profile_.SetCheckpoint("RemListing");
    profile_.LogLine(TimeText() + " Sending remote listing request to " +
                     base::DisplayPathOfA(folderPath_));
    std::string identifier = RequestIdentifier();
    // Two exchanges in quick succession, such as the left and the right side, could otherwise
    // share one identifier and so the same file names. The loop gives up after 1000 pauses of 10
    // ms, about 10 seconds, and goes on with the identifier it has.
    for (int tries = 0; identifier == profile_.LastListingRequestId && tries < kIdentifierTries;
         ++tries) {
      base::RetryPause(kIdentifierPauseMs);
      identifier = RequestIdentifier();
    }
    profile_.LastListingRequestId = identifier;
    listingName_ = ListingFileName(identifier);
    const WideString requestName = ListingRequestName(identifier);
    std::string why;
    if (folder_->Place(requestName, ListingRequestText(Request()), why)) {
      // Set only once the request is in place, so RemoveRequest never removes a file that this
      // exchange did not leave.
      requestName_ = requestName;
      return true;
    }
    profile_.LogLine(TimeText() + ": Could not create " +
                     base::DisplayPathOfA(folder_->PathOf(requestName)) + " (" + why + ")");
    return false;
  }

  TListingRequestFile Request() const {
    TListingRequestFile request;
    // A split is asked for only when exactly one side is listed remotely. In every other case
    // SplitAfter stays 0, which means no such line in the request.
    const bool oneSide = profile_.LeftListingRemote != profile_.RightListingRemote;
    if (oneSide && !NeverSplitJobs) {
      request.SplitAfter = SplitAfterFor(tSyncProfilePrep::MemorySetting.load());
    }
    // Without the service options no base path is sent. With them, the side's configured path wins
    // over the expanded one.
    if (profile_.UseRemoteServiceOptions) {
      const AnsiString configured =
          base::TrimBlanks(left_ ? profile_.RemoteServiceLfr : profile_.RemoteServiceRfr);
      // A server's URL means nothing to the instance beside its files.
      if (!configured.empty()) {
        request.BasePath = configured;
      } else if (!base::IsRemoteUrl(BasePath())) {
        request.BasePath = base::TrimBlanks(pw::WideToAnsi(BasePath()));
      }
    }
    return request;
  }

  // Reads the unnumbered file first, then ".001", ".002" and so on for as long as each one says
  // that another follows. All of them fill the same listing.
  TRemoteListing ReceiveListing() {
    TRemoteListing listing;
    bool more = ReceivePart(listingName_, listing);
    for (int part = 1; more && part <= kMostListingParts; ++part) {
      // A failure's clean-up starts behind the part asked for: read and removed, or not there.
      partsRead_ = part;
      more = ReceivePart(ListingPartName(listingName_, part), listing);
    }
    // Still true only if part 999 also ended by announcing a further part.
    if (more) {
      throw EListingDamaged(std::string_view(
          "The remote listing is damaged: it goes on past its last possible part"));
    }
    // Has to wait for the last part, since a folder named in one part may have its block in a
    // later one.
    CheckListingComplete(listing);
    return listing;
  }

  // One listing file into `listing`; true when a further part follows.
  bool ReceivePart(const WideString& name, TRemoteListing& listing) {
    bool waitLogged = false;
    base::TExchangeWait wait;
    wait.LimitTenths = kListingWaitTenths;
    wait.Cancelled = [this] { return profile_.CheckCancel(false); };
    // The progress text changes with every call, while the log gets at most one waiting line for
    // each file waited for.
    wait.EachSecond = [&](int seconds) {
      if (!waitLogged && profile_.DetailedLog)
        profile_.LogLine(TimeText() + " Waiting for remote listing");
      waitLogged = true;
      profile_.Host.ShowProgress(0, 0, u"Waiting for remote listing (" + IntText(seconds) + u"s)",
                                 0);
    };
    int tenths = 0;
    const auto arrived = [&] {
      // The first call looks at once, later ones only at every n-th call: with 10 between looks,
      // calls 0, 10 and 20 ask the folder. The value is a divisor and must not be 0.
      return tenths++ % folder_->TenthsBetweenLooks() == 0 && folder_->Holds(name);
    };
    // The lambda limits the logging pause to the wait, so failures while reading the file are
    // logged again.
    const auto end = [&] {
      const TFTPExceptionLoggingPause expectedFailures;
      return base::WaitForAnswer(arrived, wait);
    }();
    // A timeout and a cancel both end in EPrepException, which UseRemoteListings turns into "no
    // listing"; only the timeout gets its own log line.
    if (end != base::TExchangeWaitEnd::Arrived) {
      if (end == base::TExchangeWaitEnd::TimedOut) {
        profile_.LogLine(TimeText() + " Gave up waiting for remote listing");
      }
      throw EPrepException(std::string_view("Gave up waiting for remote listing"));
    }
    std::string text;
    const base::TAnswerRead read = folder_->Read(name, kMaxListingFileSize, text);
    // Removed before the result is checked, so a file that could not be read properly does not
    // stay behind either.
    folder_->Remove(name);
    if (read != base::TAnswerRead::Read) {
      throw EListingDamaged("The remote listing " + base::DisplayPathOfA(folder_->PathOf(name)) +
                            " " + base::AnswerReadText(read));
    }
    profile_.LogLine(TimeText() + " Remote listing file copied successfully.");
    return AddListingPart(text, listing);
  }

  void RemoveRequest() {
    if (!requestName_.empty()) folder_->Remove(requestName_);
    // Clearing the name makes a repeated call leave the folder alone.
    requestName_.clear();
    profile_.SetCheckpoint("RemListing X");
  }

  WideString BasePath() const {
    return left_ ? profile_.LeftPathExpanded : profile_.RightPathExpanded;
  }

  tSyncProfilePrep& profile_;
  const bool left_;
  // Must stay declared before folder_, whose initializer uses it: members are initialized in
  // declaration order.
  const WideString folderPath_;
  const std::unique_ptr<TExchangeFolder> folder_;
  WideString listingName_;
  WideString requestName_;
  int partsRead_ = 0;
};

}  // namespace

WideString tSyncProfilePrep::GetListingFolder(bool left) const {
  if (UseRemoteServiceOptions) {
    const AnsiString configured = base::TrimBlanks(left ? RemoteServiceLfl : RemoteServiceRfl);
    if (!configured.empty()) return pw::AnsiToWide(configured);
  }
  return left ? LeftPathExpanded : RightPathExpanded;
}

void tSyncProfilePrep::UseRemoteListings() {
  // Leaves the side's traverser as it is when no listing came, so the side is then listed
  // directly. A damaged listing is raised again with the side's name instead.
  const auto wrap = [this](std::unique_ptr<base::tKZFolderTraverse>& traverser,
                           std::unique_ptr<base::tKZFolderTraverse>& own, bool left) {
    if (!(left ? LeftListingRemote : RightListingRemote) || !traverser) return;
    // A side listed from the database is not asked for.
    if (dynamic_cast<tKZCacheFolderTraverse*>(traverser.get()) != nullptr) return;
    std::optional<TRemoteListing> listing;
    try {
      listing = TListingExchange(*this, left, traverser.get()).Fetch();
    } catch (const EListingDamaged& damaged) {
      throw EListingDamaged((left ? u"Left side: " : u"Right side: ") + damaged.Message() +
                            u"; the side was not listed and nothing was done from it.");
    } catch (const EPrepException&) {
      listing.reset();
    }
    if (!listing) {
      LogLine(TimeText() + ": Remote listing not received");
      return;
    }
    // The wrapper keeps only a plain pointer to the side's own traverser, so `own` must hold that
    // traverser for as long as the wrapper lives.
    own = std::move(traverser);
    traverser =
        std::make_unique<tKZRemoteListingTraverse>(std::move(*listing), own->BasePath, own.get());
  };
  // The sides take turns: the right request is sent only after the left exchange has ended, and a
  // damaged left listing means the right one is never asked for.
  wrap(LeftTraverser, LeftUnlistedTraverser, true);
  wrap(RightTraverser, RightUnlistedTraverser, false);
}

void tSyncProfilePrep::UnwrapRemoteListings() {
  // The assignment destroys the wrapper and leaves the source pointer null, so a second call, or a
  // side that was never wrapped, changes nothing.
  if (LeftUnlistedTraverser) LeftTraverser = std::move(LeftUnlistedTraverser);
  if (RightUnlistedTraverser) RightTraverser = std::move(RightUnlistedTraverser);
}

}  // namespace scan
