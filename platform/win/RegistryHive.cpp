// The registry tree and its stored text form.
#include "platform/win/RegistryHive.h"

#include <algorithm>
#include <cstdio>

#include "platform/win/AnsiCase.h"

namespace platform::win {
namespace {

constexpr std::string_view kSignature = "PENDRELSYNC REGISTRY 1";
constexpr std::string_view kHexDigits = "0123456789abcdef";
// Characters that would end a value name early or make it look like a key line.
constexpr std::string_view kValueNameSpecials = "=[";
// The separator of key paths, which would split a key name.
constexpr std::string_view kKeyNameSpecials = "\\";

// Raw control bytes would break the line format, since LF ends a line, and Unescape would take a
// bare "%" for the start of a code. Bytes from 0x80 up pass unchanged.
bool NeedsEscape(unsigned char byte, std::string_view extra) {
  return byte < 0x20 || byte == 0x7F || byte == '%' || extra.find(char(byte)) != extra.npos;
}

std::string Escape(std::string_view text, std::string_view extra = {}) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (!NeedsEscape(byte, extra)) {
      escaped += c;
      continue;
    }
    char code[4];
    std::snprintf(code, sizeof code, "%%%02X", byte);
    escaped += code;
  }
  return escaped;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<char> HexByte(char high, char low) {
  const int h = HexValue(high), l = HexValue(low);
  if (h < 0 || l < 0) return std::nullopt;
  return char(h * 16 + l);
}

std::optional<std::string> Unescape(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      plain += text[i];
      continue;
    }
    // Two digits must follow the "%": in "%41" i + 2 is 2, below the size of 3, while "%4" is
    // refused here before anything past its end is read.
    if (i + 2 >= text.size()) return std::nullopt;
    const auto byte = HexByte(text[i + 1], text[i + 2]);
    if (!byte) return std::nullopt;
    plain += *byte;
    i += 2;
  }
  return plain;
}

std::string ToHex(std::string_view bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex += kHexDigits[byte >> 4];
    hex += kHexDigits[byte & 0xF];
  }
  return hex;
}

// Empty input gives an empty string, not nullopt, so "hex:" is a value without data.
std::optional<std::string> FromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const auto byte = HexByte(hex[i], hex[i + 1]);
    if (!byte) return std::nullopt;
    bytes += *byte;
  }
  return bytes;
}

bool IsTerminatedText(std::string_view data) {
  return !data.empty() && data.back() == '\0';
}

// Needs four bytes, which FormatData checks before calling. Starting at the last, most significant
// byte keeps the result independent of the machine's byte order: 2A 00 00 00 gives 0x2A.
DWORD DwordOf(std::string_view data) {
  DWORD value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(data[size_t(i)]);
  return value;
}

std::string FormatData(const RegistryValue& value) {
  const std::string_view data = value.data;
  switch (value.type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      // Text without its final zero goes to the hex form at the end instead; as "sz:" it would
      // come back with a zero added by ParseData. One zero is cut, so inner ones stay and are
      // written as "%00".
      if (IsTerminatedText(data)) {
        return (value.type == REG_SZ ? "sz:" : "expand_sz:") +
               Escape(data.substr(0, data.size() - 1));
      }
      break;
    case REG_DWORD:
      if (data.size() == 4) {
        char digits[9];
        std::snprintf(digits, sizeof digits, "%08x", unsigned(DwordOf(data)));
        return std::string("dword:") + digits;
      }
      break;
    case REG_BINARY:
      return "hex:" + ToHex(data);
    default:
      break;
  }
  return "hex(" + std::to_string(value.type) + "):" + ToHex(data);
}

std::optional<DWORD> ParseDecimal(std::string_view digits) {
  // The largest DWORD, 4294967295, has ten digits, and any ten digits fit in 64 bits, so the
  // number cannot overflow before the range check.
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  unsigned long long number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + unsigned(c - '0');
  }
  if (number > 0xFFFFFFFFull) return std::nullopt;
  return DWORD(number);
}

