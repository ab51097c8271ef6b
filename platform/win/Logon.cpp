// Local account log-on through the shadow database, and per-thread identities
// through the file-system user and group ids.
#include "platform/win/Logon.h"

#include <crypt.h>
#include <grp.h>
#include <pwd.h>
#include <shadow.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "platform/win/ComputerName.h"
#include "platform/win/Errors.h"
#include "platform/win/Text.h"

namespace platform::win {

namespace {

bool IsLocalDomain(const WideString& domain) {
  if (domain.empty() || domain == u".") return true;
  const std::string name = WideToUtf8(domain);
  const std::string computer = WideToUtf8(GetComputerNameW());
  return strcasecmp(name.c_str(), computer.c_str()) == 0;
}

std::optional<passwd> FindAccount(const std::string& name, std::vector<char>& buffer) {
  passwd entry{};
  passwd* found = nullptr;
  buffer.resize(16384);
  if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return std::nullopt;
  return entry;
}

// Compares the whole hash, so that the time taken says nothing about where it differs.
bool SameHash(const char* a, const char* b) {
  const size_t length = std::strlen(a);
  if (length != std::strlen(b)) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < length; ++i) difference |= (unsigned char)(a[i] ^ b[i]);
  return difference == 0;
}

bool PasswordMatches(const std::string& name, const std::string& password) {
  spwd entry{};
  spwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getspnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return false;
  const char* stored = found->sp_pwdp;
  // Locked and password-less accounts ("!", "*", empty) never log on.
  if (!stored || stored[0] == '\0' || stored[0] == '!' || stored[0] == '*') return false;
  auto data = std::make_unique<crypt_data>();
  const char* hashed = crypt_r(password.c_str(), stored, data.get());
  const bool same = hashed && hashed[0] != '*' && SameHash(hashed, stored);
  explicit_bzero(data.get(), sizeof(crypt_data));
  explicit_bzero(buffer.data(), buffer.size());
  return same;
}

std::vector<gid_t> GroupsOf(const std::string& name, gid_t primary) {
  int count = 64;
  std::vector<gid_t> groups(count);
  if (getgrouplist(name.c_str(), primary, groups.data(), &count) < 0) {
    groups.resize(count);
    getgrouplist(name.c_str(), primary, groups.data(), &count);
  }
  groups.resize(count);
  return groups;
}

// The thread's own supplementary groups while it acts for an account (the kernel keeps
// groups per thread), restored by RevertToSelf.
thread_local std::optional<std::vector<gid_t>> ownGroups;

std::vector<gid_t> CurrentGroups() {
  const int count = getgroups(0, nullptr);
  std::vector<gid_t> groups(count > 0 ? count : 0);
  if (count > 0) getgroups(count, groups.data());
  return groups;
}

// The raw system call changes the calling thread only; the C library's setgroups would
// change every thread of the process.
bool SetThreadGroups(const std::vector<gid_t>& groups) {
  return syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}

// setfsuid answers the previous id; the change took when asking again answers the new one.
bool SetThreadFileUser(uid_t user) {
  setfsuid(user);
  return uid_t(setfsuid(uid_t(-1))) == user;
}

bool SetThreadFileGroup(gid_t group) {
  setfsgid(group);
  return gid_t(setfsgid(gid_t(-1))) == group;
}

}  // namespace

bool CanActForOtherAccounts() {
  return geteuid() == 0;
}

std::optional<LogonIdentity> LogonUserW(const WideString& user, const WideString& domain,
                                        const WideString& password) {
  if (!CanActForOtherAccounts()) {
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return std::nullopt;
  }
  std::string name = WideToUtf8(user);
  std::string plain = WideToUtf8(password);
  std::vector<char> buffer;
  const std::optional<passwd> account =
      IsLocalDomain(domain) ? FindAccount(name, buffer) : std::nullopt;
  const bool matches = account && PasswordMatches(name, plain);
  SecureZeroText(plain);
  if (!matches) {
    SetLastError(ERROR_LOGON_FAILURE);
    return std::nullopt;
  }
  LogonIdentity identity;
  identity.UserName = name;
  identity.User = account->pw_uid;
  identity.Group = account->pw_gid;
  identity.Groups = GroupsOf(name, account->pw_gid);
  return identity;
}

bool ImpersonateLoggedOnUser(const LogonIdentity& identity) {
  if (!ownGroups) ownGroups = CurrentGroups();
  if (SetThreadGroups(identity.Groups) && SetThreadFileGroup(identity.Group) &&
      SetThreadFileUser(identity.User))
    return true;
  const DWORD error = ErrorFromErrno(errno);
  RevertToSelf();
  SetLastError(error ? error : ERROR_PRIVILEGE_NOT_HELD);
  return false;
}

bool RevertToSelf() {
  const bool user = SetThreadFileUser(geteuid());
  const bool group = SetThreadFileGroup(getegid());
  const bool groups = !ownGroups || SetThreadGroups(*ownGroups);
  if (groups) ownGroups.reset();
  if (user && group && groups) return true;
  SetLastErrorFromErrno();
  return false;
}

void SecureZeroText(std::string& text) {
  explicit_bzero(text.data(), text.size());
  text.clear();
}

void SecureZeroText(WideString& text) {
  explicit_bzero(text.data(), text.size() * sizeof(char16_t));
  text.clear();
}

}  // namespace platform::win
