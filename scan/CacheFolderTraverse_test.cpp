// The cached listing: children from the database, implied folders, prefixes, forwarding.
#include "scan/CacheFolderTraverse.h"

#include <gtest/gtest.h>

#include <set>

#include "base/RetryPause.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "scan/SyncSimpleMemDatabase.h"
#include "testing/Environment.h"
#include "testing/TempTree.h"

namespace scan {
namespace {

namespace pw = platform::win;

// Checks the cached listing against a memory database and a real folder that hold different names,
// so the names returned tell which of the two answered. Fill writes the database records, List
// drains one listing through FindFirst, FindNext and FindClose, and the tests vary the mask, the
// side, UseCache and the volume slot. Records made here are present on the right; presence on the
// left is the caller's choice. The fixture owns both database and real traverser, which the cached
// listings only point to.
TDatabaseEntry Entry(const char16_t* folder, const char16_t* name, bool onLeft) {
  TDatabaseEntry entry;
  entry.Folder = folder;
  entry.Name = name;
  entry.Left = {onLeft, false, false, FILETIME{0x11223344, 0x01D00000}, 7};
  entry.Right = {true, false, false, FILETIME{0x11223344, 0x01D00000}, 7};
  return entry;
}

class CacheFolderTraverseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two sides need different slots, since one test lists both from the same records. The
    // file real.txt goes to the disk alone, so its name in a result proves that the real traverser
    // was asked.
    database_.Open(pw::WindowsPathOf(folder_ / "Profile.syncdb"), false);
    database_.LeftVolIdx = 1;
    database_.RightVolIdx = 2;
    real_.BasePath = side_.Path();
    side_.WriteFile("real.txt", "x");
  }

  void Fill() {
    // No record is written for the folders sub or sub\deep themselves; they can be known only
    // through the folder text of x.txt.
    for (const auto& entry : {Entry(u"", u"a.txt", true), Entry(u"", u"ab.txt", true),
                              Entry(u"", u"abc.txt", true), Entry(u"", u"b.txt", false),
                              Entry(u"\\sub\\deep", u"x.txt", true), Entry(u"", u"c.txt", true)}) {
      database_.WriteEntry(entry, true, 0, false);
    }
  }

  // Every name of one listing, in order.
  std::vector<WideString> List(tKZCacheFolderTraverse& cached, const WideString& mask) {
    std::vector<WideString> names;
    base::TSearchRecW record;
    int result = cached.FindFirst(real_.BasePath + mask, 0x3F, record, {});
    // The guard ends a listing that would otherwise repeat forever after 100 names, so such an
    // error shows as a wrong result instead of a hanging test.
    for (int guard = 0; result == 0 && guard < 100; ++guard) {
      names.push_back(record.Name);
      result = cached.FindNext(record);
    }
    cached.FindClose(record);
    return names;
  }

  test_support::ScratchRegistry registry_;
  test_support::ScratchFolder folder_;
  test_support::TempTree side_;
  platform::forms::VirtualClock clock_{45292.5};
  platform::forms::MainLoop loop_{clock_};
  platform::forms::MainLoopScope scope_{loop_};
  base::ScopedRetryPause noPause_{[](int) {}};
  tSyncSimpleMemDatabase database_;
  base::tKZWindowsFolderTraverse real_;
};

TEST_F(CacheFolderTraverseTest, ListsPresentChildrenThenImpliedFolders) {
  Fill();
  tKZCacheFolderTraverse cached(&real_, true, &database_);
  cached.BasePath = real_.BasePath;
  const std::vector<WideString> expected = {u"a.txt", u"ab.txt", u"abc.txt", u"c.txt", u"sub"};
  EXPECT_EQ(List(cached, u"\\*"), expected);
  // The right side sees b.txt, which the left side does not hold.
  tKZCacheFolderTraverse right(&real_, false, &database_);
  right.BasePath = real_.BasePath;
  const std::vector<WideString> rightNames = {u"a.txt", u"ab.txt", u"abc.txt",
                                              u"b.txt", u"c.txt",  u"sub"};
  EXPECT_EQ(List(right, u"\\*"), rightNames);
  // Neither level has a folder record: deep is derived from x.txt lying in \sub\deep, and one
  // level further down the record itself is listed.
  EXPECT_EQ(List(cached, u"\\sub\\*"), std::vector<WideString>{u"deep"});
  EXPECT_EQ(List(cached, u"\\sub\\deep\\*"), std::vector<WideString>{u"x.txt"});
}

