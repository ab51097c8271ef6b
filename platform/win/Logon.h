// Log-on of a local account and per-thread file access under its identity, in
// place of LogonUser, ImpersonateLoggedOnUser and RevertToSelf.
//
// Only a process running as root can act for another account. Impersonation
// changes the calling thread's file-system identity only (file-system user and
// group, supplementary groups); other threads and the process's own identity
// are untouched, and so are signals and process limits.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/win/Types.h"

namespace platform::win {

struct LogonIdentity {
  std::string UserName;
  uid_t User = 0;
  gid_t Group = 0;
  std::vector<gid_t> Groups;  // supplementary groups, the primary one included
};

// Checks the account's password against the system's shadow database. The domain
// must be empty, "." or this computer's name. Failures set the last error and
// return nothing: 1314 when the process does not run as root, 1326 for an
// unknown account, a wrong or locked password, or a foreign domain.
std::optional<LogonIdentity> LogonUserW(const WideString& user, const WideString& domain,
                                        const WideString& password);

// The calling thread's file accesses run as the identity until RevertToSelf. False
// (with the last error) when it cannot be taken; the thread is then back as itself.
bool ImpersonateLoggedOnUser(const LogonIdentity& identity);
// The calling thread's file accesses run as the process again.
bool RevertToSelf();

// Whether the process runs as root, so that it may act for other accounts.
bool CanActForOtherAccounts();

// Overwrites a secret in memory before it is released.
void SecureZeroText(std::string& text);
void SecureZeroText(WideString& text);

}  // namespace platform::win
