// TAnsiRegistry: one open registry key at a time below a chosen root, with
// byte-string names and values, remembering the result of its last call.
#pragma once

#include <string>
#include <vector>

#include "platform/win/Exception.h"
#include "platform/win/Registry.h"

namespace base {

using platform::win::AnsiString;
using platform::win::DWORD;
using platform::win::HKEY;

// A registry operation that had to fail loudly ("Failed to set data for 'x'").
class ERegistryException : public platform::win::Exception {
 public:
  using Exception::Exception;
};

// The kind of a value as the class reports it.
enum TRegDataType { rdUnknown = 0, rdString = 1, rdExpandString = 2, rdInteger = 3, rdBinary = 4 };

struct TRegKeyInfo {
  int NumSubKeys = 0;
  int MaxSubKeyLen = 0;
  int NumValues = 0;
  int MaxValueLen = 0;
  int MaxDataLen = 0;
  platform::win::FILETIME FileTime;
};

struct TRegDataInfo {
  TRegDataType RegData = rdUnknown;
  int DataSize = 0;
};

class TAnsiRegistry {
 public:
  TAnsiRegistry() = default;
  ~TAnsiRegistry();
  TAnsiRegistry(const TAnsiRegistry&) = delete;
  TAnsiRegistry& operator=(const TAnsiRegistry&) = delete;

  void CloseKey();
  void SetRootKey(HKEY root);
  // A path that begins with "\" lies below RootKey; any other below the open
  // key, or below RootKey when none is open.
  bool OpenKey(const AnsiString& path, bool create);
  // Deletes the key with all its subkeys; the key open before stays open.
  bool DeleteKey(const AnsiString& path);
  bool DeleteValue(const AnsiString& name);
  bool GetKeyInfo(TRegKeyInfo& info);
  bool GetDataInfo(const AnsiString& name, TRegDataInfo& info);
  // The size of a value's data, or -1 when it cannot be queried.
  int GetDataSize(const AnsiString& name);
  bool ValueExists(const AnsiString& name);
  // Empty for a missing value; raises for a value that is not a string.
  AnsiString ReadString(const AnsiString& name);
  void WriteString(const AnsiString& name, const AnsiString& value);
  // Reads at most `size` bytes of a value into `buffer`; returns the size.
  int GetData(const AnsiString& name, void* buffer, int size, TRegDataType& kind);
  void PutData(const AnsiString& name, const void* buffer, int size, TRegDataType kind);
  // The names of the open key's subkeys and values.
  void GetKeyNames(std::vector<AnsiString>& names);
  void GetValueNames(std::vector<AnsiString>& names);

  HKEY CurrentKey = 0;
  HKEY RootKey = platform::win::HKEY_CURRENT_USER;
  bool LazyWrite = true;
  AnsiString CurrentPath;
  bool CloseRootKey = false;
  DWORD Access = platform::win::KEY_ALL_ACCESS;
  int LastError = 0;

 private:
  // Records a call's result; true when it succeeded.
  bool Check(platform::win::LONG result);
  void ChangeKey(HKEY key, const AnsiString& path);
  // The key a relative or absolute path starts from.
  HKEY BaseKey(bool relative) const;
  // Opens a path without making it current; 0 when it cannot be opened.
  HKEY GetKey(const AnsiString& path);
};

}  // namespace base
