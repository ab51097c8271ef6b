// Only one run of a profile at a time on this machine.
#pragma once

#include <optional>

#include "platform/win/AtomicFile.h"
#include "platform/win/Types.h"

namespace engine {

using platform::win::WideString;

// Held for the whole of a run: an open-file-description lock on the file
// "<profile>.syncrun.lock" in the database folder. A second claim of the same profile, in
// this process or another, is refused at once; a process that dies gives its claim up, so
// a killed run never blocks the next one. Whoever holds it may clean up what earlier runs
// of the profile left behind.
class TProfileRunClaim {
 public:
  // Nullopt when another run holds the claim or the lock file cannot be made; `problem`
  // then says which, for the user.
  static std::optional<TProfileRunClaim> TryTake(const WideString& profileName,
                                                 WideString& problem);

 private:
  explicit TProfileRunClaim(platform::win::FileClaim claim) : claim_(std::move(claim)) {}
  platform::win::FileClaim claim_;
};

}  // namespace engine
