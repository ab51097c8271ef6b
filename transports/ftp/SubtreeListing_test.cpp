// The recursive listing in parts: which sub-folders are listed apart, and the check that
// keeps a server that ignores the recursive option from hiding the folders below them.
#include "transports/ftp/SubtreeListing.h"

#include <gtest/gtest.h>

namespace transports {
namespace {

// The first character is what tells a folder (d) from a file (-) and a link (l) here; lines end in
// CRLF so that they can be strung together into one listing.
std::string Dir(const std::string& name) {
  return "drwxr-xr-x   2 ann      staff        4096 Mar  5 10:20 " + name + "\r\n";
}
std::string File(const std::string& name) {
  return "-rw-r--r--   1 ann      staff         123 Mar  5 10:20 " + name + "\r\n";
}

// One sub-folder name that cannot be sent empties the whole answer, not just its own place in it:
// "a" and "my docs" give an empty list, not {"a"}, since listing only "a" apart would lose the
// other subtree. "." and "..", files and links are passed over without that effect.
TEST(SubtreeListing, ListsApartOnlySubfoldersItCanNameAsTheyAre) {
  const std::string link = "lrwxrwxrwx   1 ann      staff           3 Mar  5 10:20 l -> a\r\n";
  struct Case {
    const char* name;
    std::string listing;
    std::vector<AnsiString> subfolders;
  } cases[] = {
      {"folders in the order listed",
       Dir(".") + Dir("..") + Dir("b") + File("f") + Dir("a") + link,
       {"b", "a"}},
      {"no sub-folders", Dir(".") + File("f"), {}},
      {"a blank in a name", Dir("a") + Dir("my docs"), {}},
      {"an option", Dir("a") + Dir("-R"), {}},
      {"a pattern", Dir("a") + Dir("x[1]"), {}},
      {"a heading's colon", Dir("a") + Dir("c:"), {}},
      {"another listing form", "03-05-24  10:20AM       <DIR>          a\r\n", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SubfoldersToListApart(c.listing), c.subfolders) << c.name;
  }
}

TEST(SubtreeListing, TrustsOnlyListingsThatShowEveryFolderUnderItsHeading) {
  // The top listing shows "a" and "b", and the join supplies their headings, so the verdict of
  // each case turns on the answers alone. When "a" answers with an entry "deep" but no heading
  // "a/deep:" follows, the listing is refused; a heading "a/other:" does not make up for it.
  const std::string top = Dir(".") + Dir("a") + Dir("b") + File("top.txt");
  struct Case {
    const char* name;
    std::string a;  // the server's answer to the recursive listing of "a"
    std::string b;
    bool trusted;
  } cases[] = {
      {"subtrees listed", Dir(".") + Dir("deep") + "\r\na/deep:\r\n" + Dir(".") + File("f"),
       Dir(".") + File("g"), true},
      {"an empty folder shows its own entry", Dir(".") + Dir("deep") + "\r\na/deep:\r\n" + Dir("."),
       Dir("."), true},
      {"the recursive option ignored", Dir(".") + Dir("deep"), Dir(".") + File("g"), false},
      {"the heading of another folder", Dir(".") + Dir("deep") + "\r\na/other:\r\n" + File("f"),
       Dir("."), false},
  };
  for (const Case& c : cases) {
    const std::string joined = JoinSubtreeListings(top, {"a", "b"}, {c.a, c.b});
    EXPECT_EQ(ListsEveryFolderItShows(joined), c.trusted) << c.name << ":\n" << joined;
  }
}

}  // namespace
}  // namespace transports
