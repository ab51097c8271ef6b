// The network share functions: there is no share service to ask.
#include "platform/win/NetworkShares.h"

#include "platform/win/Errors.h"

namespace platform::win {

DWORD NetShareAdd(const WideString*, DWORD, const SHARE_INFO_502&, DWORD*) {
  return ERROR_CALL_NOT_IMPLEMENTED;
}

DWORD NetShareEnum(const WideString*, DWORD, std::vector<SHARE_INFO_502>& shares) {
  shares.clear();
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
