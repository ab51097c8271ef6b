// Accounts and their SIDs on this host: users and groups of the user and group
// databases as the Unix SIDs S-1-22-1-<uid> and S-1-22-2-<gid>, and the
// well-known Everyone, CREATOR OWNER and CREATOR GROUP.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/win/SecurityModel.h"
#include "platform/win/Types.h"

namespace platform::win {

enum SID_NAME_USE {
  SidTypeUser = 1,
  SidTypeGroup = 2,
  SidTypeDomain = 3,
  SidTypeAlias = 4,
  SidTypeWellKnownGroup = 5,
  SidTypeDeletedAccount = 6,
  SidTypeInvalid = 7,
  SidTypeUnknown = 8,
  SidTypeComputer = 9,
};

SidBytes UnixUserSid(uid_t uid);
SidBytes UnixGroupSid(gid_t gid);
SidBytes EveryoneSid();
SidBytes CreatorOwnerSid();
SidBytes CreatorGroupSid();
// The uid or gid of a Unix SID; nullopt for any other SID.
std::optional<uid_t> UnixUserOf(const void* sid);
std::optional<gid_t> UnixGroupOf(const void* sid);

// The home folder of a user in the user database.
std::optional<std::string> HomeFolderOf(uid_t uid);

// The domain of this host's accounts: the host name without its domain part,
// upper case, at most 15 characters.
WideString LocalAccountDomain();

// The account of a SID: its name and domain. `systemName` names the computer
// to ask; only this one (empty, its name, "\\" + its name, "localhost" or
// ".") can be asked. False with last error 1332 when nobody has that SID.
bool LookupAccountSidW(const WideString& systemName, const void* sid, WideString& name,
                       WideString& domain, SID_NAME_USE* use);
// The SID of an account given as "name" or "domain\name" (users before
// groups, as Windows looks them up).
bool LookupAccountNameW(const WideString& systemName, const WideString& accountName, SidBytes& sid,
                        WideString& domain, SID_NAME_USE* use);

}  // namespace platform::win