// "kind:data" of a value line into type and raw data.
bool ParseData(std::string_view kindAndData, RegistryValue& value) {
  // Only the first colon separates, so a text may hold more. `value.type` can be set although the
  // result is false; the caller must then drop `value`.
  const auto colon = kindAndData.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view kind = kindAndData.substr(0, colon);
  const std::string_view data = kindAndData.substr(colon + 1);
  std::optional<std::string> bytes;
  if (kind == "sz" || kind == "expand_sz") {
    value.type = kind == "sz" ? REG_SZ : REG_EXPAND_SZ;
    bytes = Unescape(data);
    if (bytes) bytes->push_back('\0');
  } else if (kind == "dword") {
    value.type = REG_DWORD;
    // Written as a number, kept as little-endian bytes.
    const auto digits = data.size() == 8 ? FromHex(data) : std::nullopt;
    // "0000002a" decodes to 00 00 00 2A and is reversed to 2A 00 00 00. Any length but eight
    // leaves `bytes` unset, which refuses the line.
    if (digits) bytes = std::string(digits->rbegin(), digits->rend());
  } else if (kind == "hex") {
    value.type = REG_BINARY;
    bytes = FromHex(data);
  } else if (kind.size() > 5 && kind.substr(0, 4) == "hex(" && kind.back() == ')') {
    const auto type = ParseDecimal(kind.substr(4, kind.size() - 5));
    if (!type) return false;
    value.type = *type;
    bytes = FromHex(data);
  }
  if (!bytes) return false;
  value.data = std::move(*bytes);
  return true;
}

// The first "=" ends the name, so later ones belong to the data. A name repeated under one key, in
// whatever case, replaces the earlier data but keeps its place.
bool ParseValueLine(std::string_view line, RegistryKey& key) {
  const auto equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  const auto name = Unescape(line.substr(0, equals));
  RegistryValue value;
  if (!name || !ParseData(line.substr(equals + 1), value)) return false;
  key.SetValue(*name, value.type, value.data);
  return true;
}

// A read-only key is left out even when it holds values. An implied key gets its line with its
// first value; keys below either are judged for themselves.
bool IsStored(const RegistryKey& key) {
  return !key.readOnly && (!key.implied || !key.values.empty());
}

void SerializeKey(const RegistryKey& key, const std::string& path, std::string& out) {
  out += "[" + path + "]\n";
  for (const auto& value : key.values) {
    out += Escape(value.name, kValueNameSpecials) + "=" + FormatData(value) + "\n";
  }
}

std::string FoldedName(std::string_view name) {
  return AnsiUpperCase(name);
}

}  // namespace

// Gathers all descendants in one list before any is freed. Each key hands over its subkeys first,
// so the destructors run for `pending` find nothing left to descend into.
RegistryKey::~RegistryKey() {
  Subkeys pending = std::move(subkeys);
  for (std::size_t i = 0; i < pending.size(); ++i) {
    // `below` lives inside the key on the heap, not in `pending`, so it stays valid when push_back
    // reallocates the list.
    Subkeys& below = pending[i]->subkeys;
    for (auto& subkey : below) pending.push_back(std::move(subkey));
    below.clear();
  }
}

RegistryKey* RegistryKey::Subkey(std::string_view keyName) const {
  const auto found = subkeyIndex_.find(FoldedName(keyName));
  return found == subkeyIndex_.end() ? nullptr : found->second;
}

// Callers must have checked that `folded` is not indexed yet. The index holds plain pointers to
// keys owned by `subkeys`; as each key has its own heap block, inserting, sorting or moving the
// parent leaves them valid.
RegistryKey& RegistryKey::NewSubkey(std::string_view keyName, std::string folded,
                                    Subkeys::iterator place) {
  auto key = std::make_unique<RegistryKey>();
  key->name = std::string(keyName);
  key->folded_ = std::move(folded);
  subkeyIndex_.emplace(key->folded_, key.get());
  return **subkeys.insert(place, std::move(key));
}

