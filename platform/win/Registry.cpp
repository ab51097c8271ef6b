// Registry functions over the hive files: open keys, reads from the cached
// hive, changes through a locked rewrite.
#include "platform/win/Registry.h"

#include "platform/win/FileTime.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/win/AtomicFile.h"
#include "platform/win/CommandLine.h"
#include "platform/win/Errors.h"
#include "platform/win/Text.h"
#include "platform/win/XdgFolders.h"

namespace platform::win {
namespace {

using KeyPath = std::vector<std::string>;

const KeyPath& ShellFoldersPath() {
  static const KeyPath path =
      SplitKeyPath("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders");
  return path;
}

// What an open key stands for. It holds a path and no pointer into a hive, so each call looks the
// key up again in the current hive and can find that it was deleted meanwhile.
struct KeyHandle {
  HKEY root = 0;
  KeyPath path;
  REGSAM access = 0;
};

// The roots that have a hive file. HKEY_CLASSES_ROOT is not among them, so using it gives
// ERROR_INVALID_HANDLE.
bool IsKeptRoot(HKEY key) {
  return key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_USERS;
}

class HandleTable {
 public:
  // Gives a copy, so the caller can go on using it after the lock is released, even if another
  // thread closes the key. Roots need no entry: they resolve to an empty path with full access.
  std::optional<KeyHandle> Resolve(HKEY key) {
    if (IsKeptRoot(key)) return KeyHandle{key, {}, KEY_ALL_ACCESS};
    std::lock_guard guard(lock_);
    const auto found = open_.find(key);
    if (found == open_.end()) return std::nullopt;
    return found->second;
  }

  HKEY Add(KeyHandle handle) {
    std::lock_guard guard(lock_);
    // Numbers rise in steps of 4 (0x1000, 0x1004, ...) and closed ones are not handed out again,
    // so a stale handle does not come to mean a newer key.
    const HKEY key = next_;
    next_ += 4;
    open_.emplace(key, std::move(handle));
    return key;
  }

  bool Remove(HKEY key) {
    std::lock_guard guard(lock_);
    return open_.erase(key) == 1;
  }

 private:
  std::mutex lock_;
  std::map<HKEY, KeyHandle> open_;
  HKEY next_ = 0x1000;
};

HandleTable& Handles() {
  static HandleTable table;
  return table;
}

// Runs the body of a registry function: a failure becomes the thread's last
// error, success leaves the caller's last error as it was.
template <typename Body>
LONG Report(Body&& body) {
  // Helpers may set the last error along the way even when the whole call succeeds, so the
  // caller's value is kept to be put back.
  const DWORD saved = GetLastError();
  const DWORD code = body();
  SetLastError(code == ERROR_SUCCESS ? saved : code);
  return LONG(code);
}

// Every needed bit must be present. A handle opened with KEY_READ (0x20019) passes for
// KEY_QUERY_VALUE (0x0001) but not for KEY_SET_VALUE (0x0002); a need of 0 passes with any handle.
bool Allows(const KeyHandle& handle, REGSAM needed) {
  return (handle.access & needed) == needed;
}

KeyPath Below(const KeyPath& base, std::string_view subKey) {
  KeyPath path = base;
  for (auto& name : SplitKeyPath(subKey)) path.push_back(std::move(name));
  return path;
}

std::string MachineFolder() {
  const std::string configured =
      WideToUtf8(GetEnvironmentVariable(u"PENDRELSYNC_MACHINE_REGISTRY"));
  return configured.empty() ? "/etc/pendrelsync" : configured;
}

std::string UserFolder() {
  return XdgConfigHome() + "/pendrelsync";
}

bool MakeFolders(const std::string& folder, mode_t mode) {
  // Starts after the leading slash and makes one level per round; the round that finds no further
  // slash makes the full path. Levels that exist keep their mode.
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
      SetLastErrorFromErrno();
      return false;
    }
    if (slash == std::string::npos) return true;
  }
}

// Missing content gives an empty hive, while content that cannot be parsed gives none. The system
// values are added on each load, for reads and changes alike, so they are there even before the
// user has a hive file.
std::optional<RegistryHive> LoadHive(HKEY root, const std::optional<std::string>& content) {
  std::optional<RegistryHive> hive = content ? RegistryHive::Parse(*content) : RegistryHive();
  if (hive && root == HKEY_CURRENT_USER) {
    hive->AddSystemValues(ShellFoldersPath(),
                          {{"AppData", XdgConfigHome()}, {"Personal", XdgDocumentsFolder()}});
  }
  return hive;
}

