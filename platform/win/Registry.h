// The Windows registry functions (byte-string variants) over one file per
// hive, shared by every process of the user or the machine.
//
// Where the hives live:
//   HKEY_CURRENT_USER   $XDG_CONFIG_HOME/pendrelsync/user.reg ($HOME/.config when unset)
//   HKEY_LOCAL_MACHINE  <machine folder>/machine.reg
//   HKEY_USERS          <machine folder>/users.reg
// The machine folder is $PENDRELSYNC_MACHINE_REGISTRY, else /etc/pendrelsync.
// A missing file is an empty hive; folders and file appear on the first write.
// Hive files are created with mode 0600 and keep their owner, group, mode and
// ACL when rewritten. The text format is described in RegistryHive.h.
//
// Every change reads the file, changes it and replaces it atomically under an
// exclusive lock on "<hive file>.lock", so that changes of several processes
// never get lost and a crash leaves either the old or the new file. Reads
// take no lock; they see the last complete version.
//
// The key "Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders"
// of HKEY_CURRENT_USER is answered by the system: its string values "AppData"
// (the XDG config folder) and "Personal" (the XDG documents folder) can be
// read but not changed. They are host paths.
//
// Key and value names compare without regard to case (Windows-1252). Subkeys
// enumerate in name order, values in the order they were created. Each
// function returns its error code; a failure is also left as the thread's
// last error, success leaves the last error alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win/Errors.h"
#include "platform/win/RegistryHive.h"
#include "platform/win/Types.h"

namespace platform::win {

using LONG = std::int32_t;
using HKEY = std::uintptr_t;
using REGSAM = DWORD;

constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002;
constexpr HKEY HKEY_USERS = 0x80000003;

enum : REGSAM {
  KEY_QUERY_VALUE = 0x0001,
  KEY_SET_VALUE = 0x0002,
  KEY_CREATE_SUB_KEY = 0x0004,
  KEY_ENUMERATE_SUB_KEYS = 0x0008,
  KEY_NOTIFY = 0x0010,
  KEY_READ = 0x20019,
  KEY_WRITE = 0x20006,
  KEY_ALL_ACCESS = 0xF003F,
};

enum : DWORD {
  REG_OPTION_NON_VOLATILE = 0,
  REG_CREATED_NEW_KEY = 1,
  REG_OPENED_EXISTING_KEY = 2,
};

// The host file that holds a hive; empty for a root this system does not keep.
std::string RegistryHiveFile(HKEY root);

// Opens the key `subKey` below `key` (a root or an open key; an empty subKey
// opens the same key again). 2 when it does not exist.
LONG RegOpenKeyExA(HKEY key, std::string_view subKey, DWORD options, REGSAM access, HKEY* result);
// Opens the key, creating it and its missing parents first; 87 for a key
// deeper than kMaxKeyDepth levels below the hive.
LONG RegCreateKeyExA(HKEY key, std::string_view subKey, DWORD options, REGSAM access, HKEY* result,
                     DWORD* disposition = nullptr);
LONG RegCloseKey(HKEY key);
// Deletes a key that has no subkeys (5 when it has some); an empty subKey
// deletes `key` itself.
LONG RegDeleteKeyA(HKEY key, std::string_view subKey);
LONG RegDeleteValueA(HKEY key, std::string_view name);

// The name of subkey or value number `index`; ERROR_NO_MORE_ITEMS past the last.
LONG RegEnumKeyExA(HKEY key, DWORD index, std::string& name);
LONG RegEnumValueA(HKEY key, DWORD index, std::string& name, DWORD* type = nullptr);

// Counts and longest lengths of a key's subkeys and values; the last write
// time is that of the hive file. Any output may be null.
LONG RegQueryInfoKeyA(HKEY key, DWORD* subKeys, DWORD* maxSubKeyLength, DWORD* values,
                      DWORD* maxValueNameLength, DWORD* maxValueLength, FILETIME* lastWriteTime);

// A value's type and data. With `data` null only type and size are given;
// a buffer smaller than the data gives ERROR_MORE_DATA and the needed size.
LONG RegQueryValueExA(HKEY key, std::string_view name, DWORD* type, BYTE* data, DWORD* size);
LONG RegSetValueExA(HKEY key, std::string_view name, DWORD type, const BYTE* data, DWORD size);

// Changes are on disk when each function returns; flushing has nothing to do.
LONG RegFlushKey(HKEY key);

}  // namespace platform::win
