// The network share functions (NetShareAdd, NetShareEnum, ...). This system has
// no share service, so each answers that the function is not available.
#pragma once

#include <string_view>
#include <vector>

#include "platform/win/Types.h"

namespace platform::win {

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

// This system has no share service: each answers 120 (the function is not
// available), as when the network library is missing.
DWORD NetShareAdd(const WideString* serverName, DWORD level, const SHARE_INFO_502& share,
                  DWORD* parameterError);
DWORD NetShareEnum(const WideString* serverName, DWORD level, std::vector<SHARE_INFO_502>& shares);
DWORD NetShareSetInfo(const WideString* serverName, std::u16string_view shareName, DWORD level,
                      const SHARE_INFO_502& share, DWORD* parameterError);
DWORD NetShareDel(const WideString* serverName, std::u16string_view shareName);

}  // namespace platform::win
