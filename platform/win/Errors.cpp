// Last error per thread, errno mapping and message texts.
#include "platform/win/Errors.h"

#include <cerrno>
#include <unordered_map>

namespace platform::win {
namespace {

// Each thread has its own copy that starts at ERROR_SUCCESS, so no lock is needed and a failure in
// one thread is not seen in another.
thread_local DWORD tLastError = ERROR_SUCCESS;

// Built on the first call, which C++ makes thread-safe, and not changed afterwards. Being local to
// the function, it is also ready for callers that run during static initialisation. A number added
// to the enum has no text until it gets a row here.
const std::unordered_map<DWORD, const char*>& MessageTable() {
  static const std::unordered_map<DWORD, const char*> table = {
      {ERROR_SUCCESS, "The operation completed successfully."},
      {ERROR_INVALID_FUNCTION, "Incorrect function."},
      {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
      {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
      {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
      {ERROR_ACCESS_DENIED, "Access is denied."},
      {ERROR_INVALID_HANDLE, "The handle is invalid."},
      {ERROR_NOT_ENOUGH_MEMORY, "Not enough storage is available to process this command."},
      {ERROR_INVALID_DATA, "The data is invalid."},
      {ERROR_NOT_SAME_DEVICE, "The system cannot move the file to a different disk drive."},
      {ERROR_NO_MORE_FILES, "There are no more files."},
      {ERROR_WRITE_PROTECT, "The media is write protected."},
      {ERROR_NOT_READY, "The device is not ready."},
      {ERROR_SHARING_VIOLATION,
       "The process cannot access the file because it is being used by another process."},
      {ERROR_LOCK_VIOLATION,
       "The process cannot access the file because another process has locked a portion of "
       "the file."},
      {ERROR_HANDLE_EOF, "Reached the end of the file."},
      {ERROR_HANDLE_DISK_FULL, "The disk is full."},
      {ERROR_NOT_SUPPORTED, "The request is not supported."},
      {ERROR_BAD_NETPATH, "The network path was not found."},
      {ERROR_FILE_EXISTS, "The file exists."},
      {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
      {ERROR_DISK_FULL, "There is not enough space on the disk."},
      {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
      {ERROR_NEGATIVE_SEEK,
       "An attempt was made to move the file pointer before the beginning of the file."},
      {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
      {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
      {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
      {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
      {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
      {ERROR_MORE_DATA, "More data is available."},
      {ERROR_NO_MORE_ITEMS, "No more data is available."},
      {ERROR_DIRECTORY, "The directory name is invalid."},
      {ERROR_STOPPED_ON_SYMLINK,
       "The operation stopped after reaching a symbolic link, which is not followed."},
      {ERROR_REGISTRY_CORRUPT,
       "The structure of one of the files containing registry data is corrupted, or the "
       "system's memory image of the file is corrupted, or the file could not be recovered "
       "because the alternate copy or log was absent or corrupted."},
      {ERROR_KEY_DELETED,
       "Illegal operation attempted on a registry key that has been marked for deletion."},
      {ERROR_IO_DEVICE, "The request could not be performed because of an I/O device error."},
      {ERROR_CONNECTION_UNAVAIL,
       "The device is not currently connected but it is a remembered connection."},
      {ERROR_CONNECTION_REFUSED, "The remote computer refused the network connection."},
      {ERROR_INVALID_OWNER, "This security ID may not be assigned as the owner of this object."},
      {ERROR_INVALID_PRIMARY_GROUP,
       "This security ID may not be assigned as the primary group of an object."},
      {ERROR_PRIVILEGE_NOT_HELD, "A required privilege is not held by the client."},
      {ERROR_LOGON_FAILURE, "The user name or password is incorrect."},
      {ERROR_NONE_MAPPED, "No mapping between account names and security IDs was done."},
      {ERROR_INVALID_ACL, "The access control list (ACL) structure is invalid."},
      {ERROR_INVALID_SID, "The security ID structure is invalid."},
      {ERROR_INVALID_SECURITY_DESCR, "The security descriptor structure is invalid."},
      {ERROR_UNSUPPORTED_TYPE, "Data of this type is not supported."},
      {ERROR_CANT_RESOLVE_FILENAME, "The name of the file cannot be resolved by the system."},
      {ERROR_NOT_A_REPARSE_POINT, "The file or directory is not a reparse point."},
  };
  return table;
}

}  // namespace

DWORD GetLastError() {
  return tLastError;
}

// The value stays until the next call in the same thread. Nothing here resets it on success, so it
// has meaning only after a reported failure.
void SetLastError(DWORD code) {
  tLastError = code;
}

// Several errno values share one Windows number, so the mapping cannot be reversed. It only
// computes; the last error is left as it is.
DWORD ErrorFromErrno(int errnoValue) {
  switch (errnoValue) {
    case 0:
      return ERROR_SUCCESS;
    // Linux also reports ENOENT when a folder in the middle of the path is missing, so that case
    // gives 2 and not 3.
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    // Here a part of the path exists but is not a folder.
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    // Opening a folder for writing fails with EISDIR on Linux; it is reported like a missing
    // permission.
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    // The limit of the process and that of the whole system are not told apart.
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    // A rename across file systems ends here, so a caller can recognise 17 and copy instead.
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case EBUSY:
    // ETXTBSY means that a program file is being executed, which comes closest to a file in use by
    // another process.
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    // Non-blocking lock calls report a lock held elsewhere as EAGAIN. On Linux EWOULDBLOCK has the
    // same value, so a case of its own would not compile.
    case EAGAIN:
    case EDEADLK:
      return ERROR_LOCK_VIOLATION;
    // EOPNOTSUPP equals ENOTSUP on Linux and is covered by this case too.
    case ENOTSUP:
      return ERROR_NOT_SUPPORTED;
    // Gives 183, not ERROR_FILE_EXISTS (80), so callers that test for an existing file must
    // compare with 183.
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    // A full disk, a used-up quota and a file over the size limit all give 112;
    // ERROR_HANDLE_DISK_FULL (39) is not produced here.
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ERROR_DISK_FULL;
    case ENOSYS:
      return ERROR_CALL_NOT_IMPLEMENTED;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EIO:
      return ERROR_IO_DEVICE;
    // A missing device and an empty drive look the same to the caller.
    case ENODEV:
    case ENXIO:
    case ENOMEDIUM:
      return ERROR_NOT_READY;
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
      return ERROR_BAD_NETPATH;
    case ECONNREFUSED:
      return ERROR_CONNECTION_REFUSED;
    // Too many symbolic links, usually a loop, so the name leads to no file.
    case ELOOP:
      return ERROR_CANT_RESOLVE_FILENAME;
    // An errno without a case still gives a nonzero number, so a failure is never taken for
    // success.
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

DWORD SetLastErrorFromErrno(int errnoValue) {
  const DWORD code = ErrorFromErrno(errnoValue);
  SetLastError(code);
  return code;
}

// errno is read before anything else runs. Call this directly after the failed function, since any
// library call in between may overwrite errno.
DWORD SetLastErrorFromErrno() {
  return SetLastErrorFromErrno(errno);
}

// Lets a function set the error and leave in one statement, as in "return
// FailWith(ERROR_INVALID_PARAMETER);".
bool FailWith(DWORD code) {
  SetLastError(code);
  return false;
}

std::string SystemErrorText(DWORD code) {
  const auto& table = MessageTable();
  const auto found = table.find(code);
  // An unknown number gives an empty text and leaves the last error alone, so the caller can
  // choose its own wording.
  return found == table.end() ? std::string() : std::string(found->second);
}

}  // namespace platform::win
