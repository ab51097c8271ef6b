// One registry hive in memory (a tree of keys holding typed values) and the
// text form in which it is stored.
//
// The file format, line by line (lines end with LF):
//
//   PENDRELSYNC REGISTRY 1             first line, always
//   [Software\Trevanto]                a key: its path below the hive, "\" between names;
//                                      "[]" is the hive's own top key
//   Preferences=sz:1                   a value of the key above: name "=" kind ":" data
//
// Kinds: "sz:" text (a string value, stored with one terminating zero byte),
// "expand_sz:" text (likewise, an expandable string), "dword:" 8 hex digits
// (a 4-byte integer), "hex:" hex digits (binary data), "hex(N):" hex digits
// (data of any other type N, or string data without its terminating zero).
// In names and texts the bytes below 0x20, 0x7F and "%" are written as "%"
// and two hex digits, and so are "=" and "[" in value names. Other bytes are
// written as they are (Windows-1252); in key names "\\" is written as "%5C",
// so that a name holding it stays one key. Every key has its own line, so
// empty keys survive; parents of a key line that are missing are created.
// Empty lines are ignored; any other line makes the file unreadable (corrupt),
// and so do an empty file (no hive is ever written empty) and a key deeper
// than kMaxKeyDepth levels.
//
// Parsing and writing take time in proportion to the file, and nothing here
// recurses once per level of nesting.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/win/Types.h"

namespace platform::win {

// Registry value types.
enum : DWORD {
  REG_NONE = 0,
  REG_SZ = 1,
  REG_EXPAND_SZ = 2,
  REG_BINARY = 3,
  REG_DWORD = 4,
};

struct RegistryValue {
  std::string name;
  DWORD type = REG_NONE;
  std::string data;  // raw bytes, strings with their terminating zero
};

// The deepest nesting of keys below a hive's top key, as on Windows.
constexpr std::size_t kMaxKeyDepth = 512;

struct RegistryKey {
  RegistryKey() = default;
  RegistryKey(RegistryKey&&) noexcept = default;
  RegistryKey& operator=(RegistryKey&&) noexcept = default;
  // Frees the subkeys level by level, so that a deep tree cannot exhaust the stack.
  ~RegistryKey();

  std::string name;
  std::vector<RegistryValue> values;                  // in the order they were created
  std::vector<std::unique_ptr<RegistryKey>> subkeys;  // in case-insensitive name order
  // A key answered by the system itself: neither stored nor changeable.
  bool readOnly = false;
  // A key made only as the way to a read-only one: stored once it holds values.
  bool implied = false;

  RegistryKey* Subkey(std::string_view keyName) const;
  // The subkey of that name, created (in name order) when missing.
  RegistryKey& AddSubkey(std::string_view keyName, bool* created = nullptr);
  bool RemoveSubkey(std::string_view keyName);

  const RegistryValue* Value(std::string_view valueName) const;
  // Sets a value, keeping its place when it exists; false when nothing changed.
  bool SetValue(std::string_view valueName, DWORD type, std::string_view data);
  bool RemoveValue(std::string_view valueName);

 private:
  friend class RegistryHive;
  using Subkeys = std::vector<std::unique_ptr<RegistryKey>>;

  // The subkey of that name, a new one appended out of name order when
  // missing; the parser sorts once at the end.
  RegistryKey& AppendSubkey(std::string_view keyName);
  RegistryKey& NewSubkey(std::string_view keyName, std::string folded, Subkeys::iterator place);
  void SortSubkeys();

  // The name in capitals: names compare without regard to case.
  std::string folded_;
  std::unordered_map<std::string, RegistryKey*> subkeyIndex_;
  std::unordered_map<std::string, std::size_t> valueIndex_;  // positions in `values`
};

// The names of a key path; empty names (doubled or outer "\") are dropped.
std::vector<std::string> SplitKeyPath(std::string_view path);

class RegistryHive {
 public:
  RegistryHive() = default;
  RegistryHive(RegistryHive&&) = default;
  RegistryHive& operator=(RegistryHive&&) = default;

  // Reads the stored text; nullopt when it is not a hive file of this format.
  static std::optional<RegistryHive> Parse(std::string_view text);
  std::string Serialize() const;

  RegistryKey& Top() { return top_; }
  const RegistryKey& Top() const { return top_; }
  // The key at a path below the top, or null.
  RegistryKey* Find(const std::vector<std::string>& path) const;
  // Whether a key on the way to `path` (or the key itself) is read-only.
  bool IsReadOnly(const std::vector<std::string>& path) const;

  // Adds read-only string values that the system answers itself (not stored).
  void AddSystemValues(const std::vector<std::string>& path,
                       const std::vector<std::pair<std::string, std::string>>& texts);

 private:
  // The key of a "[path]" line, made with its parents when missing; null
  // when the line is damaged or too deep.
  static RegistryKey* ParseKeyLine(std::string_view line, RegistryKey& top);
  // Visits every key, the top first, without recursion.
  template <typename Visit>
  void ForEachKey(Visit&& visit);

  RegistryKey top_;
};

}  // namespace platform::win
