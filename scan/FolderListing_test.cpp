/*
 * Tests how a sync profile lists one folder through `FindThem`, and how it tells its own work
 * files by name. The first tests list a real temporary tree; the later ones replace the traverser
 * with a fake that hands out chosen names and error codes, so failures can be placed at the start
 * or the end of a listing. Within a fixture test all listings share one profile, so its counters,
 * messages and failure flag carry over from call to call and the order of the checks matters. The
 * last two tests need no folder and work on names alone.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/DateTexts.h"
#include "base/FolderTraverse.h"
#include "platform/win/DateTime.h"
#include "platform/win/Text.h"
#include "scan/SyncActions.h"
#include "testing/Environment.h"
#include "testing/RunLogCapture.h"
#include "testing/SyncProfilePrepTesting.h"
#include "testing/TempTree.h"

namespace scan {
namespace {

namespace win = platform::win;
using test_support::RunLogCapture;
using test_support::TempTree;
using testing::RecordingHost;
using testing::TestProfile;

// Keeps the list's order, so comparisons against it check sorting as well as content.
std::vector<std::string> NamesOf(const TFoundList& list) {
  std::vector<std::string> names;
  for (const auto& item : list) names.push_back(win::WideToUtf8(item->Data.cFileName));
  return names;
}

// One side's listing of a folder and what it reported.
struct Listing {
  // A failed listing and an empty one both give a Result of 0; only Failed tells them apart. Files
  // and Folders count what was met before masks and folding, so they can exceed Result.
  TFoundList Items;
  int Result = 0;
  bool AnyFiltered = false;
  bool Failed = false;
  std::int32_t Files = 0;
  std::int32_t Folders = 0;
};

class FolderListingTest : public ::testing::Test {
 protected:
  // With the message list cleared here, a list found later was created by the listing itself.
  FolderListingTest() : profile_(host_) { profile_.RunMessages = nullptr; }

  // An empty relativePath means the folder is the base of its side, which changes how "not found"
  // and a refused transfer mode are handled. Without a traverser the real file system is read. The
  // returned counts start from zero on each call, unlike the profile's own totals.
  Listing List(const WideString& folder, bool isRight, base::tKZFolderTraverse* traverser = nullptr,
               const WideString& relativePath = u"") {
    Listing listing;
    bool hasItems = false, flag = false, empty = true;
    listing.Result =
        profile_.FindThem(listing.Items, folder, isRight, relativePath, false, listing.AnyFiltered,
                          hasItems, flag, traverser ? *traverser : traverser_, false, empty,
                          listing.Files, listing.Folders, false, listing.Failed, true, 0, 2, u"*");
    // Checked on every call, so each test also proves that the flag and the item count agree.
    EXPECT_EQ(hasItems, listing.Result > 0);
    return listing;
  }

  // Versions are compared by times, some from file dates and some from stamps in names, so the
  // zone is fixed. Members are built in declaration order: the zone is set before the others
  // exist, and host_ has to stay above profile_, which is constructed from it.
  test_support::ScopedTimeZone zone_{"UTC"};
  TempTree tree_;
  RecordingHost host_;
  TestProfile profile_;
  base::tKZWindowsFolderTraverse traverser_;
};

TEST_F(FolderListingTest, MasksFilterFilesAndCountWhatTheyLeftOut) {
  tree_.WriteFile("a.txt");
  tree_.WriteFile("b.log");
  tree_.WriteFile("C.txt");
  tree_.MakeFolder("docs");
  tree_.MakeFolder("cache");
  profile_.FileMasks = u"*.txt";
  profile_.ExcludeMasks = u"cache";
  profile_.BuildMaskLists();

  const Listing listing = List(tree_.Path(), false);
  // The order ignores case, as "a.txt" comes before "C.txt". "docs" stays although it doesn't
  // match *.txt, so the file mask is not applied to folders.
  EXPECT_EQ(NamesOf(listing.Items), (std::vector<std::string>{"a.txt", "C.txt", "docs"}));
  EXPECT_EQ(listing.Result, 3);
  EXPECT_FALSE(listing.Failed);
  EXPECT_TRUE(listing.AnyFiltered);
  // Three files and two folders were met, five scanned in all. Dropping b.log and cache leaves the
  // three items, with one skip counted for each kind on the left side only.
  EXPECT_EQ(listing.Files, 3);
  EXPECT_EQ(listing.Folders, 2);
  EXPECT_EQ(profile_.LeftSkippedFiles, 1);
  EXPECT_EQ(profile_.LeftSkippedFolders, 1);
  EXPECT_EQ(profile_.RightSkippedFiles, 0);
  EXPECT_EQ(profile_.ScannedItemCount, 5);

  profile_.IncludeSubfolders = false;
  EXPECT_EQ(NamesOf(List(tree_.Path(), false).Items), (std::vector<std::string>{"a.txt", "C.txt"}));
}

TEST_F(FolderListingTest, StoredVersionsFoldIntoOneItemThatKnowsTheirNames) {
  tree_.WriteFile("a.txt", "newest");
  tree_.WriteFile("a.d20100625-t143000.txt", "older");
  tree_.WriteFile("b.txt");
  // Both files get the same modification time, so only the 2010 stamp in the second name can make
  // it the older version.
  ASSERT_TRUE(tree_.SetModified("a.txt", 1600000000));  // 2020-09-13
  ASSERT_TRUE(tree_.SetModified("a.d20100625-t143000.txt", 1600000000));

  Listing listing = List(tree_.Path(), true);
  ASSERT_EQ(NamesOf(listing.Items), (std::vector<std::string>{"a.txt", "b.txt"}));
  const FoundItem& item = *listing.Items[0];
  // The contents differ in length to show which version was chosen: "newest" has 6 bytes, "older"
  // has 5.
  EXPECT_EQ(item.Data.nFileSizeLow, 6u);  // the newer version is the item
  ASSERT_TRUE(item.AlternativeNames);
  // The list includes the plain name too, not just the stamped ones. A file with a single version,
  // such as b.txt, has no list at all.
  EXPECT_EQ(*item.AlternativeNames,
            (std::vector<WideString>{u"a.d20100625-t143000.txt", u"a.txt"}));
  EXPECT_EQ(listing.Files, 3);
  EXPECT_TRUE(profile_.NamesDemangled);
  EXPECT_FALSE(listing.Items[1]->AlternativeNames);

  // A date limit prefers the version kept at or before it.
  profile_.FileDateLimitOn = true;
  // This date lies between the two versions, 2010-06-25 and 2020-09-13, so the stamped one is now
  // chosen. Both names remain known to the item.
  profile_.FileDateLimit = win::EncodeDate(2011, 1, 1);
  listing = List(tree_.Path(), true);
  ASSERT_EQ(NamesOf(listing.Items), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(listing.Items[0]->Data.nFileSizeLow, 5u);
  EXPECT_EQ(listing.Items[0]->AlternativeNames->size(), 2u);

  // The left side keeps stored names as they are.
  EXPECT_EQ(List(tree_.Path(), false).Result, 3);
}

TEST_F(FolderListingTest, StreamFilesAndShortNamesNeverPairWithTheFilesTheyBelongTo) {
  tree_.WriteFile("a.txt");
  tree_.WriteFile("._a.txt");
  tree_.WriteFile("._lonely");
  tree_.WriteFile("REPORT~1.DOC");
  profile_.AlternateDataStreams = true;

  const Listing right = List(tree_.Path(), true);
  // "._a.txt" disappears because its file a.txt is present, while "._lonely" has no such file and
  // stays. The short name gets a \x01 prefix, which sorts it first and keeps it from equalling a
  // real name. The escape ends there only because R is not a hex digit.
  ASSERT_EQ(NamesOf(right.Items),
            (std::vector<std::string>{"\x01REPORT~1.DOC", "._lonely", "a.txt"}));
  EXPECT_EQ(right.Items[0]->Data.dwFileAttributes & kShortNameMark, kShortNameMark);
  // The left side keeps its stream files as files.
  EXPECT_EQ(List(tree_.Path(), false).Result, 4);
}

TEST_F(FolderListingTest, LinksAreListedAsLinksOnlyWhenFollowed) {
  tree_.WriteFile("target.txt");
  // Link targets are relative to the folder holding the link, so this one resolves, while
  // "dangling" points at nothing.
  std::filesystem::create_symlink("target.txt", tree_.Host("link.txt"));
  std::filesystem::create_symlink("missing", tree_.Host("dangling"));

  Listing listing = List(tree_.Path(), false);
  EXPECT_EQ(NamesOf(listing.Items), (std::vector<std::string>{"target.txt"}));
  // Links that are not followed are left out of the file count as well as the items.
  EXPECT_EQ(listing.Files, 1);

  profile_.FollowReparsePoints = true;
  listing = List(tree_.Path(), false);
  ASSERT_EQ(NamesOf(listing.Items),
            (std::vector<std::string>{"dangling", "link.txt", "target.txt"}));
  // The bit is set on both links, even the one without a target, and clear on the plain file.
  EXPECT_EQ(listing.Items[0]->Data.dwFileAttributes & 0x40, 0x40u);
  EXPECT_EQ(listing.Items[1]->Data.dwFileAttributes & 0x40, 0x40u);
  EXPECT_EQ(listing.Items[2]->Data.dwFileAttributes & 0x40, 0u);
}

TEST_F(FolderListingTest, AMissingFolderIsEmptyAndNoError) {
  // Covers a missing last folder and a path whose parent is missing too, both listed as base
  // folders.
  for (const WideString& folder : {tree_.Path("gone"), tree_.Path("gone/deeper")}) {
    const Listing listing = List(folder, false);
    EXPECT_EQ(listing.Result, 0);
    EXPECT_FALSE(listing.Failed);
  }
  EXPECT_TRUE(!profile_.RunMessages || profile_.RunMessages->empty());
  EXPECT_FALSE(profile_.RunFailed);
}

// A side whose listing comes from elsewhere: a server or a listing file.
// It can fail at the start or after its names with a chosen error.
class NamedEntriesTraverser : public base::tKZWindowsFolderTraverse {
 public:
  // A non-zero firstError fails the listing before any name is given; endError is returned once
  // the names run out. The default 18 is the normal end of a listing.
  explicit NamedEntriesTraverser(std::vector<WideString> names, int firstError = 0,
                                 int endError = 18)
      : names_(std::move(names)), firstError_(firstError), endError_(endError) {}
  int FindFirst(const WideString&, DWORD, base::TSearchRecW& record,
                const base::TListingOptions&) override {
    // Rewinding lets one traverser be listed more than once. With no names, the first call already
    // returns endError.
    next_ = 0;
    return firstError_ != 0 ? firstError_ : FindNext(record);
  }
  int FindNext(base::TSearchRecW& record) override {
    if (next_ >= names_.size()) return endError_;
    record = base::TSearchRecW();
    record.Name = names_[next_++];
    record.FindData.cFileName = record.Name;
    record.FindData.dwFileAttributes = 0x20;
    return 0;
  }
  void FindClose(base::TSearchRecW&) override {}

 private:
  std::vector<WideString> names_;
  int firstError_;
  int endError_;
  std::size_t next_ = 0;
};

// A server that lists only in the other transfer mode.
class ModeSwitchingTraverser : public NamedEntriesTraverser {
 public:
  ModeSwitchingTraverser() : NamedEntriesTraverser({u"a.txt"}) {}
  int FindFirst(const WideString& path, DWORD mask, base::TSearchRecW& record,
                const base::TListingOptions& options) override {
    // Fails until the listing reacts by toggling the mode and asking again, so the check below
    // sees only the options of a repeated attempt.
    if (!switched_) return 10060;
    EXPECT_EQ(options.ListingMode, 2);
    return NamedEntriesTraverser::FindFirst(path, mask, record, options);
  }
  bool TogglePassiveMode() override {
    // Each call flips the mode, so a second toggle would make the server fail again.
    switched_ = !switched_;
    return true;
  }

 private:
  bool switched_ = false;
};

TEST_F(FolderListingTest, ABaseFolderListedOnlyInTheOtherModeKeepsThatMode) {
  ModeSwitchingTraverser server;
  ASSERT_TRUE(profile_.RightFtp.Passive);
  const Listing listing = List(u"ftp://host/base", true, &server);
  EXPECT_EQ(NamesOf(listing.Items), (std::vector<std::string>{"a.txt"}));
  // The mode that worked is stored for the side that was listed; the other side keeps its own.
  EXPECT_FALSE(profile_.RightFtp.Passive);
  EXPECT_TRUE(profile_.LeftFtp.Passive);
}

TEST_F(FolderListingTest, ListingErrorsFailTheListingAndAreReported) {
  profile_.Unattended = true;
  NamedEntriesTraverser denied({}, 5);
  Listing listing = List(u"ftp://host/base/sub", false, &denied, u"\\sub");
  EXPECT_EQ(listing.Result, 0);
  EXPECT_TRUE(listing.Failed);
  ASSERT_TRUE(profile_.RunMessages && profile_.RunNotes);
  ASSERT_EQ(profile_.RunMessages->size(), 1u);
  // The message carries the full folder path, and the note beside it the relative one.
  EXPECT_NE(profile_.RunMessages->front().find(u"ftp://host/base/sub"), WideString::npos);
  EXPECT_EQ(profile_.RunNotes->front(), u"\\sub");

  // Broken off half-way: what was listed is not handed on as the folder's content.
  NamedEntriesTraverser broken({u"a.txt", u"b.txt"}, 0, 59);
  listing = List(u"ftp://host/base/sub", false, &broken, u"\\sub");
  EXPECT_EQ(listing.Result, 0);
  EXPECT_TRUE(listing.Failed);
  EXPECT_TRUE(listing.Items.empty());
  EXPECT_EQ(profile_.RunMessages->size(), 2u);

  // The same error 5 as in the first case: the listing still fails, but no message is added and
  // the count stays at 2.
  NamedEntriesTraverser systemFolder({}, 5);
  EXPECT_TRUE(
      List(u"C:\\System Volume Information", false, &systemFolder, u"\\System Volume Information")
          .Failed);
  EXPECT_EQ(profile_.RunMessages->size(), 2u);
  // Has to come before the next case: three failed listings have not failed the run, the lost
  // device will.
  EXPECT_FALSE(profile_.RunFailed);

  // A network device that went away fails the run.
  NamedEntriesTraverser gone({}, 55);
  listing = List(u"\\\\nas\\share", false, &gone);
  EXPECT_EQ(listing.Result, 0);
  EXPECT_TRUE(profile_.RunFailed);
  EXPECT_NE(profile_.LastResult.find(u"Error accessing folder \\\\nas\\share: "), WideString::npos);
}

// A sub-folder is listed because its parent's listing showed it: "not found" then is a
// failed listing, never a folder whose files were all deleted. Only the base folder, whose
// absence the run checks first, and a mask that matches nothing list as empty.
TEST_F(FolderListingTest, ASubFolderThatAnswersNotFoundFailsUnlikeTheBase) {
  profile_.Unattended = true;
  struct Case {
    const char* what;
    int firstError;
    const char16_t* relativePath;
    bool failed;
  };
  const Case cases[] = {
      {"sub-folder not found", 3, u"\\sub", true},
      {"base folder not found", 3, u"", false},
      {"nothing matches", 2, u"\\sub", false},
      {"empty sub-folder", 18, u"\\sub", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NamedEntriesTraverser server({}, c.firstError);
    // The folder is the same in all four cases, so only the error code and the relative path
    // decide. Code 3 fails for "\sub" but not for the base.
    const Listing listing = List(u"ftp://host/base/sub", false, &server, c.relativePath);
    EXPECT_EQ(listing.Failed, c.failed);
    EXPECT_EQ(listing.Result, 0);
  }
  ASSERT_TRUE(profile_.RunMessages);
  // One message for four listings: only the first case reports anything.
  ASSERT_EQ(profile_.RunMessages->size(), 1u);
  EXPECT_NE(profile_.RunMessages->front().find(u"ftp://host/base/sub"), WideString::npos);
}

TEST_F(FolderListingTest, NamesThatWouldLeaveTheFolderNeverBecomeItems) {
  NamedEntriesTraverser server({u"ok.txt", u"..\\..\\evil.txt", u"up/../x", u"C:evil", u"tab\tname",
                                u".", u"..", u"", u"bell\x07", u"\x7f"});
  // Has to exist before the first listing, as the text read at the end covers both.
  RunLogCapture log(false);
  const Listing listing = List(u"ftp://host/base", false, &server);
  EXPECT_EQ(NamesOf(listing.Items), (std::vector<std::string>{"ok.txt"}));
  // Nine of the ten names are refused before they are counted, so neither the file count nor the
  // scanned total includes them.
  EXPECT_EQ(listing.Files, 1);
  EXPECT_EQ(profile_.ScannedItemCount, 1);
  // Nor one that taking a stored name apart would turn into ".".
  NamedEntriesTraverser stamped({u"..d20100625-t143000", u"ok.d20100625-t143000.txt"});
  // Listed as the right side, because only there are stamps removed: "..d20100625-t143000" would
  // shrink to ".", while the other name becomes "ok.txt".
  EXPECT_EQ(NamesOf(List(u"ftp://host/base", true, &stamped).Items),
            (std::vector<std::string>{"ok.txt"}));
  const std::string text = log.Text();
  EXPECT_NE(text.find("..\\..\\evil.txt"), std::string::npos) << text;
  EXPECT_NE(text.find("C:evil"), std::string::npos) << text;
  EXPECT_NE(text.find(": \".\""), std::string::npos) << text;
  EXPECT_NE(text.find("Skipped an item with an unusable name"), std::string::npos) << text;
}

TEST(OwnWorkFileTest, TheProgramsWorkFilesAreRecognised) {
  RecordingHost host;
  TestProfile profile(host);
  // A number between dollar signs counts at the end of a name, as in "old.$5$", but not before an
  // extension, as in "price$5$.txt", unless KOPIE precedes it. A closing run of dollar signs needs
  // at least three and a name in front, so "name.$$" and ".$$$" are ordinary files.
  const struct {
    const char16_t* name;
    bool workFile;
  } cases[] = {
      {u"report.doc.$12$", true}, {u"x.KOPIE $3$.doc", true}, {u"report.doc", false},
      {u"data$.txt", false},      {u"a.VRLD.md5.$$$", true},  {u"x.$vrldpartial$", true},
      {u"name.$$", false},        {u"price$5$.txt", false},   {u"old.$5$", true},
      {u"$index.html", false},    {u"report.doc.$$$", true},  {u"report.doc.$$$$", true},
      {u".$$$", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(profile.IsOwnWorkFile(c.name), c.workFile) << win::WideToUtf8(c.name);
  profile.ListWorkFiles = true;
  EXPECT_FALSE(profile.IsOwnWorkFile(u"report.doc.$12$"));
  // Switched back first, since this setting turns recognition off. "$index.html", an ordinary file
  // in the table above, then counts as a work file once the right side is an HTTP listing.
  profile.ListWorkFiles = false;
  profile.RightIsHttpListing = true;
  EXPECT_TRUE(profile.IsOwnWorkFile(u"$index.html"));
}

// Only the copier's temporary names stand for an item; the other work files do not.
TEST(OwnWorkFileTest, ACopierTemporaryNameStandsForItsItem) {
  const struct {
    const char16_t* name;
    // Empty when the name stands for no item. "old.$5$" shows the difference from the test above:
    // a work file, yet without an owner. The run of dollar signs must end the name, so "a.$$$.txt"
    // has none either, and its length may vary, as "big.$$$$$" gives "big".
    const char16_t* owner;
  } cases[] = {
      {u"report.doc.$$$", u"report.doc"},
      {u"big.$$$$$", u"big"},
      {u"old.$5$", u""},
      {u"x.KOPIE $3$.doc", u""},
      {u".$$$", u""},
      {u"name.$$", u""},
      {u"a.$$$.txt", u""},
      {u"x.$vrldpartial$", u""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tSyncProfilePrep::CopierWorkNameOwner(c.name), std::u16string_view(c.owner))
        << win::WideToUtf8(c.name);
}

}  // namespace
}  // namespace scan
