// The network share functions: listings from the drive table, no share service to change it.
#include "platform/win/NetworkShares.h"

#include "platform/win/ComputerName.h"
#include "platform/win/Errors.h"
#include "platform/win/HostPath.h"
#include "platform/win/Locale.h"

namespace platform::win {

namespace {

constexpr DWORD kErrorInvalidLevel = 124;

WideString ServerWithoutPrefix(std::u16string_view server) {
  while (server.starts_with(u'\\')) server.remove_prefix(1);
  return WideString(server);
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

DWORD NetShareAdd(const WideString*, DWORD, const SHARE_INFO_502&, DWORD*) {
  return ERROR_CALL_NOT_IMPLEMENTED;
}

DWORD NetShareSetInfo(const WideString*, std::u16string_view, DWORD, const SHARE_INFO_502&,
                      DWORD*) {
  return ERROR_CALL_NOT_IMPLEMENTED;
}

DWORD NetShareDel(const WideString*, std::u16string_view) {
  return ERROR_CALL_NOT_IMPLEMENTED;
}

}  // namespace platform::win