// The hive as it is on disk now, or null with the error that kept it from being read.
std::shared_ptr<const RegistryHive> HiveForReading(HKEY root, DWORD& error) {
  static ReplacedFileCache<RegistryHive> cache;
  const auto parse = [root](const std::optional<std::string>& content) {
    auto hive = LoadHive(root, content);
    return hive ? std::make_shared<const RegistryHive>(std::move(*hive)) : nullptr;
  };
  DWORD readError = 0;
  auto hive = cache.Get(RegistryHiveFile(root), parse, &readError);
  // No hive and no read error means that the content was read but did not parse.
  error = hive ? ERROR_SUCCESS : readError ? readError : ERROR_REGISTRY_CORRUPT;
  return hive;
}

// Applies a change to the hive on disk under its lock.
template <typename Change>
DWORD ChangeHive(HKEY root, Change&& change) {
  const std::string file = RegistryHiveFile(root);
  const bool forUser = root == HKEY_CURRENT_USER;
  // The folder must exist before RewriteLocked can lock and replace the file in it. The user's
  // folder is private; the machine's can be entered by others, subject to the umask.
  if (!MakeFolders(forUser ? UserFolder() : MachineFolder(), forUser ? 0700 : 0755)) {
    return GetLastError();
  }
  return RewriteLocked(file, [&](std::optional<std::string>& content) -> DWORD {
    // Parsed from the content handed over under the lock and not from the read cache, so the
    // change builds on what other processes wrote last.
    auto hive = LoadHive(root, content);
    if (!hive) return ERROR_REGISTRY_CORRUPT;
    // A refused change returns before `content` is assigned, so whatever it already did to the
    // hive in memory is dropped.
    if (const DWORD code = change(*hive)) return code;
    content = hive->Serialize();
    return ERROR_SUCCESS;
  });
}

// Runs a read on the open key of `key`.
template <typename Read>
DWORD ReadKey(HKEY key, REGSAM needed, Read&& read) {
  // The checks run from cheap to costly: handle, access, then the hive. `hive` shares ownership of
  // the parsed version, which stays alive while `read` works on it.
  const auto handle = Handles().Resolve(key);
  if (!handle) return ERROR_INVALID_HANDLE;
  if (!Allows(*handle, needed)) return ERROR_ACCESS_DENIED;
  DWORD error = 0;
  const auto hive = HiveForReading(handle->root, error);
  if (!hive) return error;
  const RegistryKey* found = hive->Find(handle->path);
  // The handle was valid, but its key is no longer in the hive; another handle or process may have
  // deleted it.
  if (!found) return ERROR_KEY_DELETED;
  return read(*found, handle->root);
}

// Runs a change on the open key of `key`; read-only keys refuse it.
template <typename Change>
DWORD ChangeKey(HKEY key, REGSAM needed, Change&& change) {
  const auto handle = Handles().Resolve(key);
  if (!handle) return ERROR_INVALID_HANDLE;
  if (!Allows(*handle, needed)) return ERROR_ACCESS_DENIED;
  return ChangeHive(handle->root, [&](RegistryHive& hive) -> DWORD {
    // Found and checked inside the locked rewrite, because the key may have gone since the handle
    // was resolved.
    RegistryKey* found = hive.Find(handle->path);
    if (!found) return ERROR_KEY_DELETED;
    if (hive.IsReadOnly(handle->path)) return ERROR_ACCESS_DENIED;
    return change(*found);
  });
}

// One time serves all keys of a hive, since only the file carries one. Without a file the result
// is zero.
FILETIME LastWriteOf(HKEY root) {
  struct stat info {};
  if (::stat(RegistryHiveFile(root).c_str(), &info) != 0) return FILETIME{};
  return FileTimeFromUnixTime(info.st_mtim);
}

template <typename Items, typename NameOf>
DWORD LongestName(const Items& items, NameOf nameOf) {
  // Lengths are in bytes without a terminator, and 0 when there are no items. The names "AppData"
  // and "Personal" give 8.
  std::size_t longest = 0;
  for (const auto& item : items) longest = std::max(longest, nameOf(item).size());
  return DWORD(longest);
}

}  // namespace

// The default case also takes in handles of open keys: callers must pass the root from a resolved
// KeyHandle.
std::string RegistryHiveFile(HKEY root) {
  switch (root) {
    case HKEY_CURRENT_USER:
      return UserFolder() + "/user.reg";
    case HKEY_LOCAL_MACHINE:
      return MachineFolder() + "/machine.reg";
    case HKEY_USERS:
      return MachineFolder() + "/users.reg";
    default:
      return {};
  }
}

