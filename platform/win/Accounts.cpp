// Account look-ups through the user and group databases.
#include "platform/win/Accounts.h"

#include "platform/win/ComputerName.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <type_traits>
#include <vector>

#include "platform/win/Errors.h"
#include "platform/win/Text.h"

namespace platform::win {
namespace {

// The authority is the number after "S-1-" in a SID: Everyone is S-1-1-0, the creator SIDs are
// S-1-3-0 and S-1-3-1.
constexpr UInt64 kWorldAuthority = 1;
constexpr UInt64 kCreatorAuthority = 3;
constexpr UInt64 kUnixAuthority = 22;
// The first sub-authority tells users from groups, so uid 1000 and gid 1000 have different SIDs.
constexpr DWORD kUnixUsers = 1;
constexpr DWORD kUnixGroups = 2;

// Holds a function rather than the SID itself, so that the table can be constexpr although the
// bytes are built at run time.
struct WellKnown {
  const char16_t* name;
  SidBytes (*sid)();
};
constexpr WellKnown kWellKnown[] = {
    {u"Everyone", EveryoneSid},
    {u"CREATOR OWNER", CreatorOwnerSid},
    {u"CREATOR GROUP", CreatorGroupSid},
};

// Gives the id when the SID has exactly the form S-1-22-kind-id: S-1-22-1-1000 yields 1000 for
// kind 1 and nothing for kind 2. Validity is tested first, because the other tests read fields of
// the SID.
std::optional<DWORD> UnixIdOf(const void* sid, DWORD kind) {
  if (!IsValidSid(sid) || GetSidIdentifierAuthority(sid) != kUnixAuthority ||
      GetSidSubAuthorityCount(sid) != 2 || GetSidSubAuthority(sid, 0) != kind) {
    return std::nullopt;
  }
  return GetSidSubAuthority(sid, 1);
}

bool IsThisComputer(const WideString& systemName) {
  WideString name = systemName;
  // rfind with position 0 only tests the start, so a "\\" elsewhere in the name stays.
  if (name.rfind(u"\\\\", 0) == 0) name.erase(0, 2);
  const WideString upper = AsciiUpper(name);
  return upper.empty() || upper == u"." || upper == u"LOCALHOST" ||
         upper == AsciiUpper(LocalAccountDomain());
}

// Calls a reentrant database look-up with a buffer that grows until it fits,
// and returns what `project` takes from the entry found.
template <typename Entry, typename Lookup, typename Project>
auto QueryDatabase(Lookup lookup, Project project)
    -> std::optional<std::invoke_result_t<Project, const Entry&>> {
  std::vector<char> buffer(1024);
  for (;;) {
    Entry entry{};
    Entry* found = nullptr;
    const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
    // The buffer grows from 1 KiB by fours to 1 MiB; an entry that does not fit even then counts
    // as not found.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    // No error with a null result is how these functions report a missing entry; real errors end
    // the same way.
    if (error != 0 || !found) return std::nullopt;
    // The entry's strings point into the buffer, which dies on return, so `project` must return
    // copies.
    return project(*found);
  }
}

// Returns false so that a look-up can set the error and fail in one statement.
bool NotMapped() {
  SetLastError(ERROR_NONE_MAPPED);
  return false;
}

}  // namespace

SidBytes UnixUserSid(uid_t uid) {
  return MakeSid(kUnixAuthority, {kUnixUsers, DWORD(uid)});
}
SidBytes UnixGroupSid(gid_t gid) {
  return MakeSid(kUnixAuthority, {kUnixGroups, DWORD(gid)});
}
SidBytes EveryoneSid() {
  return MakeSid(kWorldAuthority, {0});
}
SidBytes CreatorOwnerSid() {
  return MakeSid(kCreatorAuthority, {0});
}
SidBytes CreatorGroupSid() {
  return MakeSid(kCreatorAuthority, {1});
}

std::optional<uid_t> UnixUserOf(const void* sid) {
  const auto id = UnixIdOf(sid, kUnixUsers);
  return id ? std::optional<uid_t>(uid_t(*id)) : std::nullopt;
}

std::optional<gid_t> UnixGroupOf(const void* sid) {
  const auto id = UnixIdOf(sid, kUnixGroups);
  return id ? std::optional<gid_t>(gid_t(*id)) : std::nullopt;
}

// Nothing comes back both for an unknown uid and for a failed look-up; the last error is not set
// here.
std::optional<std::string> HomeFolderOf(uid_t uid) {
  return QueryDatabase<passwd>(
      [&](passwd* e, char* b, size_t n, passwd** r) { return ::getpwuid_r(uid, e, b, n, r); },
      [](const passwd& e) { return std::string(e.pw_dir); });
}

WideString LocalAccountDomain() {
  WideString name = GetComputerNameW();
  return name.empty() ? WideString(u"LOCALHOST") : name;
}

bool LookupAccountSidW(const WideString& systemName, const void* sid, WideString& name,
                       WideString& domain, SID_NAME_USE* use) {
  // A malformed SID gets its own error, apart from a valid one that nobody has.
  if (!IsValidSid(sid)) {
    SetLastError(ERROR_INVALID_SID);
    return false;
  }
  // Tested before the well-known names, so even Everyone is not mapped when another computer is
  // asked. The outputs are left alone on failure.
  if (!IsThisComputer(systemName)) return NotMapped();
  for (const auto& known : kWellKnown) {
    if (!EqualSid(sid, known.sid().data())) continue;
    name = known.name;
    // Well-known accounts belong to no domain; `domain` may still hold the result of an earlier
    // call.
    domain.clear();
    if (use) *use = SidTypeWellKnownGroup;
    return true;
  }
  // Stays empty both for a SID of another form and for a uid or gid without an entry; both end as
  // not mapped.
  std::optional<std::string> found;
  SID_NAME_USE kind = SidTypeUser;
  if (const auto uid = UnixUserOf(sid)) {
    found = QueryDatabase<passwd>(
        [&](passwd* e, char* b, size_t n, passwd** r) { return ::getpwuid_r(*uid, e, b, n, r); },
        [](const passwd& e) { return std::string(e.pw_name); });
  } else if (const auto gid = UnixGroupOf(sid)) {
    kind = SidTypeGroup;
    found = QueryDatabase<group>(
        [&](group* e, char* b, size_t n, group** r) { return ::getgrgid_r(*gid, e, b, n, r); },
        [](const group& e) { return std::string(e.gr_name); });
  }
  if (!found) return NotMapped();
  name = Utf8ToWide(*found);
  domain = LocalAccountDomain();
  if (use) *use = kind;
  return true;
}

bool LookupAccountNameW(const WideString& systemName, const WideString& accountName, SidBytes& sid,
                        WideString& domain, SID_NAME_USE* use) {
  if (!IsThisComputer(systemName)) return NotMapped();
  WideString name = accountName;
  // Everything before the first backslash must name this computer, by the same rules as
  // `systemName`; "\name" therefore passes with an empty domain.
  if (const auto slash = name.find(u'\\'); slash != WideString::npos) {
    if (!IsThisComputer(name.substr(0, slash))) return NotMapped();
    name.erase(0, slash + 1);
  }
  for (const auto& known : kWellKnown) {
    // Well-known names match in any ASCII case and win over a user or group of the same name. The
    // databases below get the name as it was typed.
    if (AsciiUpper(name) != AsciiUpper(WideString(known.name))) continue;
    sid = known.sid();
    domain.clear();
    if (use) *use = SidTypeWellKnownGroup;
    return true;
  }
  const std::string hostName = WideToUtf8(name);
  const auto uid =
      QueryDatabase<passwd>([&](passwd* e, char* b, size_t n,
                                passwd** r) { return ::getpwnam_r(hostName.c_str(), e, b, n, r); },
                            [](const passwd& e) { return e.pw_uid; });
  // Groups are asked only when no user has the name, so a user hides a group of the same name.
  const auto gid = uid ? std::nullopt
                       : QueryDatabase<group>(
                             [&](group* e, char* b, size_t n, group** r) {
                               return ::getgrnam_r(hostName.c_str(), e, b, n, r);
                             },
                             [](const group& e) { return e.gr_gid; });
  if (uid) {
    sid = UnixUserSid(*uid);
    if (use) *use = SidTypeUser;
  } else if (gid) {
    sid = UnixGroupSid(*gid);
    if (use) *use = SidTypeGroup;
  } else {
    return NotMapped();
  }
  domain = LocalAccountDomain();
  return true;
}

}  // namespace platform::win
