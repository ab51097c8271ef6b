// Windows error numbers: the thread's last error, the errno mapping and the
// English message texts.
#pragma once

#include <string>

#include "platform/win/Types.h"

namespace platform::win {

enum : DWORD {
  ERROR_SUCCESS = 0,
  ERROR_INVALID_FUNCTION = 1,
  ERROR_FILE_NOT_FOUND = 2,
  ERROR_PATH_NOT_FOUND = 3,
  ERROR_TOO_MANY_OPEN_FILES = 4,
  ERROR_ACCESS_DENIED = 5,
  ERROR_INVALID_HANDLE = 6,
  ERROR_NOT_ENOUGH_MEMORY = 8,
  ERROR_INVALID_DATA = 13,
  ERROR_NOT_SAME_DEVICE = 17,
  ERROR_NO_MORE_FILES = 18,
  ERROR_WRITE_PROTECT = 19,
  ERROR_NOT_READY = 21,
  ERROR_SHARING_VIOLATION = 32,
  ERROR_LOCK_VIOLATION = 33,
  ERROR_HANDLE_EOF = 38,
  ERROR_HANDLE_DISK_FULL = 39,
  ERROR_NOT_SUPPORTED = 50,
  ERROR_BAD_NETPATH = 53,
  ERROR_FILE_EXISTS = 80,
  ERROR_INVALID_PARAMETER = 87,
  ERROR_DISK_FULL = 112,
  ERROR_CALL_NOT_IMPLEMENTED = 120,
  ERROR_NEGATIVE_SEEK = 131,
  ERROR_INSUFFICIENT_BUFFER = 122,
  ERROR_INVALID_NAME = 123,
  ERROR_DIR_NOT_EMPTY = 145,
  ERROR_ALREADY_EXISTS = 183,
  ERROR_FILENAME_EXCED_RANGE = 206,
  ERROR_MORE_DATA = 234,
  ERROR_NO_MORE_ITEMS = 259,
  ERROR_DIRECTORY = 267,
  ERROR_STOPPED_ON_SYMLINK = 681,
  ERROR_REGISTRY_CORRUPT = 1015,
  ERROR_KEY_DELETED = 1018,
  ERROR_IO_DEVICE = 1117,
  ERROR_CONNECTION_UNAVAIL = 1201,
  ERROR_CONNECTION_REFUSED = 1225,
  ERROR_INVALID_OWNER = 1307,
  ERROR_INVALID_PRIMARY_GROUP = 1308,
  ERROR_PRIVILEGE_NOT_HELD = 1314,
  ERROR_LOGON_FAILURE = 1326,
  ERROR_NONE_MAPPED = 1332,
  ERROR_INVALID_ACL = 1336,
  ERROR_INVALID_SID = 1337,
  ERROR_INVALID_SECURITY_DESCR = 1338,
  ERROR_UNSUPPORTED_TYPE = 1630,
  ERROR_CANT_RESOLVE_FILENAME = 1921,
  ERROR_NOT_A_REPARSE_POINT = 4390,
};

// The calling thread's last error, as the Windows functions leave it.
DWORD GetLastError();
void SetLastError(DWORD code);

// The Windows number for an errno value.
DWORD ErrorFromErrno(int errnoValue);
// Sets the last error from errno (or the given value) and returns it.
DWORD SetLastErrorFromErrno(int errnoValue);
DWORD SetLastErrorFromErrno();

// Sets the last error and returns false, for functions that answer false on failure.
bool FailWith(DWORD code);

// The English system text of an error number, without a trailing line break;
// empty for a number this system does not know.
std::string SystemErrorText(DWORD code);

// Keeps the thread's last error across a block that may change it.
class LastErrorGuard {
 public:
  LastErrorGuard() : saved_(GetLastError()) {}
  ~LastErrorGuard() { SetLastError(saved_); }
  LastErrorGuard(const LastErrorGuard&) = delete;
  LastErrorGuard& operator=(const LastErrorGuard&) = delete;

 private:
  DWORD saved_;
};

}  // namespace platform::win