namespace {

DWORD OpenKey(HKEY key, std::string_view subKey, REGSAM access, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  const auto base = Handles().Resolve(key);
  if (!base) return ERROR_INVALID_HANDLE;
  const KeyPath path = Below(base->path, subKey);
  // Needs no particular right on `key`, hence the 0. The new handle carries the access asked for
  // in this call.
  const DWORD code = ReadKey(key, 0, [&](const RegistryKey& found, HKEY) -> DWORD {
    const RegistryKey* target = &found;
    // `found` already stands at the base path, so the walk starts behind it. With the base
    // "Software" and the subkey "A\B", i runs over 1 and 2. The first missing name makes `target`
    // null and ends the walk.
    for (std::size_t i = base->path.size(); target && i < path.size(); ++i) {
      target = target->Subkey(path[i]);
    }
    return target ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
  if (code == ERROR_SUCCESS) *result = Handles().Add(KeyHandle{base->root, path, access});
  return code;
}

// Tries a plain open first, so an existing key costs no rewrite and needs no right to create. Only
// when the key is missing does it go through ChangeKey.
DWORD CreateKey(HKEY key, std::string_view subKey, REGSAM access, HKEY* result,
                DWORD* disposition) {
  if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
  const DWORD opened = OpenKey(key, subKey, access, result);
  if (opened != ERROR_FILE_NOT_FOUND) return opened;
  const auto base = Handles().Resolve(key);
  if (!base) return ERROR_INVALID_HANDLE;
  const KeyPath path = Below(base->path, subKey);
  if (path.size() > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
  // Tells whether this call added a level. Another process may create the key between the failed
  // open and the lock; then nothing is added here and the disposition stays
  // REG_OPENED_EXISTING_KEY.
  bool createdAny = false;
  const DWORD code = ChangeKey(key, KEY_CREATE_SUB_KEY, [&](RegistryKey& parent) -> DWORD {
    RegistryKey* current = &parent;
    for (std::size_t i = base->path.size(); i < path.size(); ++i) {
      // Asked at each level before adding to it, so nothing is created below a read-only key.
      // Levels added earlier in the loop are not written when this refuses.
      if (current->readOnly) return ERROR_ACCESS_DENIED;
      bool created = false;
      current = &current->AddSubkey(path[i], &created);
      createdAny = createdAny || created;
    }
    return ERROR_SUCCESS;
  });
  if (code != ERROR_SUCCESS) return code;
  if (disposition && createdAny) *disposition = REG_CREATED_NEW_KEY;
  *result = Handles().Add(KeyHandle{base->root, path, access});
  return ERROR_SUCCESS;
}

DWORD DeleteKey(HKEY key, std::string_view subKey) {
  const auto base = Handles().Resolve(key);
  if (!base) return ERROR_INVALID_HANDLE;
  const KeyPath path = Below(base->path, subKey);
  // The path is empty only for a root with an empty subkey, and a root cannot be deleted.
  if (path.empty()) return ERROR_ACCESS_DENIED;
  const KeyPath parentPath(path.begin(), path.end() - 1);
  return ChangeHive(base->root, [&](RegistryHive& hive) -> DWORD {
    // Tells a deleted base key apart from a subkey that is simply missing.
    if (!hive.Find(base->path)) return ERROR_KEY_DELETED;
    RegistryKey* target = hive.Find(path);
    if (!target) return ERROR_FILE_NOT_FOUND;
    if (hive.IsReadOnly(path) || !target->subkeys.empty()) return ERROR_ACCESS_DENIED;
    // The parent is certain to be found, since the target was just reached through it in the same
    // hive.
    hive.Find(parentPath)->RemoveSubkey(path.back());
    return ERROR_SUCCESS;
  });
}

DWORD QueryInfo(const RegistryKey& found, HKEY root, DWORD* subKeys, DWORD* maxSubKeyLength,
                DWORD* values, DWORD* maxValueNameLength, DWORD* maxValueLength,
                FILETIME* lastWriteTime) {
  if (subKeys) *subKeys = DWORD(found.subkeys.size());
  if (maxSubKeyLength) {
    *maxSubKeyLength = LongestName(found.subkeys, [](const auto& k) { return k->name; });
  }
  if (values) *values = DWORD(found.values.size());
  if (maxValueNameLength) {
    *maxValueNameLength = LongestName(found.values, [](const auto& v) { return v.name; });
  }
  if (maxValueLength) {
    *maxValueLength = LongestName(found.values, [](const auto& v) { return v.data; });
  }
  if (lastWriteTime) *lastWriteTime = LastWriteOf(root);
  return ERROR_SUCCESS;
}

// `size` is room on the way in and length on the way out, so the room is read before it is
// overwritten. With 10 bytes of data and a size of 4, the size becomes 10, the buffer stays
// untouched and ERROR_MORE_DATA is returned. Only a call with null `data` may leave `size` null.
DWORD CopyValue(const RegistryValue& value, DWORD* type, BYTE* data, DWORD* size) {
  if (type) *type = value.type;
  const DWORD needed = DWORD(value.data.size());
  const DWORD room = size ? *size : 0;
  if (size) *size = needed;
  if (!data) return ERROR_SUCCESS;
  if (room < needed) return ERROR_MORE_DATA;
  std::memcpy(data, value.data.data(), needed);
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegOpenKeyExA(HKEY key, std::string_view subKey, DWORD, REGSAM access, HKEY* result) {
  return Report([&] { return OpenKey(key, subKey, access, result); });
}

LONG RegCreateKeyExA(HKEY key, std::string_view subKey, DWORD, REGSAM access, HKEY* result,
                     DWORD* disposition) {
  return Report([&] { return CreateKey(key, subKey, access, result, disposition); });
}

LONG RegCloseKey(HKEY key) {
  return Report([&] {
    // Closing a root succeeds without effect, as roots are not in the table. Closing another key
    // twice fails the second time.
    return IsKeptRoot(key) || Handles().Remove(key) ? DWORD(ERROR_SUCCESS)
                                                    : DWORD(ERROR_INVALID_HANDLE);
  });
}

LONG RegDeleteKeyA(HKEY key, std::string_view subKey) {
  return Report([&] { return DeleteKey(key, subKey); });
}

LONG RegDeleteValueA(HKEY key, std::string_view name) {
  return Report([&] {
    return ChangeKey(key, KEY_SET_VALUE, [&](RegistryKey& found) -> DWORD {
      // For a missing name the error code makes ChangeHive leave the content as it was.
      return found.RemoveValue(name) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
  });
}

LONG RegEnumKeyExA(HKEY key, DWORD index, std::string& name) {
  return Report([&] {
    return ReadKey(key, KEY_ENUMERATE_SUB_KEYS, [&](const RegistryKey& found, HKEY) -> DWORD {
      // The index applies to the hive as it is at this call. Deleting subkeys while counting up
      // therefore skips some, because the later ones move down; count from the last to the first
      // instead.
      if (index >= found.subkeys.size()) return ERROR_NO_MORE_ITEMS;
      name = found.subkeys[index]->name;
      return ERROR_SUCCESS;
    });
  });
}

LONG RegEnumValueA(HKEY key, DWORD index, std::string& name, DWORD* type) {
  return Report([&] {
    return ReadKey(key, KEY_QUERY_VALUE, [&](const RegistryKey& found, HKEY) -> DWORD {
      // Values have the same limit: removing one between two calls shifts the index of those after
      // it.
      if (index >= found.values.size()) return ERROR_NO_MORE_ITEMS;
      name = found.values[index].name;
      if (type) *type = found.values[index].type;
      return ERROR_SUCCESS;
    });
  });
}

LONG RegQueryInfoKeyA(HKEY key, DWORD* subKeys, DWORD* maxSubKeyLength, DWORD* values,
                      DWORD* maxValueNameLength, DWORD* maxValueLength, FILETIME* lastWriteTime) {
  return Report([&] {
    // The counts, lengths and time are taken in one read, but the time comes from the file itself
    // and may be newer than the hive the counts are from.
    return ReadKey(key, KEY_QUERY_VALUE, [&](const RegistryKey& found, HKEY root) {
      return QueryInfo(found, root, subKeys, maxSubKeyLength, values, maxValueNameLength,
                       maxValueLength, lastWriteTime);
    });
  });
}

LONG RegQueryValueExA(HKEY key, std::string_view name, DWORD* type, BYTE* data, DWORD* size) {
  return Report([&] {
    // Without a size there is no telling how much room the buffer has.
    if (data && !size) return DWORD(ERROR_INVALID_PARAMETER);
    return ReadKey(key, KEY_QUERY_VALUE, [&](const RegistryKey& found, HKEY) -> DWORD {
      const RegistryValue* value = found.Value(name);
      return value ? CopyValue(*value, type, data, size) : ERROR_FILE_NOT_FOUND;
    });
  });
}

LONG RegSetValueExA(HKEY key, std::string_view name, DWORD type, const BYTE* data, DWORD size) {
  return Report([&] {
    // Null data is accepted with size 0 and stores an empty value. Otherwise the bytes are passed
    // on as given, with no terminator added and no check against the type.
    if (!data && size > 0) return DWORD(ERROR_INVALID_PARAMETER);
    const std::string bytes =
        data ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
    return ChangeKey(key, KEY_SET_VALUE, [&](RegistryKey& found) -> DWORD {
      found.SetValue(name, type, bytes);
      return ERROR_SUCCESS;
    });
  });
}

// Only checks the handle, so a closed key is still reported.
LONG RegFlushKey(HKEY key) {
  return Report(
      [&] { return Handles().Resolve(key) ? DWORD(ERROR_SUCCESS) : DWORD(ERROR_INVALID_HANDLE); });
}

}  // namespace platform::win
