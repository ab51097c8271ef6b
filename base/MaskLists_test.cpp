// Tests of mask lists, as texts and as compiled mask objects, on names and folders.
#include "base/MaskLists.h"

#include <gtest/gtest.h>

#include "platform/win/Text.h"

namespace base {
namespace {

struct ListCase {
  std::u16string_view name;
  std::u16string_view relativePath;
  std::u16string_view list;
  bool matches;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ListCase; a failing case is then shown as readable text.
void PrintTo(const ListCase& c, std::ostream* out) {
  const auto narrow = platform::win::WideToUtf8;
  *out << "name '" << narrow(c.name) << "' path '" << narrow(c.relativePath) << "' list '"
       << narrow(c.list) << "'";
}

class MaskListTable : public testing::TestWithParam<ListCase> {};

TEST_P(MaskListTable, Matches) {
  const ListCase& c = GetParam();
  // With an empty default, a blank list would match nothing, so a match can only come from the
  // list itself.
  EXPECT_EQ(MatchesMaskList(c.name, c.relativePath, c.list, u""), c.matches);
}

// Entries are tried from left to right, so "(none)" hides a "*.txt" after it but not a "*.tmp"
// before it. Splitting at CR leaves the LF at the start of the next entry, where trimming removes
// it. ".t?t" holds a wildcard, so it gets no leading "*" and has to match the whole name.
INSTANTIATE_TEST_SUITE_P(Entries, MaskListTable,
                         testing::Values(ListCase{u"x.tmp", u"", u"*.tmp; (none)", true},
                                         ListCase{u"x.txt", u"", u"*.tmp; (none)", false},
                                         ListCase{u"x.txt", u"", u"(none);*.txt", false},
                                         ListCase{u"x.txt", u"", u"(keine);*.txt", false},
                                         ListCase{u"x.txt", u"", u"*.doc;(all)", true},
                                         ListCase{u"x.txt", u"", u"(alle)", true},
                                         ListCase{u"a.TXT", u"", u".txt",
                                                  true},  // ".txt" is "*.txt"
                                         ListCase{u"a.txt", u"", u".t?t", false},
                                         ListCase{u"x.b", u"", u"*.a\r\n\t *.b \r\n", true},
                                         ListCase{u"x.b", u"", u" ; ;\r\n", false},
                                         ListCase{u"a.txt", u"", u"[]*;*.txt",
                                                  true},  // an invalid entry matches nothing
                                         ListCase{u"b1.log", u"", u"[abc]*.log", true}));

// "Data\Old" shares 8 characters with "data\old\x.txt" and the rest starts with a backslash, so
// the mask names a parent folder; with "data\older" the rest starts with "er" and fails.
// "Data\*.txt" matches across a folder because its "*.txt" is applied to "old\x.txt", backslash
// included.
INSTANTIATE_TEST_SUITE_P(
    PathMasks, MaskListTable,
    testing::Values(ListCase{u"x.txt", u"data\\old\\x.txt", u"Data\\Old", true},
                    ListCase{u"x.txt", u"data\\older\\x.txt", u"Data\\Old", false},
                    ListCase{u"x.txt", u"data/old/x.txt", u"Data\\Old", true},
                    ListCase{u"x.txt", u"data\\old\\x.txt", u"Data/Old", true},
                    ListCase{u"x.txt", u"a\\temp\\x.txt", u"*\\temp\\*", true},
                    ListCase{u"x.txt", u"a/temp/x.txt", u"*/Temp/*", true},
                    ListCase{u"x.txt", u"a\\tmp\\x.txt", u"*\\temp\\*", false},
                    ListCase{u"x.txt", u"data\\old\\x.txt", u"Data\\*.txt", true},
                    ListCase{u"x.txt", u"data\\old\\x.txt", u"data\\o?d\\x.*", true},
                    ListCase{u"x.txt", u"data\\old\\x.txt", u"data\\new\\x.txt", false},
                    ListCase{u"x.txt", u"", u"Data\\Old", false},  // no path: a name mask
                    ListCase{u"x.txt", u"", u"*\\x.txt", false}));

// Here the relative path is the folder itself, with or without a closing backslash. "old" has no
// slash, so it is compared with the name and not with the path.
INSTANTIATE_TEST_SUITE_P(Folders, MaskListTable,
                         testing::Values(ListCase{u"Old", u"data\\old", u"Data\\Old", true},
                                         ListCase{u"Old", u"data\\old\\", u"Data\\Old", true},
                                         ListCase{u"Old", u"data\\old", u"old", true},
                                         ListCase{u"Old", u"data\\old", u"*\\o*", true},
                                         ListCase{u"Older", u"data\\older", u"Data\\Old", false}));

TEST(MaskList, ABlankListGivesWayToTheDefault) {
  EXPECT_TRUE(MatchesMaskList(u"a.doc", u"", u" \t ", u"*.doc"));
  EXPECT_FALSE(MatchesMaskList(u"a.txt", u"", u"", u"*.doc"));
  // A list that isn't blank keeps the default out even when none of its entries match.
  EXPECT_FALSE(MatchesMaskList(u"a.doc", u"", u"*.txt", u"*.doc"));
  EXPECT_FALSE(MatchesMaskList(u"a.doc", u"", u"", u""));
}

TMaskObjectList Compiled(std::initializer_list<std::u16string_view> masks) {
  TMaskObjectList list;
  for (std::u16string_view mask : masks) list.emplace_back(WideString(mask));
  return list;
}

// Both results are asked for with a null list, to show that the answer is the argument itself and
// not a fixed value.
TEST(MaskObjects, AnEmptyOrMissingListGivesTheDefault) {
  const TMaskObjectList empty;
  EXPECT_TRUE(MatchesMaskObjects(u"a", u"", nullptr, true));
  EXPECT_FALSE(MatchesMaskObjects(u"a", u"", nullptr, false));
  EXPECT_TRUE(MatchesMaskObjects(u"a", u"", &empty, true));
}

TEST(MaskObjects, NameAndPathMasks) {
  const TMaskObjectList list =
      Compiled({u"*.tmp", u"Data\\Old", u"*\\cache\\*", u"*/.git", u"[0-9]*.log"});
  struct Case {
    std::u16string_view name, relativePath;
    bool matches;
  };
  for (const Case& c :
       {Case{u"x.TMP", u"a\\x.TMP", true}, Case{u"x.txt", u"data\\old\\x.txt", true},
        Case{u"x.txt", u"data\\older\\x.txt", false}, Case{u"x.txt", u"web\\Cache\\x.txt", true},
        Case{u"x.txt", u"web/cache/x.txt", true}, Case{u".git", u"src\\.git", true},
        Case{u"7.log", u"7.log", true}, Case{u"x.log", u"x.log", false}, Case{u"Old", u"", false},
        Case{u"x.txt", u"", false}}) {
    // The list has entries, so the default of false plays no part; a false result means that no
    // mask matched.
    EXPECT_EQ(MatchesMaskObjects(c.name, c.relativePath, &list, false), c.matches)
        << platform::win::WideToUtf8(c.relativePath);
  }
}

// Each call passes the default opposite to the expected result, so a default returned by mistake
// would fail. Without a path the mask is tried on "x.txt", which has no backslash for it to match.
TEST(MaskObjects, APathMaskWithoutAPathMatchesTheName) {
  const TMaskObjectList list = Compiled({u"*\\x.txt"});
  EXPECT_FALSE(MatchesMaskObjects(u"x.txt", u"", &list, true));
  EXPECT_TRUE(MatchesMaskObjects(u"x.txt", u"a\\x.txt", &list, false));
}

}  // namespace
}  // namespace base
