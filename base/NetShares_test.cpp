/*
 * Runs the share functions against a table of made-up drives and shares that lead to temporary
 * folders, so no real network is needed. Each test calls the listing or a change and then checks
 * the returned values, the listing and the text of the run log. The drive table, the run log and
 * the detail switch are shared by the whole process, so the fixture sets up the first two before a
 * test and resets all three afterwards.
 */
#include "base/NetShares.h"

#include <gtest/gtest.h>

#include "base/ProgramSwitches.h"
#include "base/SyncFileHelpers.h"
#include "base/SystemUtils.h"
#include "base/ThreadRunLog.h"
#include "platform/win/HostPath.h"
#include "platform/win/TempFolder.h"
#include "platform/win/Text.h"
#include "testing/Environment.h"
#include "testing/TempTree.h"

namespace base {
namespace {

namespace win = platform::win;

class NetShares : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.MakeFolder("data/sub");
    tree_.MakeFolder("home");
    // Two shares belong to this computer and one to "nas", so a listing for D: finds two, with
    // Data at position 1 and home at 2. As D: is the root of the tree, share paths come back as
    // "D:\data" and "D:\home".
    win::SetDriveTable({{u"C:", "/"},
                        {u"D:", tree_.Root()},
                        {local_ + u"\\Data", tree_.Host("data")},
                        {local_ + u"\\home", tree_.Host("home")},
                        {u"\\\\nas\\backup", tree_.Host("home")}});
    ThreadRunLog().File.Assign(tree_.Path("run.log"));
    ThreadRunLog().File.Rewrite();
    // Set last, when the file is ready to take lines.
    ThreadRunLog().Open = true;
  }
  void TearDown() override {
    // Cleared before the file is closed, so that no line is sent to a closed file.
    ThreadRunLog().Open = false;
    ThreadRunLog().File.Close();
    win::SetDriveTable({});
    LogShareDetails = false;
  }

  // Closing first brings buffered lines to disk. The log is then reopened for appending, so the
  // test can go on logging and TearDown finds an open file to close.
  std::string RunLog() {
    ThreadRunLog().File.Close();
    auto text = tree_.ReadFile("run.log").value_or("");
    ThreadRunLog().File.Append();
    return text;
  }

  test_support::TempTree tree_{win::PrivateTempFolder()};
  const WideString local_ = u"\\\\" + ComputerName();
};

TEST_F(NetShares, ALocalBaseFolderListsEveryDiskShareAsAPseudoEntry) {
  // One entry in the list and a count of 5 beforehand show that both are added to, not replaced: 1
  // + 2 = 3 and 5 + 2 = 7.
  std::vector<WIN32_FIND_DATAW> list(1);
  int added = 5;
  TShareListing listing;
  EXPECT_EQ(ListRelevantShares(&list, u"D:\\data", added, listing, {}), 2);
  EXPECT_EQ(added, 7);
  EXPECT_EQ(listing.ShareBaseFolder, u"D:\\data");
  EXPECT_EQ(listing.ShareBaseNetPath, u"D:\\data");
  ASSERT_EQ(listing.Shares.size(), 2u);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].cFileName, u"\\\\ SHARE: \"Data\"");
  EXPECT_EQ(list[1].dwFileAttributes, kShareEntryAttribute);
  EXPECT_EQ(list[1].nFileSizeLow, 1u);
  EXPECT_EQ(list[2].cFileName, u"\\\\ SHARE: \"home\"");
  EXPECT_EQ(list[2].nFileSizeLow, 2u);
  EXPECT_EQ(list[2].nFileSizeHigh, 0u);
  // No share here carries a security descriptor; the entries are made all the same.
  EXPECT_NE(RunLog().find("Security descriptor missing for: Data on " + win::WideToUtf8(local_)),
            std::string::npos);
}

