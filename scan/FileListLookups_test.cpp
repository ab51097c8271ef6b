/*
 * Exercises the lookups and small records a profile keeps beside its file list: finding an entry
 * by folder and name, the order by name, the filtered items and the deletion-reason text. Entries
 * are made by hand and stored in the profile's own list, so expected indexes follow the order of
 * the Add calls. One test also creates the list window to see the number it shows.
 */
#include <gtest/gtest.h>

#include "base/PackedWideText.h"
#include "platform/win/Text.h"
#include "scan/SyncProfilePrep.h"
#include "testing/SyncProfilePrepTesting.h"
#include "ui/KZForm.h"
#include "ui/Progress.h"

namespace scan {
namespace {

using testing::RecordingHost;
using testing::TestProfile;

class FileListLookupsTest : public ::testing::Test {
 protected:
  // NormalizeFolder brings the folder into the form FindEntry searches for; without it a match by
  // bytes could fail. The fixed bases C:\left and C:\right show up in the deletion records.
  TFileListEntry& Add(std::u16string_view folder, std::u16string_view name) {
    auto entry = std::make_unique<TFileListEntry>();
    entry->Folder = base::TPackedText(base::PackWideString(folder, 0));
    entry->NormalizeFolder();
    entry->SetName(name);
    entry->LeftBase = base::TPackedText(base::PackWideString(u"C:\\left", 0));
    entry->RightBase = base::TPackedText(base::PackWideString(u"C:\\right", 0));
    profile_.FileList.push_back(std::move(entry));
    return *profile_.FileList.back();
  }

  RecordingHost host_;
  TestProfile profile_{host_};
};

TEST_F(FileListLookupsTest, EntriesAreFoundByFolderAndNameAsTheListKeepsThem) {
  Add(u"", u"top.txt");                 // 0
  Add(u"\\docs", u"a.txt");             // 1
  Add(u"\\docs\\sub", u"a.txt");        // 2
  Add(u"\\docs", u"a.txt");             // 3: a second one, found from the end
  Add(u"\\docs", u"\u4E2D\u6587.txt");  // 4: a wide name
  struct Case {
    std::u16string folder, name;
    bool backward;
    int expected;
  };
  // Covers slashes of both kinds, a missing leading and an extra trailing backslash, and both
  // directions. Entries 1 and 3 are equal, so the direction decides which index comes back, and
  // A.txt finds nothing because case counts.
  const Case cases[] = {
      {u"\\", u"top.txt", false, 0},       {u"/", u"top.txt", false, 0},
      {u"", u"top.txt", true, 0},          {u"\\docs", u"a.txt", false, 1},
      {u"\\docs", u"a.txt", true, 3},      {u"\\docs\\", u"a.txt", false, 1},
      {u"docs\\sub", u"a.txt", false, 2},  {u"\\docs\\sub\\", u"a.txt", true, 2},
      {u"\\docs", u"A.txt", false, -1},    {u"\\docs", u"\u4E2D\u6587.txt", false, 4},
      {u"\\nowhere", u"a.txt", false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder.begin(), c.folder.end()));
    EXPECT_EQ(profile_.FindEntry(c.folder, c.name, c.backward), c.expected);
  }
}

// The two files called same.txt are added with \b before \a, so only the comparison of folders can
// bring \a to the front.
TEST_F(FileListLookupsTest, TheNameOrderComparesNamesThenFolders) {
  Add(u"\\b", u"same.txt");
  Add(u"", u"zeta.txt");
  Add(u"\\a", u"same.txt");
  Add(u"", u"Alpha.txt");
  const std::vector<TFileListEntry*> sorted = profile_.SortedByName();
  ASSERT_EQ(sorted.size(), 4u);
  EXPECT_EQ(sorted[0]->GetName(false), u"Alpha.txt");
  EXPECT_EQ(sorted[1]->GetFolder(), u"\\a");
  EXPECT_EQ(sorted[2]->GetFolder(), u"\\b");
  EXPECT_EQ(sorted[3]->GetName(false), u"zeta.txt");
  EXPECT_EQ(profile_.FileList[0]->GetFolder(), u"\\b");  // the list itself keeps its order
}

TEST_F(FileListLookupsTest, FilteredItemsAreListedUpToAHundredThenEtc) {
  // Paths 0 to 99 fill the list, path 100 adds "etc.", and the other 49 only raise the counter.
  for (int i = 0; i < 150; ++i) {
    const std::string path = "C:\\x\\" + std::to_string(i);
    profile_.AddFilteredPath(WideString(path.begin(), path.end()), nullptr, false);
  }
  EXPECT_EQ(profile_.ItemsNotAdded, 150);
  ASSERT_EQ(profile_.FilteredItems.size(), 101u);
  EXPECT_EQ(profile_.FilteredItems[99], u"C:\\x\\99");
  EXPECT_EQ(profile_.FilteredItems[100], u"etc.");

  // Path 5 is among the first hundred, so it is recognised as a duplicate.
  profile_.AddFilteredPath(u"C:\\x\\5", nullptr, true);  // listed already: not counted again
  EXPECT_EQ(profile_.ItemsNotAdded, 150);
  profile_.Reset();
  EXPECT_TRUE(profile_.FilteredItems.empty());
}

TEST_F(FileListLookupsTest, TheListWindowShowsHowManyItemsTheFiltersLeftOut) {
  // This item still raises ItemsNotAdded, which is why the count below includes 2 items and not 1.
  profile_.AddFilteredPath(u"C:\\x\\before", nullptr, false);  // no window yet: nothing to show
  // The window has to exist before the next AddFilteredPath, since the caption is set only during
  // such a call.
  ui::TFListProgress& window = ui::CreateAppForm<ui::TFListProgress>(ui::ThreadProgress);
  profile_.ItemsFound = 10;
  profile_.EntryCount = 7;
  profile_.AddFilteredPath(u"C:\\x\\skipped", nullptr, false);
  EXPECT_EQ(window.lbFiltered.Caption(), u"5");  // 10 found + 2 not added - 7 entries
  // The window is freed through the same pointer it was created with, so later tests start without
  // one.
  ui::FreeAppForm(ui::ThreadProgress);
}

TEST_F(FileListLookupsTest, ADeletionRecordNamesTheSideWhereTheFileIsFirst) {
  TFileListEntry& onRight = Add(u"\\docs", u"x.txt");
  onRight.RightExists = true;
  EXPECT_EQ(DeletionReasonRecord("Quellin", onRight),
            "Quellin,/docs/x.txt,should be deleted on,/right,because it does not exist on,/left");
  // With the file on both sides the left one is taken, so the two roots change places in the
  // record.
  onRight.LeftExists = true;
  EXPECT_EQ(DeletionReasonRecord("PrepSyncPreview", onRight),
            "PrepSyncPreview,/docs/x.txt,should be deleted on,/left,because it does not exist "
            "on,/right");

  // Paths and names as Linux has them, in UTF-8.
  TFileListEntry& named = Add(u"\\docs", platform::win::HostNameToWide("a:b?\xCE\xA9.txt"));
  // The colon and question mark in this name, which Windows does not allow, must come back
  // unchanged from the wide form.
  named.LeftExists = true;
  const std::string record = DeletionReasonRecord("Quellin", named);
  EXPECT_TRUE(record.starts_with("Quellin,/docs/a:b?\xCE\xA9.txt,")) << record;
}

}  // namespace
}  // namespace scan
