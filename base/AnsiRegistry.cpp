// The registry key class over the platform's registry functions.
#include "base/AnsiRegistry.h"

#include "platform/win/Text.h"

namespace base {
namespace pw = platform::win;

namespace {

// An empty path counts as relative; testing empty() first also keeps front() from being called on
// an empty string.
bool IsRelative(const AnsiString& path) {
  return path.empty() || path.front() != '\\';
}

// Strips a single backslash, since the registry functions expect a subkey path without one:
// "\Software\X" becomes "Software\X".
AnsiString WithoutLeadingSlash(const AnsiString& path) {
  return IsRelative(path) ? path : path.substr(1);
}

// Types without a case here, such as REG_MULTI_SZ, become rdUnknown. TypeOf turns that into
// REG_NONE, so writing a value back with the kind that was read does not restore such a type.
TRegDataType KindOf(DWORD type) {
  switch (type) {
    case pw::REG_SZ:
      return rdString;
    case pw::REG_EXPAND_SZ:
      return rdExpandString;
    case pw::REG_DWORD:
      return rdInteger;
    case pw::REG_BINARY:
      return rdBinary;
    default:
      return rdUnknown;
  }
}

DWORD TypeOf(TRegDataType kind) {
  switch (kind) {
    case rdString:
      return pw::REG_SZ;
    case rdExpandString:
      return pw::REG_EXPAND_SZ;
    case rdInteger:
      return pw::REG_DWORD;
    case rdBinary:
      return pw::REG_BINARY;
    default:
      return pw::REG_NONE;
  }
}

// The format must contain "%s": otherwise find() returns npos and replace() throws
// std::out_of_range instead of the registry error.
[[noreturn]] void Raise(const char* format, const AnsiString& name) {
  std::string message = format;
  message.replace(message.find("%s"), 2, name);
  throw ERegistryException(std::string_view(message));
}

}  // namespace

TAnsiRegistry::~TAnsiRegistry() {
  CloseKey();
}

// Successes overwrite LastError too, so it describes the latest checked call, not the latest
// failure. Flushing and closing a key do not touch it.
bool TAnsiRegistry::Check(pw::LONG result) {
  LastError = result;
  return result == pw::ERROR_SUCCESS;
}

void TAnsiRegistry::CloseKey() {
  if (CurrentKey == 0) return;
  if (!LazyWrite) pw::RegFlushKey(CurrentKey);
  pw::RegCloseKey(CurrentKey);
  CurrentKey = 0;
  CurrentPath.clear();
}

void TAnsiRegistry::SetRootKey(HKEY root) {
  if (root == RootKey) return;
  // With CloseRootKey set, this object owns the old root handle. Clearing the flag keeps the new
  // root from being closed unless the flag is set again.
  if (CloseRootKey) {
    pw::RegCloseKey(RootKey);
    CloseRootKey = false;
  }
  RootKey = root;
  CloseKey();
}

// Takes over key, which CloseKey closes later. The path must not refer to CurrentPath itself,
// because CloseKey clears that before the copy.
void TAnsiRegistry::ChangeKey(HKEY key, const AnsiString& path) {
  CloseKey();
  CurrentKey = key;
  CurrentPath = path;
}

HKEY TAnsiRegistry::BaseKey(bool relative) const {
  return CurrentKey == 0 || !relative ? RootKey : CurrentKey;
}

HKEY TAnsiRegistry::GetKey(const AnsiString& path) {
  HKEY key = 0;
  Check(pw::RegOpenKeyExA(BaseKey(IsRelative(path)), WithoutLeadingSlash(path), 0, Access, &key));
  return key;
}

bool TAnsiRegistry::OpenKey(const AnsiString& path, bool create) {
  const bool relative = IsRelative(path);
  AnsiString subPath = WithoutLeadingSlash(path);
  HKEY key = 0;
  // An empty path names no key to create, so it is opened even when create is set.
  const bool opened = create && !subPath.empty()
                          ? Check(pw::RegCreateKeyExA(BaseKey(relative), subPath,
                                                      pw::REG_OPTION_NON_VOLATILE, Access, &key))
                          : Check(pw::RegOpenKeyExA(BaseKey(relative), subPath, 0, Access, &key));
  if (!opened) return false;
  // With "Software\A" open, "B" gives "Software\A\B". Without an open key the path stands alone,
  // because BaseKey started from RootKey.
  if (CurrentKey != 0 && relative) subPath = CurrentPath + "\\" + subPath;
  // The old key may have been the base of the open above, so it is closed only now; after a failed
  // open it stays current.
  ChangeKey(key, subPath);
  return true;
}

// Works depth first, because RegDeleteKeyA refuses a key that still has subkeys. Each level makes
// its own key current for a while, so that the child names, which are relative, resolve below it.
bool TAnsiRegistry::DeleteKey(const AnsiString& path) {
  const bool relative = IsRelative(path);
  const HKEY oldKey = CurrentKey;
  const HKEY doomed = GetKey(path);
  if (doomed != 0) {
    CurrentKey = doomed;
    TRegKeyInfo info;
    if (GetKeyInfo(info)) {
      // Counts down because deleting a subkey shifts the indexes after it; counting up would skip
      // names.
      for (int i = info.NumSubKeys - 1; i >= 0; --i) {
        std::string name;
        if (Check(pw::RegEnumKeyExA(doomed, DWORD(i), name))) DeleteKey(name);
      }
    }
    // Must come before the final delete, where BaseKey resolves a relative path from CurrentKey.
    CurrentKey = oldKey;
    pw::RegCloseKey(doomed);
  }
  // This result alone is returned. A child that could not be deleted shows up here, as the key
  // then still has a subkey.
  return Check(pw::RegDeleteKeyA(BaseKey(relative), WithoutLeadingSlash(path)));
}

bool TAnsiRegistry::DeleteValue(const AnsiString& name) {
  return Check(pw::RegDeleteValueA(CurrentKey, name));
}

bool TAnsiRegistry::GetKeyInfo(TRegKeyInfo& info) {
  info = TRegKeyInfo{};
  DWORD subKeys = 0, maxSubKeyLength = 0, values = 0, maxValueName = 0, maxData = 0;
  if (!Check(pw::RegQueryInfoKeyA(CurrentKey, &subKeys, &maxSubKeyLength, &values, &maxValueName,
                                  &maxData, &info.FileTime))) {
    return false;
  }
  // The system code page is single-byte here, so name lengths are never doubled.
  info.NumSubKeys = int(subKeys);
  info.MaxSubKeyLen = int(maxSubKeyLength);
  info.NumValues = int(values);
  info.MaxValueLen = int(maxValueName);
  info.MaxDataLen = int(maxData);
  return true;
}

bool TAnsiRegistry::GetDataInfo(const AnsiString& name, TRegDataInfo& info) {
  info = TRegDataInfo{};
  DWORD type = pw::REG_NONE, size = 0;
  // Passing no data buffer asks for the type and size alone.
  const bool found = Check(pw::RegQueryValueExA(CurrentKey, name, &type, nullptr, &size));
  info.RegData = KindOf(type);
  info.DataSize = int(size);
  return found;
}

int TAnsiRegistry::GetDataSize(const AnsiString& name) {
  TRegDataInfo info;
  return GetDataInfo(name, info) ? info.DataSize : -1;
}

bool TAnsiRegistry::ValueExists(const AnsiString& name) {
  TRegDataInfo info;
  return GetDataInfo(name, info);
}

AnsiString TAnsiRegistry::ReadString(const AnsiString& name) {
  const int size = GetDataSize(name);
  // Covers a missing value (-1) and one without data (0); the latter gives an empty string
  // whatever its type.
  if (size <= 0) return {};
  AnsiString text(size_t(size), '\0');
  TRegDataType kind = rdUnknown;
  GetData(name, text.data(), size, kind);
  if (kind != rdString && kind != rdExpandString) Raise("Invalid data type for '%s'", name);
  // "hello" is stored as 6 bytes and cut back to 5 here. Data without a zero byte is kept whole,
  // since find() then returns npos.
  return text.substr(0, text.find('\0'));
}

void TAnsiRegistry::WriteString(const AnsiString& name, const AnsiString& value) {
  PutData(name, value.c_str(), int(value.size() + 1), rdString);
}

int TAnsiRegistry::GetData(const AnsiString& name, void* buffer, int size, TRegDataType& kind) {
  DWORD type = pw::REG_NONE;
  DWORD length = DWORD(size);
  // length goes in as the buffer size and comes back as the data size. A buffer that is too small
  // raises, and kind is then left unchanged.
  if (!Check(
          pw::RegQueryValueExA(CurrentKey, name, &type, static_cast<pw::BYTE*>(buffer), &length))) {
    Raise("Failed to get data for '%s'", name);
  }
  kind = KindOf(type);
  return int(length);
}

void TAnsiRegistry::PutData(const AnsiString& name, const void* buffer, int size,
                            TRegDataType kind) {
  if (!Check(pw::RegSetValueExA(CurrentKey, name, TypeOf(kind),
                                static_cast<const pw::BYTE*>(buffer), DWORD(size)))) {
    Raise("Failed to set data for '%s'", name);
  }
}

void TAnsiRegistry::GetKeyNames(std::vector<AnsiString>& names) {
  names.clear();
  TRegKeyInfo info;
  // A key that cannot be queried gives an empty list, just like one without subkeys; LastError
  // tells the two apart.
  if (!GetKeyInfo(info)) return;
  std::string name;
  for (int i = 0; i < info.NumSubKeys; ++i) {
    if (Check(pw::RegEnumKeyExA(CurrentKey, DWORD(i), name))) names.push_back(name);
  }
}

void TAnsiRegistry::GetValueNames(std::vector<AnsiString>& names) {
  names.clear();
  TRegKeyInfo info;
  if (!GetKeyInfo(info)) return;
  std::string name;
  for (int i = 0; i < info.NumValues; ++i) {
    // An index that cannot be read is skipped, so the list can be shorter than NumValues.
    if (Check(pw::RegEnumValueA(CurrentKey, DWORD(i), name))) names.push_back(name);
  }
}

}  // namespace base