RegistryKey& RegistryKey::AddSubkey(std::string_view keyName, bool* created) {
  if (created) *created = false;
  std::string folded = FoldedName(keyName);
  if (const auto found = subkeyIndex_.find(folded); found != subkeyIndex_.end()) {
    return *found->second;
  }
  if (created) *created = true;
  // The search relies on `subkeys` being in name order. No equal name can turn up, because the
  // index has just ruled that out.
  const auto place = std::upper_bound(
      subkeys.begin(), subkeys.end(), folded,
      [](const std::string& name, const auto& subkey) { return name < subkey->folded_; });
  return NewSubkey(keyName, std::move(folded), place);
}

// Spares shifting the later entries for each key of an unsorted file. Until SortSubkeys has run,
// AddSubkey must not be used on the same parent.
RegistryKey& RegistryKey::AppendSubkey(std::string_view keyName) {
  std::string folded = FoldedName(keyName);
  if (const auto found = subkeyIndex_.find(folded); found != subkeyIndex_.end()) {
    return *found->second;
  }
  return NewSubkey(keyName, std::move(folded), subkeys.end());
}

void RegistryKey::SortSubkeys() {
  const auto inNameOrder = [](const auto& a, const auto& b) { return a->folded_ < b->folded_; };
  if (!std::is_sorted(subkeys.begin(), subkeys.end(), inNameOrder)) {
    std::sort(subkeys.begin(), subkeys.end(), inNameOrder);
  }
}

// Frees the key with everything below it, so pointers into that subtree become invalid. Whether it
// has subkeys is not checked here.
bool RegistryKey::RemoveSubkey(std::string_view keyName) {
  const auto indexed = subkeyIndex_.find(FoldedName(keyName));
  if (indexed == subkeyIndex_.end()) return false;
  const RegistryKey* key = indexed->second;
  subkeyIndex_.erase(indexed);
  std::erase_if(subkeys, [&](const auto& subkey) { return subkey.get() == key; });
  return true;
}

// The pointer reaches into `values`; adding or removing a value of this key can invalidate it.
const RegistryValue* RegistryKey::Value(std::string_view valueName) const {
  const auto found = valueIndex_.find(FoldedName(valueName));
  return found == valueIndex_.end() ? nullptr : &values[found->second];
}

bool RegistryKey::SetValue(std::string_view valueName, DWORD type, std::string_view data) {
  // A new name is entered with the position push_back is about to give it; for a known name
  // try_emplace changes nothing.
  const auto [found, added] = valueIndex_.try_emplace(FoldedName(valueName), values.size());
  if (added) {
    values.push_back(RegistryValue{std::string(valueName), type, std::string(data)});
    return true;
  }
  RegistryValue& value = values[found->second];
  if (value.type == type && value.data == data) return false;
  value.type = type;
  value.data = std::string(data);
  return true;
}

bool RegistryKey::RemoveValue(std::string_view valueName) {
  const auto found = valueIndex_.find(FoldedName(valueName));
  if (found == valueIndex_.end()) return false;
  const std::size_t position = found->second;
  valueIndex_.erase(found);
  values.erase(values.begin() + std::ptrdiff_t(position));
  // Values behind the gap moved up by one: removing position 1 of 4 turns 2 and 3 into 1 and 2.
  // Otherwise Value would answer with a wrong entry or read past the end.
  for (auto& [folded, index] : valueIndex_) {
    if (index > position) --index;
  }
  return true;
}

