// The per-profile run lock in the database folder.
#include "engine/ProfileRunClaim.h"

#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "base/WideFiles.h"
#include "platform/win/Errors.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "scan/DatabaseOpening.h"

namespace engine {

namespace pw = platform::win;

// Makes the database folder, turns the profile name into a file name and tries to lock that file
// at once, without waiting. The returned object owns the lock, so the caller must keep it for the
// whole run. `problem` is written on failure alone.
std::optional<TProfileRunClaim> TProfileRunClaim::TryTake(const WideString& profileName,
                                                          WideString& problem) {
  const WideString folder = base::StripTrailingBackslash(scan::DatabaseFolder());
  const WideString name = folder + u"\\" + base::MakeFileNameSafeFlat(profileName) + u".syncrun";
  base::WideForcePrivateDirectories(folder);  // it holds the databases too
  const auto host = pw::ToHostPath(name);
  if (host) {
    if (auto claim = pw::FileClaim::TryAcquire(host->path))
      return TProfileRunClaim(*std::move(claim));
  }
  // The error is read before the message is built, as later calls could change it. A sharing
  // violation means that another run holds the lock.
  const pw::DWORD error = pw::GetLastError();
  problem = error == pw::ERROR_SHARING_VIOLATION
                ? u"another run of the profile \"" + profileName +
                      u"\" is in progress; try again when it has ended"
                : u"cannot make the run lock file " + base::DisplayPathOfW(name + u".lock") +
                      u": " + pw::Utf8ToWide(pw::SystemErrorText(error));
  return std::nullopt;
}

}  // namespace engine
