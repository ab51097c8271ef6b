// The network share functions: listings from the drive table; shares of this computer are
// added, changed and deleted as Samba's user shares where its tools are installed.
#include "platform/win/NetworkShares.h"

#include "platform/win/ComputerName.h"
#include "platform/win/Errors.h"
#include "platform/win/HostPath.h"
#include "platform/win/Locale.h"
#include "platform/win/Process.h"
#include "platform/win/Text.h"

namespace platform::win {

namespace {

constexpr DWORD kErrorInvalidLevel = 124;
constexpr DWORD kErrorTimeout = 1460;
// Samba's tool for user shares, found on PATH and run without a shell.
constexpr std::u16string_view kSambaTool = u"net";
// The tool only writes a small file; a tool that hangs is not waited for longer.
constexpr DWORD kSambaToolWaitMs = 30000;
// Share permissions are not carried over: a user share is readable by everyone, as a new
// share is by default.
constexpr std::u16string_view kUserShareAcl = u"Everyone:R";

WideString ServerWithoutPrefix(std::u16string_view server) {
  while (server.starts_with(u'\\')) server.remove_prefix(1);
  return WideString(server);
}

bool IsThisComputer(const WideString* serverName) {
  return !serverName || CharUpperW(ServerWithoutPrefix(*serverName)) ==
                            CharUpperW(ServerWithoutPrefix(GetComputerNameW()));
}

// Runs "net usershare ..." and waits for it: 0 when it succeeded, 5 when it refused.
DWORD RunUserShareTool(const std::vector<WideString>& arguments) {
  ProcessHandle tool = StartProcess(kSambaTool, arguments);
  if (!tool.IsValid()) return GetLastError();
  if (WaitForSingleObject(tool, kSambaToolWaitMs) != WAIT_OBJECT_0) {
    AskProcessToEnd(tool);
    return kErrorTimeout;
  }
  DWORD exitCode = 0;
  if (!GetExitCodeProcess(tool, exitCode)) return GetLastError();
  return exitCode == 0 ? 0 : DWORD(ERROR_ACCESS_DENIED);
}

// Adds the share, or replaces the one of that name: the user shares have no separate update.
DWORD AddOrReplaceUserShare(const WideString* serverName, const SHARE_INFO_502& share) {
  if (!IsThisComputer(serverName) || !ProgramExists(kSambaTool)) return ERROR_CALL_NOT_IMPLEMENTED;
  const std::optional<HostPath> folder = ToHostPath(share.path);
  if (!folder) return GetLastError();
  return RunUserShareTool({u"usershare", u"add", share.netname, Utf8ToWide(folder->path),
                           share.remark, WideString(kUserShareAcl), u"guest_ok=n"});
}

}  // namespace

DWORD NetShareEnum(const WideString* serverName, DWORD level, std::vector<SHARE_INFO_502>& shares) {
  shares.clear();
  if (level != 502) return kErrorInvalidLevel;
  const WideString server =
      CharUpperW(serverName ? ServerWithoutPrefix(*serverName) : GetComputerNameW());
  bool serverKnown = serverName == nullptr;
  for (const auto& mapping : DriveTable()) {
    if (IsDriveName(mapping.name)) continue;
    const WideString name = ServerWithoutPrefix(mapping.name);  // "server\share"
    const size_t separator = name.find(u'\\');
    if (separator == WideString::npos || CharUpperW(name.substr(0, separator)) != server) continue;
    serverKnown = true;
    SHARE_INFO_502 share;
    share.netname = name.substr(separator + 1);
    share.type = STYPE_DISKTREE;
    share.path = DrivePathOf(mapping.hostRoot);
    shares.push_back(std::move(share));
  }
  return serverKnown ? 0 : DWORD(ERROR_BAD_NETPATH);
}

DWORD NetShareAdd(const WideString* serverName, DWORD level, const SHARE_INFO_502& share, DWORD*) {
  if (level != 502) return kErrorInvalidLevel;
  return AddOrReplaceUserShare(serverName, share);
}

DWORD NetShareSetInfo(const WideString* serverName, std::u16string_view shareName, DWORD level,
                      const SHARE_INFO_502& share, DWORD*) {
  if (level != 502) return kErrorInvalidLevel;
  SHARE_INFO_502 named = share;
  named.netname = WideString(shareName);
  return AddOrReplaceUserShare(serverName, named);
}

DWORD NetShareDel(const WideString* serverName, std::u16string_view shareName) {
  if (!IsThisComputer(serverName) || !ProgramExists(kSambaTool)) return ERROR_CALL_NOT_IMPLEMENTED;
  return RunUserShareTool({u"usershare", u"delete", WideString(shareName)});
}

}  // namespace platform::win
