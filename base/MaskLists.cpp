// Applying mask lists, as texts or as compiled mask objects.
#include "base/MaskLists.h"

#include <algorithm>

#include "base/BasicUtils.h"
#include "platform/win/Locale.h"

namespace base {

std::atomic<bool> CaseSensitiveSort{false};

namespace {

bool IsSlash(char16_t c) {
  return c == u'\\' || c == u'/';
}

bool HasSlash(std::u16string_view text) {
  return std::ranges::any_of(text, IsSlash);
}

// The text with every "/" as "\"; copied only when there is a "/".
std::u16string_view WithBackslashes(std::u16string_view text, WideString& storage) {
  if (text.find(u'/') == std::u16string_view::npos) return text;
  storage.assign(text);
  std::ranges::replace(storage, u'/', u'\\');
  return storage;
}

bool SameFolderCharacter(char16_t a, char16_t b) {
  if (IsSlash(a) && IsSlash(b)) return true;
  return platform::win::CharUpperW(a) == platform::win::CharUpperW(b);
}

// The shared start of a path mask and a path holds no wildcard and only ASCII: the mask
// matches the whole path exactly when its rest matches the path's rest, so the compiled
// mask serves and nothing is compiled per name.
bool IsPlainAsciiPrefix(std::u16string_view prefix) {
  return std::ranges::all_of(prefix, [](char16_t c) {
    return c < 0x80 && c != u'*' && c != u'?' && c != u'[' && c != u']';
  });
}

// A path mask names the relative path itself or one of its parent folders,
// or matches, as a mask, what the two do not share at their start. The path
// comes with backslashes only; prepared, when given, is the mask compiled as
// it stands.
bool MatchesPathMask(std::u16string_view path, std::u16string_view mask,
                     const TMaskObject* prepared) {
  std::size_t shared = 0;
  while (shared < mask.size() && shared < path.size() &&
         SameFolderCharacter(mask[shared], path[shared]))
    ++shared;
  const std::u16string_view restOfPath = path.substr(shared);
  if (shared == mask.size() && (restOfPath.empty() || restOfPath.front() == u'\\')) return true;
  if (prepared && mask.find(u'/') == std::u16string_view::npos &&
      IsPlainAsciiPrefix(mask.substr(0, shared)))
    return prepared->Matches(path);
  WideString maskStorage;
  return MatchesWideMask(restOfPath, WithBackslashes(mask.substr(shared), maskStorage));
}

bool MatchesNameMask(std::u16string_view name, std::u16string_view mask) {
  const bool extensionOnly = mask.front() == u'.' && mask.find_first_of(u"?*") == mask.npos;
  if (extensionOnly) return MatchesWideMask(name, u"*" + WideString(mask));
  return MatchesWideMask(name, mask);
}

bool MatchesMaskEntry(std::u16string_view name, std::u16string_view path,
                      std::u16string_view entry) {
  if (path.empty() || !HasSlash(entry)) return MatchesNameMask(name, entry);
  return MatchesPathMask(path, entry, nullptr);
}

}  // namespace

bool MatchesMaskList(std::u16string_view name, std::u16string_view relativePath,
                     std::u16string_view list, std::u16string_view defaultList) {
  if (TrimBlanksWide(list).empty()) list = defaultList;
  WideString pathStorage;
  const std::u16string_view path = WithBackslashes(relativePath, pathStorage);
  std::size_t start = 0;
  while (start < list.size()) {
    const std::size_t end = std::min(list.find_first_of(u";\r", start), list.size());
    const WideString entry = TrimBlanksWide(list.substr(start, end - start));
    start = end + 1;
    if (entry.empty()) continue;
    if (entry == u"(all)" || entry == u"(alle)") return true;
    if (entry == u"(none)" || entry == u"(keine)") return false;
    if (MatchesMaskEntry(name, path, entry)) return true;
  }
  return false;
}

bool MatchesMaskObjects(std::u16string_view name, std::u16string_view relativePath,
                        const TMaskObjectList* list, bool defaultResult) {
  if (!list || list->empty()) return defaultResult;
  WideString pathStorage;
  const bool anyPathMask =
      std::ranges::any_of(*list, [](const TMaskObject& item) { return item.IsPathMask(); });
  const std::u16string_view path =
      anyPathMask ? WithBackslashes(relativePath, pathStorage) : std::u16string_view();
  return std::ranges::any_of(*list, [&](const TMaskObject& item) {
    if (item.IsPathMask() && !path.empty()) return MatchesPathMask(path, item.MaskText(), &item);
    return item.Matches(name);
  });
}

}  // namespace base