TEST_F(NetShares, ANetworkBaseFolderFindsItsShareIgnoringCase) {
  // In the last case "nas" can be listed but has no share "other": the folder stays empty while
  // the network form is still built. The third ends in D:\home because backup and home lead to the
  // same folder.
  struct Case {
    WideString base, folder, netPath;
  } cases[] = {
      {local_ + u"\\DATA\\sub", u"D:\\data\\sub", local_ + u"\\DATA\\sub"},
      {local_ + u"\\home", u"D:\\home", local_ + u"\\home"},
      {u"\\\\NAS\\Backup\\x", u"D:\\home\\x", u"\\\\NAS\\Backup\\x"},
      {u"\\\\nas\\other\\x", u"", u"\\\\nas\\other\\x"},
  };
  for (const auto& c : cases) {
    int added = 0;
    TShareListing listing;
    EXPECT_EQ(ListRelevantShares(nullptr, c.base, added, listing, {}), 0);
    EXPECT_EQ(added, 0);
    EXPECT_EQ(listing.ShareBaseFolder, c.folder) << win::WideToUtf8(c.base);
    EXPECT_EQ(listing.ShareBaseNetPath, c.netPath) << win::WideToUtf8(c.base);
  }
}

TEST_F(NetShares, AFailedListingIsLoggedAndAddsNothing) {
  std::vector<WIN32_FIND_DATAW> list;
  int added = 0;
  TShareListing listing;
  EXPECT_EQ(ListRelevantShares(&list, u"\\\\elsewhere\\s\\x", added, listing, {}), 0);
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(listing.Shares.empty());
  // 53 is the Windows error for a network path that was not found. The space after it keeps a
  // longer number from matching.
  EXPECT_NE(RunLog().find("Error listing file shares for \\\\elsewhere: 53 "), std::string::npos);
}

TEST_F(NetShares, ASelectionKeepsOnlyTheSharesItAccepts) {
  std::vector<WIN32_FIND_DATAW> list;
  int added = 0;
  TShareListing listing;
  // The lines about the share looked for and the base folder are written only with details on.
  LogShareDetails = true;
  const TShareSelection onlyHome = [](const WideString& path) { return path == u"D:\\home"; };
  // The selection refuses Data, yet the base folder is still found through it, because that search
  // covers the whole listing. Only home becomes an entry.
  EXPECT_EQ(ListRelevantShares(&list, local_ + u"\\data", added, listing, onlyHome), 1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].nFileSizeLow, 2u);  // still its position in the whole listing
  const std::string log = RunLog();
  EXPECT_NE(log.find("we're looking for share \"DATA\"."), std::string::npos) << log;
  EXPECT_NE(log.find("ShareBaseFolder=D:\\data,  ShareBaseNetPath="), std::string::npos) << log;
  // The name is filled up to 30 characters and each flag takes 6; both are FALSE as the share has
  // no descriptor.
  EXPECT_NE(log.find(" = Data                           FALSE FALSE -> D:\\data"),
            std::string::npos)
      << log;
}

TEST_F(NetShares, APseudoEntryNameIsCutTo259Characters) {
  SHARE_INFO_502 share;
  share.netname = WideString(300, u'n');
  // The full text would have 10 + 1 + 300 + 1 = 312 characters.
  const auto entry = SharePseudoEntry(share, 3);
  EXPECT_EQ(entry.cFileName.size(), 259u);
  EXPECT_TRUE(entry.cFileName.starts_with(u"\\\\ SHARE: \"nnn"));
}

TEST_F(NetShares, ChangesAnswerThePlatformsErrorTruthfully) {
  // With PATH leading nowhere no Samba command can be found, so each change ends with 120, the
  // Windows error for a call that is not implemented.
  const test_support::ScopedEnvironment withoutSamba("PATH", "/nonexistent");
  SHARE_INFO_502 share;
  share.netname = u"Data";
  // The path ends in two backslashes, and both must be gone from the logged line. The next call
  // passes a drive root, which must keep its own.
  EXPECT_FALSE(CreateOrUpdateNetShare(u"D:\\", u"D:\\data\\\\", share, false, false));
  EXPECT_FALSE(CreateOrUpdateNetShare(u"D:\\", u"C:\\", share, true, false));
  // The calls above worked on copies, so the path is still empty here and has to be set for the
  // deletion's log line.
  share.path = u"D:\\data";
  DeleteNetShare(u"D:\\", share);
  const std::string log = RunLog();
  const std::string computer = win::WideToUtf8(local_);
  for (const std::string& line : {
           "Creating share Data on computer " + computer + " for path D:\\data\r\n",
           "Result code:120 = " + SystemMessageText(120, true),
           "Trying to update share Data on computer " + computer + " for path C:\\\r\n",
           "Deleted share Data, result code: 120, on computer " + computer + " for path D:\\data",
       }) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

}  // namespace
}  // namespace base
