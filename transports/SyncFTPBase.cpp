// The transport interface's defaults and the helpers every transport calls.
#include "transports/SyncFTPBase.h"

#include <algorithm>

#include "base/BasicUtils.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/Locale.h"
#include "platform/win/Text.h"
#include "profile/GlobalOptions.h"
#include "transports/FTPFolderTraverse.h"
#include "transports/TransportHelpers.h"

namespace transports {

namespace pw = platform::win;

// Supplies neutral defaults, so that a transport overrides only what its protocol can do:
// prefetching does nothing, and asking for a size or setting a time answers false. The helpers
// work on the listing and the Traverser pointer of the transport that calls them, turning reply
// text into items and passing reports on. Each report checks the pointer first, so a transport
// also works without a traverser.
void TdmSyncFTP_Base::PrefetchFolders(const AnsiString&, bool, bool) {}

void TdmSyncFTP_Base::PrefetchFolderList(const std::vector<AnsiString>&, bool, bool) {}

// Relies on an earlier FTPSetParameters. The reconnect is unattended, so no question to the user
// can come up, and its time-out is a fixed 20000 ms.
void TdmSyncFTP_Base::FTPEnsureConnected() {
  if (!FTPConnected()) FTPConnect(20000, true);
}

bool TdmSyncFTP_Base::FTPGetFileSize(const AnsiString&, Int64&, int, TDateTime&) {
  return false;
}

bool TdmSyncFTP_Base::FTPSetFileTime(const AnsiString&, const FILETIME&) {
  return false;
}

void TdmSyncFTP_Base::ParseListing(std::string_view text) {
  // The namespace is needed: an unqualified ParseListing would find this member and not the free
  // function.
  transports::ParseListing(text, *this, platform::forms::TheMainLoop().GetClock().Now(),
                           [this](const AnsiString& status) {
                             // Without a traverser the status is dropped entirely, whereas
                             // ReportStatus by itself would still log it.
                             if (Traverser) ReportStatus(pw::AnsiToWide(status), true);
                           });
}

bool TdmSyncFTP_Base::ListingContains(const AnsiString& name, bool useSecond) const {
  const TIdFTPListItems* items = useSecond ? SecondListing.get() : Listing.get();
  // With no listing taken yet, the answer is false, the same as for a name that is not listed.
  if (!items) return false;
  // Pages with a query are listed under their escaped names.
  const AnsiString escaped = EscapeQueryPart(name);
  return std::any_of(items->begin(), items->end(), [&](const TIdFTPListItem& item) {
    return item.FileName == name || base::SameTextLocaleA(item.FileName, escaped);
  });
}

// Both pointers may be unset; ListingCommandFor then passes nullptr on as the profile.
profile::tSyncProfileBase* TdmSyncFTP_Base::RunProfile() const {
  return Traverser && Traverser->ProfileRun ? Traverser->ProfileRun->Profile() : nullptr;
}

AnsiString TdmSyncFTP_Base::ListingCommandFor(int mode, bool& recursive) const {
  AnsiString command;
  profile::ListCommandForMode(mode, recursive, RunProfile(), command);
  return command;
}

void TdmSyncFTP_Base::ReportStatus(const WideString& text, bool mayPumpMessages) {
  // Logged before the check, so the protocol log has the text even when no traverser is set.
  base::ProtocolLogLine("Status: " + pw::WideToUtf8(text));
  if (Traverser) Traverser->TransferStatus(text, mayPumpMessages);
}

void TdmSyncFTP_Base::ReportWorkBegin(Int64 startOffset) {
  if (Traverser) Traverser->ReportTransferStart(true, startOffset);
}

void TdmSyncFTP_Base::ReportWork(bool mayPumpMessages, Int64 skippedUpTo, Int64 bytesDone) {
  if (Traverser) Traverser->TransferProgress(mayPumpMessages, skippedUpTo, bytesDone);
}

}  // namespace transports