std::vector<std::string> SplitKeyPath(std::string_view path) {
  std::vector<std::string> names;
  std::size_t start = 0;
  // After the last name `start` becomes size + 1, which ends the loop. A path without names, such
  // as "", gives an empty list, which Find takes as the top key.
  while (start <= path.size()) {
    const auto end = std::min(path.find('\\', start), path.size());
    if (end > start) names.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// Splits first and decodes afterwards, so "%5C" inside a name does not become a separator. "[]"
// has no names and so means the top key.
RegistryKey* RegistryHive::ParseKeyLine(std::string_view line, RegistryKey& top) {
  const auto names = SplitKeyPath(line.substr(1, line.size() - 2));
  // Checked before any key is made, so an overlong line costs no more than the split.
  if (names.size() > kMaxKeyDepth) return nullptr;
  RegistryKey* key = &top;
  for (const auto& escapedName : names) {
    const auto name = Unescape(escapedName);
    if (!name) return nullptr;
    key = &key->AppendSubkey(*name);
  }
  return key;
}

// The first line must equal the signature exactly; even a CR before its LF refuses the file. The
// last line may lack its LF. A key line that is repeated leads back to the same key and adds to
// its values.
std::optional<RegistryHive> RegistryHive::Parse(std::string_view text) {
  RegistryHive hive;
  RegistryKey* current = nullptr;
  bool first = true;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (first) {
      if (line != kSignature) return std::nullopt;
      first = false;
    } else if (line.empty()) {
      continue;
    } else if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      current = ParseKeyLine(line, hive.top_);
      if (!current) return std::nullopt;
    } else if (!current || !ParseValueLine(line, *current)) {
      return std::nullopt;
    }
  }
  if (first) return std::nullopt;
  // AppendSubkey left the subkeys in file order, but AddSubkey and Serialize count on name order.
  hive.ForEachKey([](RegistryKey& key) { key.SortSubkeys(); });
  return hive;
}

template <typename Visit>
void RegistryHive::ForEachKey(Visit&& visit) {
  std::vector<RegistryKey*> pending{&top_};
  while (!pending.empty()) {
    RegistryKey* key = pending.back();
    pending.pop_back();
    // The subkeys are read after the visit, so `visit` may reorder them, as SortSubkeys does.
    visit(*key);
    for (const auto& subkey : key->subkeys) pending.push_back(subkey.get());
  }
}

std::string RegistryHive::Serialize() const {
  std::string out(kSignature);
  out += "\n";
  // Depth first in name order, with a stack of its own rather than one call per level.
  struct Pending {
    const RegistryKey* key;
    std::string path;
  };
  std::vector<Pending> pending{{&top_, ""}};
  while (!pending.empty()) {
    const auto [key, path] = std::move(pending.back());
    pending.pop_back();
    if (IsStored(*key)) SerializeKey(*key, path, out);
    // Pushed in reverse, so the first name lies on top and its whole subtree is written before the
    // next one. This happens for keys that are not stored too, as stored ones may lie below them.
    for (auto subkey = key->subkeys.rbegin(); subkey != key->subkeys.rend(); ++subkey) {
      const std::string name = Escape((*subkey)->name, kKeyNameSpecials);
      pending.push_back({subkey->get(), path.empty() ? name : path + "\\" + name});
    }
  }
  return out;
}

RegistryKey* RegistryHive::Find(const std::vector<std::string>& path) const {
  // An empty path answers the top key. The cast lets even a const hive hand out a key that can be
  // changed.
  auto* key = const_cast<RegistryKey*>(&top_);
  for (const auto& name : path) {
    key = key->Subkey(name);
    if (!key) return nullptr;
  }
  return key;
}

// A missing name ends the walk with false, but a read-only key before it has already answered
// true. So a key yet to be created below a read-only one counts as read-only.
bool RegistryHive::IsReadOnly(const std::vector<std::string>& path) const {
  const RegistryKey* key = &top_;
  for (const auto& name : path) {
    key = key->Subkey(name);
    if (!key) return false;
    if (key->readOnly) return true;
  }
  return false;
}

// Only keys made here become implied; one that existed keeps its line in the file. The last key
// turns read-only even if it existed, and then none of its values are written any more.
void RegistryHive::AddSystemValues(const std::vector<std::string>& path,
                                   const std::vector<std::pair<std::string, std::string>>& texts) {
  RegistryKey* key = &top_;
  for (const auto& name : path) {
    bool created = false;
    key = &key->AddSubkey(name, &created);
    if (created) key->implied = true;
  }
  key->readOnly = true;
  for (const auto& [name, text] : texts) key->SetValue(name, REG_SZ, text + '\0');
}

}  // namespace platform::win
