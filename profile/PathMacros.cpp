// The profile's path macros and its base-folder items.
#include "profile/PathMacros.h"

#include "base/BasicUtils.h"
#include "base/CommaText.h"
#include "base/Paths.h"
#include "base/ProgramSwitches.h"
#include "base/SyncFileHelpers.h"
#include "base/TextHelpers.h"
#include "base/ThreadRunLog.h"
#include "platform/win/Locale.h"
#include "profile/SyncProfileBase.h"

namespace profile {
namespace {

namespace win = platform::win;

// Whole word, first occurrence only.
void ReplaceMacro(WideString& text, std::u16string_view macro, std::u16string_view value) {
  // Both flags are on for each macro of this file; the ExpandPathMacros test shows their effect:
  // $LEFTPATHX stays as it is, and of two $PROFILENAME the second is left.
  base::ReplaceText(text, macro, value, true, true);
}

bool ContainsIgnoringCase(std::u16string_view text, std::u16string_view part) {
  return win::CharUpperW(text).find(win::CharUpperW(part)) != WideString::npos;
}

// The base below its root, "/" turned into "\"; empty when the side keeps its items as written.
WideString ItemBase(bool absoluteItems, const WideString& path) {
  // An empty base makes MakeItemRelative answer false, so in a profile with relative items those
  // of this side are cut by ExtractPathBelowRoot instead.
  if (absoluteItems) return {};
  WideString base = base::ExtractPathBelowRoot(path);
  base::ReplaceUnlessFollowed(base, u"/", u"\\");
  return base;
}

// Refers to one side's parallel lists in the profile, so passing it by value still changes the
// profile. Index i means the same item in all four lists, which is why SizeArrays has to run after
// the items are filled and before ParseBaseFolderItems writes by index.
struct SideItems {
  std::vector<WideString>& items;
  std::vector<bool>& recursive;
  std::vector<bool>& forced;
  std::vector<WideString>& files;
};

void LogListLine(const WideString& line) {
  if (base::ListLogging && base::RunLogOpen()) base::RunLogLineW(line);
}

// Splits an item's file list, forced and recursive marks off it and makes it relative.
void ParseBaseFolderItems(const tSyncProfileBase& profile, SideItems side, const WideString& base) {
  for (std::size_t i = 0; i < side.items.size(); ++i) {
    WideString item = side.items[i];
    // An empty item keeps its slot, with both marks off and no files, so the later indexes still
    // match across the lists.
    if (item.empty()) continue;
    if (const std::size_t open = item.find(u'<'); open != WideString::npos) {
      // The last character is taken to be the closing bracket. Pics<a.jpg|b.jpg> has 17 characters
      // and its bracket at 4, so 11 are copied and the file list becomes |a.jpg|b.jpg|. The item
      // is then cut at the bracket, so marks count when they stand before it.
      const std::size_t inner = item.size() > open + 2 ? item.size() - open - 2 : 0;
      side.files[i] = u"|" + item.substr(open + 1, inner) + u"|";
      item.resize(open);
    }
    // The forced mark is looked for first: Mail*? gets both marks, while Mail?* loses just its
    // star and keeps the question mark in the name.
    if (item.ends_with(u'?')) {
      side.forced[i] = true;
      item.pop_back();
    }
    if (item.ends_with(u'*')) {
      side.recursive[i] = true;
      item.pop_back();
    }
    if (profile.UsesRelativeItems() && !MakeItemRelative(base, item)) {
      item = base::ExtractPathBelowRoot(item);
    }
    LogListLine(u"Subfolder selection item:" + item + u", rec:" +
                (side.recursive[i] ? WideString(u"True") : WideString(u"False")) + u", Files:" +
                side.files[i]);
    side.items[i] = item;
  }
}

void SizeArrays(SideItems side) {
  const std::size_t count = side.items.size();
  side.recursive.assign(count, false);
  side.forced.assign(count, false);
  side.files.assign(count, WideString());
}

}  // namespace

void MacroPathText(std::u16string_view path, std::u16string_view text, WideString& result) {
  // A single slash anywhere in the text decides the style. The result is cleared before the path
  // is walked, so the path must not be a view of the result.
  const bool slashes = text.find(u'/') != std::u16string_view::npos;
  const char16_t separator = slashes ? u'/' : u'\\';
  const char16_t other = slashes ? u'\\' : u'/';
  result.clear();
  for (char16_t c : path) {
    if (c == u':') continue;
    result += c == other ? separator : c;
  }
  while (!result.empty() && result.front() == separator) result.erase(0, 1);
  while (!result.empty() && result.back() == separator) result.pop_back();
}

bool MakeItemRelative(std::u16string_view base, WideString& item) {
  if (base.empty() || base == u"\\") return false;
  if (!win::CharUpperW(item).starts_with(win::CharUpperW(base))) return false;
  // A common prefix is not enough: \Database starts with \Data, but its next character is no
  // separator, so it is refused and left unchanged. An item equal to the base passes and becomes a
  // lone backslash.
  if (!base.ends_with(u'\\') && item.size() > base.size() && item[base.size()] != u'\\') {
    return false;
  }
  const WideString rest = item.substr(base.size());
  item = rest.starts_with(u'\\') ? rest : base::NormalizePath(u"\\" + rest);
  return true;
}

void tSyncProfileBase::ExpandPathMacros(const WideString& text, WideString& result,
                                        TDateTime date) const {
  // The steps work on the same growing text, so what one inserts is seen by the next: the held
  // environment first, then both paths, the profile name and last the general macros with the
  // date. The separator style of a path is thus judged on the text as expanded so far.
  result = text;
  if (EnvironmentHeld) {
    ReplaceMacro(result, u"$USERPROFILE", HeldUserProfile);
    ReplaceMacro(result, u"%USERPROFILE%", HeldUserProfile);
    ReplaceMacro(result, u"$APPDATA", HeldAppData);
    ReplaceMacro(result, u"%APPDATA%", HeldAppData);
    ReplaceMacro(result, u"$MAINUSERNAME", HeldUserName);
    ReplaceMacro(result, u"%USERNAME%", HeldUserName);
    ReplaceMacro(result, u"%LOCALAPPDATA%", HeldLocalAppData);
  }
  const std::pair<std::u16string_view, const WideString*> sides[] = {
      {u"$LEFTPATH", &LeftPathExpanded}, {u"$RIGHTPATH", &RightPathExpanded}};
  for (const auto& [macro, path] : sides) {
    if (!ContainsIgnoringCase(result, macro)) continue;
    WideString inserted;
    MacroPathText(*path, result, inserted);
    ReplaceMacro(result, macro, inserted);
  }
  if (ContainsIgnoringCase(result, u"$PROFILENAME"))
    ReplaceMacro(result, u"$PROFILENAME", ProfileName);
  base::ExpandPathMacros(result, date);
}

void tSyncProfileBase::LoadBaseFolderItems(bool upperCase) {
  // The first slash parts left from right; without one the whole text belongs to the left and the
  // right list stays empty. Upper-casing comes before the split into lists, so it reaches the file
  // lists too.
  const std::size_t split = BaseFolderItems.find(u'/');
  WideString left = BaseFolderItems.substr(0, split);
  WideString right = split == WideString::npos ? WideString() : BaseFolderItems.substr(split + 1);
  if (upperCase) {
    left = win::CharUpperW(left);
    right = win::CharUpperW(right);
  }
  LeftBaseItems = base::CommaTextToList(left);
  RightBaseItems = base::CommaTextToList(right);
  const SideItems leftSide{LeftBaseItems, LeftItemRecursive, LeftItemForced, LeftItemFiles};
  const SideItems rightSide{RightBaseItems, RightItemRecursive, RightItemForced, RightItemFiles};
  SizeArrays(leftSide);
  SizeArrays(rightSide);
  const WideString leftBase = ItemBase(
      EngineOption1400Bit2, AlternativeLeftBase.empty() ? LeftPathExpanded : AlternativeLeftBase);
  const WideString rightBase = ItemBase(EngineOption1400Bit3, RightPathExpanded);
  LogListLine(u"Preparing " + left + u", base=" + leftBase);
  LogListLine(u"Preparing " + right + u", base=" + rightBase);
  ParseBaseFolderItems(*this, leftSide, leftBase);
  ParseBaseFolderItems(*this, rightSide, rightBase);
}

}  // namespace profile
