// The network share functions (NetShareAdd, NetShareEnum, ...) over the drive
// table: its "\\server\share" entries are the shares there are.
#pragma once

#include <string_view>
#include <vector>

#include "platform/win/Types.h"

namespace platform::win {

inline constexpr DWORD STYPE_DISKTREE = 0;

// One share at level 502.
struct SHARE_INFO_502 {
  WideString netname;
  DWORD type = 0;
  WideString remark;
  DWORD permissions = 0;
  DWORD maxUses = 0;
  DWORD currentUses = 0;
  WideString path;
  WideString password;
  std::vector<BYTE> securityDescriptor;
};

// The drive table's shares of a server ("\\name" or "name"; none for this
// computer, whose name GetComputerNameW gives): disk shares (type 0) whose
// path is the local drive path of their folder, with no remark, limits or
// security descriptor. This computer's also include Samba's user shares
// ("net usershare info", with their remark) that the table does not name.
// 0 on success, even with no share; 53 for another server the table names no
// share of; 124 for a level other than 502; 1460 or 234 when the user shares
// could not be listed whole (the tool did not end in time, or its listing
// was too long).
DWORD NetShareEnum(const WideString* serverName, DWORD level, std::vector<SHARE_INFO_502>& shares);

// Shares of this computer are added, changed (replaced under their name) and deleted as
// Samba's user shares ("net usershare", run without a shell, waited for at most 30 s), readable
// by everyone and not by guests: 0 when the tool succeeded, 5 when it refused (the user may
// not make user shares), 1460 when it did not end in time, 124 for a level other than 502.
// Without Samba's tools, and for another computer, each answers 120 (the function is not
// available), as when the network library is missing.
DWORD NetShareAdd(const WideString* serverName, DWORD level, const SHARE_INFO_502& share,
                  DWORD* parameterError);
DWORD NetShareSetInfo(const WideString* serverName, std::u16string_view shareName, DWORD level,
                      const SHARE_INFO_502& share, DWORD* parameterError);
DWORD NetShareDel(const WideString* serverName, std::u16string_view shareName);

}  // namespace platform::win