TEST_F(CacheFolderTraverseTest, APrefixStopsAfterTheMatchingRecords) {
  Fill();
  tKZCacheFolderTraverse cached(&real_, true, &database_);
  cached.BasePath = real_.BasePath;
  const std::vector<WideString> expected = {u"ab.txt", u"abc.txt"};
  // a.txt sorts before the prefix and c.txt after it, so both ends of the matching range are
  // checked; the implied folder sub must not appear either.
  EXPECT_EQ(List(cached, u"\\ab*"), expected);
}

TEST_F(CacheFolderTraverseTest, ForwardsWhenTheDatabaseCannotAnswer) {
  // The real traverser's own listing, dot entries included.
  const std::vector<WideString> real = {u".", u"..", u"real.txt"};
  {  // An empty database.
    tKZCacheFolderTraverse cached(&real_, true, &database_);
    cached.BasePath = real_.BasePath;
    EXPECT_EQ(List(cached, u"\\*"), real);
  }
  Fill();
  tKZCacheFolderTraverse cached(&real_, true, &database_);
  cached.BasePath = real_.BasePath;
  // The path does not exist, yet the answer is true while UseCache has its initial value. With
  // UseCache off, the missing file below is answered with false.
  EXPECT_TRUE(cached.FileExists(u"C:\\nowhere\\none.txt", 1)) << "database listing is the default";
  cached.UseCache = false;
  EXPECT_EQ(List(cached, u"\\*"), real);
  EXPECT_FALSE(cached.FileExists(real_.BasePath + u"\\none.txt", 1));
  cached.UseCache = true;
  EXPECT_EQ(List(cached, u"\\real.txt"), std::vector<WideString>{u"real.txt"})
      << "a mask without * is forwarded";
  // A database without anything for the side's slot.
  database_.LeftVolIdx = 3;
  tKZCacheFolderTraverse unbound(&real_, true, &database_);
  unbound.BasePath = real_.BasePath;
  EXPECT_EQ(List(unbound, u"\\*"), real);
}

TEST_F(CacheFolderTraverseTest, TheSharedKeySettingsStayAsTheyWere) {
  Fill();
  // Distinctive values, so that a lookup which overwrote the shared settings without restoring
  // them would be noticed afterwards.
  database_.RightOffset = u"\\x";
  database_.KeyBasePath = u"C:\\left";
  tKZCacheFolderTraverse right(&real_, false, &database_);
  right.BasePath = real_.BasePath;
  List(right, u"\\ab*");
  EXPECT_FALSE(database_.UseRightOffset);
  EXPECT_EQ(database_.KeyBasePath, u"C:\\left");
}

TEST_F(CacheFolderTraverseTest, UnwrapFreesOnlyTheWrapper) {
  std::unique_ptr<base::tKZFolderTraverse> traverser =
      std::make_unique<tKZCacheFolderTraverse>(&real_, true, &database_);
  // The answer points to the fixture's own traverser, which must outlive the freed wrapper; the
  // emptied unique_ptr shows that the wrapper is gone.
  EXPECT_EQ(UnwrapCacheTraverser(traverser), &real_);
  EXPECT_EQ(traverser, nullptr);
  std::unique_ptr<base::tKZFolderTraverse> plain =
      std::make_unique<base::tKZWindowsFolderTraverse>();
  base::tKZFolderTraverse* same = plain.get();
  EXPECT_EQ(UnwrapCacheTraverser(plain), same);
}

}  // namespace
}  // namespace scan
