/*
 * Checks how comma texts split into items, case by case, and then that a list written as comma
 * text reads back unchanged.
 */
#include "base/CommaText.h"

#include <gtest/gtest.h>

namespace base {
namespace {

using platform::win::WideString;

TEST(CommaTextTest, ItemsSplitAtCommasAndBlanksUnlessQuoted) {
  const struct {
    std::u16string_view text;
    std::vector<WideString> items;
  } cases[] = {
      {u"", {}},
      {u"a,b", {u"a", u"b"}},
      {u"  a , b  ", {u"a", u"b"}},
      {u"Program Files,x", {u"Program", u"Files", u"x"}},
      {u"\"Program Files\",\"a,b\",\"say \"\"hi\"\"\"", {u"Program Files", u"a,b", u"say \"hi\""}},
      {u"a,,b", {u"a", u"", u"b"}},
      {u"a,", {u"a", u""}},
      {u"\"open", {u"open"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CommaTextToList(c.text), c.items) << std::string(c.text.begin(), c.text.end());
  }
}

TEST(CommaTextTest, AListWrittenAsCommaTextReadsBackItemForItem) {
  // Apart from the plain "a", each item needs quotes: it is empty or holds a blank, a comma, a
  // quote or a tab. Unquoted, the empty item would vanish when first, and "b c" would split.
  const std::vector<WideString> items{u"a", u"", u"b c", u"d,e", u"q\"x", u" lead", u"tab\t"};
  const WideString text = ListToCommaText(items);
  EXPECT_EQ(text, u"a,\"\",\"b c\",\"d,e\",\"q\"\"x\",\" lead\",\"tab\t\"");
  EXPECT_EQ(CommaTextToList(text), items);
}

}  // namespace
}  // namespace base
