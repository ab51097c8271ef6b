// The list building's support steps: the roots of the left base-folder items.
#include "base/CommaText.h"
#include "base/TextHelpers.h"
#include "platform/win/Text.h"
#include "scan/ListBuilding.h"

namespace scan {

namespace {

// Turns the comma-separated base items into plain root folders and, on request, merges roots that
// share a folder on one drive. BaseItemRoots cuts each item down to a path and uses CommonFolder
// for the merge. PrepareBaseItemRoots keeps that list when LeftPath is "*"; otherwise the expanded
// left path is the one root and the list stays empty. Paths are compared through Upper, which
// folds a to z alone, so other letters must match exactly.
WideString Upper(std::u16string_view text) {
  WideString upper(text);
  for (char16_t& c : upper) {
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
  }
  return upper;
}

// The common folder of two paths on one drive, or empty when they share less
// than a drive root.
WideString CommonFolder(const WideString& a, const WideString& b) {
  const WideString ua = Upper(a), ub = Upper(b);
  std::size_t n = 0;
  while (n < ua.size() && n < ub.size() && ua[n] == ub[n]) ++n;
  // A match counts only where both paths end or go on with a backslash. "c:\data" and
  // "c:\database" agree for 7 characters but the second continues with "b", so the loop below
  // steps back to 3 and "c:\" is the result.
  const bool boundary = [&] {
    const bool aEnds = n == a.size() || a[n] == u'\\';
    const bool bEnds = n == b.size() || b[n] == u'\\';
    return aEnds && bEnds;
  }();
  if (!boundary) {
    while (n > 0 && a[n - 1] != u'\\') --n;
  }
  if (n < 3) return {};
  WideString common = a.substr(0, n);
  if (common.size() > 3 && common.back() == u'\\') common.pop_back();
  return common;
}

}  // namespace

std::vector<WideString> tSyncProfilePrep::BaseItemRoots(const WideString& items, bool merge) {
  std::vector<WideString> roots;
  for (WideString item : base::CommaTextToList(items)) {
    if (!item.empty() && item.back() == u'?') item.pop_back();
    if (const auto star = item.find(u'*'); star != WideString::npos) item.resize(star);
    // A bare "c:" needs its backslash, because CommonFolder rejects anything shorter than three
    // characters.
    if (item.size() == 2 && item[1] == u':') item += u'\\';
    if (item.empty()) continue;
    bool merged = false;
    if (merge) {
      for (WideString& root : roots) {
        if (root.size() < 2 || item.size() < 2 ||
            Upper(root.substr(0, 2)) != Upper(item.substr(0, 2)))
          continue;
        const WideString common = CommonFolder(root, item);
        // Two network paths on different servers pass the two-character test above with "\\" but
        // share no folder, so both stay roots.
        if (common.empty()) continue;
        root = common;
        merged = true;
        break;
      }
    }
    if (!merged) roots.push_back(item);
  }
  return roots;
}

void tSyncProfilePrep::PrepareBaseItemRoots(bool merge) {
  BaseItemRootList.clear();
  if (LeftPath != u"*") {
    BaseItemRoot = platform::win::WideToUtf8(LeftPathExpanded);
    return;
  }
  BaseItemRootList = BaseItemRoots(BaseFolderItems, merge);
  BaseItemRoot =
      BaseItemRootList.size() == 1 ? platform::win::WideToUtf8(BaseItemRootList[0]) : AnsiString();
}

}  // namespace scan
