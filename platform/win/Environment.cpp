// Windows-named environment variables from HOME, USER, the XDG folders and the host name.
#include "platform/win/Environment.h"

#include <unistd.h>

#include <functional>
#include <map>

#include "platform/win/HostPath.h"
#include "platform/win/ProcessEnvironment.h"
#include "platform/win/ShellFolders.h"
#include "platform/win/Text.h"

namespace platform::win {
namespace {

constexpr size_t kComputerNameLength = 15;

WideString UserName() {
  // A variable that is set but empty counts as missing, so the next source is tried; the account
  // name is the last.
  for (const char16_t* variable : {u"USER", u"LOGNAME"}) {
    if (WideString value = EnvironmentValue(variable).value_or(WideString()); !value.empty())
      return value;
  }
  return HostNameToWide(AccountName());
}

using Derivation = std::function<WideString()>;

const std::map<WideString, Derivation>& Derivations() {
  // The table is built once but holds functions, not values, so each lookup derives its value anew
  // and follows later changes of its sources.
  static const std::map<WideString, Derivation> table = {
      {u"USERPROFILE", [] { return WindowsPathOf(HomeFolder()); }},
      {u"USERNAME", UserName},
      {u"APPDATA", [] { return WindowsPathOf(ConfigFolder()); }},
      {u"LOCALAPPDATA", [] { return WindowsPathOf(DataFolder()); }},
      {u"ALLUSERSPROFILE", [] { return WindowsPathOf(CommonDataFolder()); }},
      {u"PROGRAMDATA", [] { return WindowsPathOf(CommonDataFolder()); }},
      {u"PROGRAMFILES", [] { return WindowsPathOf(ProgramsFolder()); }},
      {u"COMPUTERNAME", HostComputerName},
      // A local account's domain is its computer.
      {u"USERDOMAIN", HostComputerName},
  };
  return table;
}

}  // namespace

WideString DerivedEnvironmentVariable(const WideString& name) {
  // The keys are upper case, so the name must be raised before the search.
  const auto found = Derivations().find(AsciiUpper(name));
  return found == Derivations().end() ? WideString() : found->second();
}

WideString HostComputerName() {
  // The zero fill and the byte held back below keep the name terminated even when gethostname cuts
  // it.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return {};
  std::string name(host);
  // Without a dot, find gives npos and the whole name stays.
  name = name.substr(0, name.find('.'));
  // For example, "build-server-number-7.lan" becomes "BUILD-SERVER-NU".
  return AsciiUpper(HostNameToWide(name.substr(0, kComputerNameLength)));
}

}  // namespace platform::win
