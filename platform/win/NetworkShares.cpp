// The network share functions: listings from the drive table and, for this computer, Samba's
// user shares; shares of this computer are added, changed and deleted as user shares where
// Samba's tools are installed.
#include "platform/win/NetworkShares.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "platform/win/ComputerName.h"
#include "platform/win/Errors.h"
#include "platform/win/FileDescriptor.h"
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
// share is by default. Everyone is named by its well-known SID, which Samba's tool takes
// without asking a running Samba server to look a name up.
constexpr std::u16string_view kUserShareAcl = u"S-1-1-0:R";
// The tool's listing of the user shares is read up to this size; a longer one is not taken.
constexpr size_t kMaxUserShareListing = 1 << 20;

WideString ServerWithoutPrefix(std::u16string_view server) {
  while (server.starts_with(u'\\')) server.remove_prefix(1);
  return WideString(server);
}

bool IsThisComputer(const WideString* serverName) {
  return !serverName || CharUpperW(ServerWithoutPrefix(*serverName)) ==
                            CharUpperW(ServerWithoutPrefix(GetComputerNameW()));
}

// Runs "net usershare ..." and waits for it: 0 when it succeeded, 5 when it refused.
DWORD RunUserShareTool(const std::vector<WideString>& arguments, const StartOptions& options = {}) {
  ProcessHandle tool = StartProcess(kSambaTool, arguments, options);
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

// The user shares in the tool's listing: "[name]" lines, each followed by its "path=" and
// "comment=" lines.
std::vector<SHARE_INFO_502> ParseUserShareListing(std::string_view listing) {
  std::vector<SHARE_INFO_502> shares;
  while (!listing.empty()) {
    const size_t end = listing.find('\n');
    const std::string_view line = listing.substr(0, end);
    listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      SHARE_INFO_502& share = shares.emplace_back();
      share.netname = Utf8ToWide(line.substr(1, line.size() - 2));
      share.type = STYPE_DISKTREE;
    } else if (shares.empty()) {
      continue;
    } else if (line.starts_with("path=")) {
      shares.back().path = DrivePathOf(line.substr(5));
    } else if (line.starts_with("comment=")) {
      shares.back().remark = Utf8ToWide(line.substr(8));
    }
  }
  std::erase_if(shares, [](const SHARE_INFO_502& share) { return share.path.empty(); });
  return shares;
}

// This computer's user shares: none where Samba's tools are missing or user sharing is not set
// up (the tool then refuses); 1460 when the tool did not end in time, 234 when its listing is
// too long to be taken whole.
DWORD ListUserShares(std::vector<SHARE_INFO_502>& shares) {
  shares.clear();
  if (!ProgramExists(kSambaTool)) return 0;
  const UniqueFd output(::memfd_create("usershares", MFD_CLOEXEC));
  if (!output.IsOpen()) return SetLastErrorFromErrno();
  StartOptions options;
  options.outputFd = output.Get();
  const DWORD status = RunUserShareTool({u"usershare", u"info"}, options);
  if (status == kErrorTimeout) return status;
  if (status != 0) return 0;
  std::string listing(kMaxUserShareListing + 1, '\0');
  size_t got = 0;
  if (SeekFile(output.Get(), 0, 0) != 0 ||
      !ReadUpTo(output.Get(), listing.data(), listing.size(), got))
    return GetLastError();
  if (got > kMaxUserShareListing) return ERROR_MORE_DATA;
  listing.resize(got);
  shares = ParseUserShareListing(listing);
  return 0;
}

bool IsListed(const std::vector<SHARE_INFO_502>& shares, const WideString& name) {
  const WideString upper = CharUpperW(name);
  return std::ranges::any_of(
      shares, [&](const SHARE_INFO_502& share) { return CharUpperW(share.netname) == upper; });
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
  if (!IsThisComputer(serverName)) return serverKnown ? 0 : DWORD(ERROR_BAD_NETPATH);
  std::vector<SHARE_INFO_502> userShares;
  if (const DWORD status = ListUserShares(userShares); status != 0) {
    shares.clear();
    return status;
  }
  for (SHARE_INFO_502& share : userShares)
    if (!IsListed(shares, share.netname)) shares.push_back(std::move(share));
  return 0;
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
