/*
 * Tests how a preparation profile turns a pair of list entries into an action. Most pairs are made
 * in memory by Pair; where contents, links or deletions matter, real files lie in a scratch tree.
 * A test sets options on a profile, passes it an entry and reads the action, flags or counters
 * back. An entry that already has an action is left alone, so deciding it again needs a reset to
 * cmUndetermined first. Remote sides are played by small servers that the profile owns while the
 * test keeps a reference to steer them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "base/FileTimeCompare.h"
#include "base/PackedWideText.h"
#include "base/SystemUtils.h"
#include "scan/ListBuilding.h"
#include "scan/SyncSimpleMemDatabase.h"
#include "testing/Environment.h"
#include "testing/RemoteTraverserTesting.h"
#include "testing/SyncProfilePrepTesting.h"
#include "testing/TempTree.h"

namespace scan {

namespace {

using testing::RecordingHost;
using testing::TestProfile;

// FILETIME counts units of 100 nanoseconds, so ten million of them make one second.
constexpr platform::win::UInt64 kSecond = 10'000'000;
// The value lies 76,800 seconds into its UTC day, at 21:20. Offsets from -76,800 to 9,599 seconds
// therefore stay within that day, which the cases about day-only listings depend on.
constexpr platform::win::UInt64 kNoon = 133'500'000'000'000'000;  // a day in 2024

// Negative offsets work as well: the cast and the product wrap modulo 2^64 and the unsigned sum
// wraps back, so At(-100) is 100 seconds before kNoon.
FILETIME At(Int64 seconds) {
  return FILETIME::FromValue(kNoon + platform::win::UInt64(seconds) * kSecond);
}

// A pair found on both sides, sizes and times (seconds after a fixed noon) given.
std::unique_ptr<TFileListEntry> Pair(Int64 leftSize, Int64 leftSeconds, Int64 rightSize,
                                     Int64 rightSeconds) {
  auto entry = std::make_unique<TFileListEntry>();
  entry->SetName(u"file.txt");
  entry->LeftSize = leftSize;
  entry->RightSize = rightSize;
  entry->LeftTime = At(leftSeconds);
  entry->RightTime = At(rightSeconds);
  // Equal attributes on both sides keep them out of the decision; a case that wants a difference
  // changes the left side alone.
  entry->LeftAttributes = entry->RightAttributes = 0x20;
  // Exists and Present are separate flags, and a decision looks at more than the first: with
  // RightPresent cleared and RightExists still true, the last case of the table stays
  // undetermined.
  entry->LeftExists = entry->RightExists = entry->LeftPresent = entry->RightPresent = true;
  entry->Action = cmUndetermined;
  return entry;
}

// Plays the user at the question about equal times with different sizes. It counts the questions,
// so a test can tell a remembered answer from a repeated question; answer 1 ends in a conflict and
// answer 2 in a copy from left to right.
class SizeQuestionProfile : public TestProfile {
 public:
  using TestProfile::TestProfile;
  int Answer = 1;
  int Questions = 0;
  int AskSameTimeDifferentSize(const WideString&) override {
    ++Questions;
    return Answer;
  }
};

// Starts each test with a two-way, unattended profile. Tests that need one direction or a question
// change these options before deciding.
class PairDecisionTest : public ::testing::Test {
 protected:
  PairDecisionTest() {
    profile_.CopyLeftToRight = profile_.CopyRightToLeft = true;
    profile_.Unattended = true;
  }
  // Members are built in this order and destroyed in reverse: the zone is fixed before anything
  // works with times, and the host exists before the profile that is constructed with it and
  // outlives it.
  test_support::ScopedTimeZone zone_{"UTC"};
  RecordingHost host_;
  SizeQuestionProfile profile_{host_};
};

// One row of the table: setUp runs last before the decision, so it can change both the options of
// the profile and the finished entry.
struct DecisionCase {
  const char* what;
  std::function<void(tSyncProfilePrep&, TFileListEntry&)> setUp;
  Int64 leftSize, leftSeconds, rightSize, rightSeconds;
  BYTE action;
};

TEST_F(PairDecisionTest, FilePairsGetTheActionOfTheirTimesSizesAndOptions) {
  const auto none = [](tSyncProfilePrep&, TFileListEntry&) {};
  const auto leftToRight = [](tSyncProfilePrep& p, TFileListEntry&) { p.CopyRightToLeft = false; };
  // The time rows enclose the default tolerance: 2 seconds still count as equal, 3 do not. A
  // difference of exactly 3,600 seconds is taken for a shifted clock, but only while
  // IgnoreHourOffsets is on and the sizes agree. In the row about blocks, 10 and 500 bytes both
  // round up to one block of 512, so the sizes count as equal.
  const DecisionCase cases[] = {
      {"left newer", none, 10, 100, 10, 0, cmLeftToRight},
      {"right newer", none, 10, 0, 10, 100, cmRightToLeft},
      {"unchanged", none, 10, 0, 10, 0, cmNot},
      {"within the tolerance", none, 10, 2, 10, 0, cmNot},
      {"beyond the tolerance", none, 10, 3, 10, 0, cmLeftToRight},
      {"exactly one hour apart", none, 10, 3600, 10, 0, cmNot},
      {"one hour apart, hour shifts off",
       [](tSyncProfilePrep& p, TFileListEntry&) { p.IgnoreHourOffsets = false; }, 10, 3600, 10, 0,
       cmLeftToRight},
      {"an hour apart and changed in size", none, 11, 3600, 10, 0, cmLeftToRight},
      {"tolerance off by exact times",
       [](tSyncProfilePrep& p, TFileListEntry&) {
         // Two settings are changed together here: the same 2 seconds that passed as equal under
         // the default tolerance must now lead to a copy.
         p.ExactTimes = true;
         p.UseTimeTolerance = false;
       },
       10, 2, 10, 0, cmLeftToRight},
      {"right copy unfinished, same time",
       [](tSyncProfilePrep&, TFileListEntry& e) { e.NameFlags |= 0x200; }, 10, 0, 10, 0,
       cmLeftToRight},
      {"left copy unfinished, same time",
       [](tSyncProfilePrep&, TFileListEntry& e) { e.NameFlags |= 0x100; }, 10, 0, 10, 0,
       cmRightToLeft},
      {"newer left without the archive bit",
       [](tSyncProfilePrep& p, TFileListEntry& e) {
         // The left file is 100 seconds newer and would be copied; clearing its attributes takes
         // away the archive bit, and with ArchiveBitOnly that alone turns the copy into cmNot.
         p.ArchiveBitOnly = true;
         e.LeftAttributes = 0;
       },
       10, 100, 10, 0, cmNot},
      {"unchanged, copied all the same one way",
       [](tSyncProfilePrep& p, TFileListEntry&) {
         p.CopyRightToLeft = false;
         p.CopyUnchangedOneWay = true;
       },
       10, 0, 10, 0, cmLeftToRight},
      {"same time, sizes differ, one way", leftToRight, 10, 0, 20, 0, cmLeftToRight},
      {"same time, right empty", none, 10, 0, 0, 0, cmLeftToRight},
      {"same time, left empty", none, 0, 0, 10, 0, cmRightToLeft},
      {"larger but older wins by size",
       [](tSyncProfilePrep& p, TFileListEntry&) { p.CompareBySize = true; }, 20, 0, 10, 100,
       cmLeftToRight},
      {"sizes in blocks", [](tSyncProfilePrep& p, TFileListEntry&) { p.SizeGranularity = 512; }, 10,
       0, 500, 0, cmNot},
      {"attributes differ",
       [](tSyncProfilePrep& p, TFileListEntry& e) {
         // 0x21 differs from the right side's 0x20 in one bit while size and time agree, so the
         // result is an attribute action instead of a copy.
         p.CompareAttributes = true;
         e.LeftAttributes = 0x21;
       },
       10, 0, 10, 0, cmAttributes},
      {"right newer but right missing",
       [](tSyncProfilePrep&, TFileListEntry& e) { e.RightPresent = false; }, 10, 0, 10, 100,
       cmUndetermined},
  };
  for (const DecisionCase& c : cases) {
    // Each row gets its own profile because setUp changes options that would otherwise carry over
    // into the rows after it.
    SizeQuestionProfile profile(host_);
    profile.CopyLeftToRight = profile.CopyRightToLeft = true;
    profile.Unattended = true;
    auto entry = Pair(c.leftSize, c.leftSeconds, c.rightSize, c.rightSeconds);
    c.setUp(profile, *entry);
    profile.DecideAction(*entry);
    EXPECT_EQ(entry->Action, c.action) << c.what;
    // OriginalAction must be set along with Action.
    EXPECT_EQ(entry->OriginalAction, c.action) << c.what;
  }
}

TEST_F(PairDecisionTest, OnlyUndecidedEntriesAreDecided) {
  auto entry = Pair(10, 100, 10, 0);
  // By its times this pair would be copied to the right, so an unchanged cmDelete shows that the
  // decision was skipped and did not merely reach the same result.
  entry->Action = cmDelete;
  profile_.DecideAction(*entry);
  EXPECT_EQ(entry->Action, cmDelete);
}

TEST_F(PairDecisionTest, FoldersGetTimeAndAttributeActionsOnly) {
  auto folder = Pair(0, 100, 0, 0);
  folder->LeftIsFolder = folder->RightIsFolder = true;
  profile_.DecideAction(*folder);
  EXPECT_EQ(folder->Action, cmUndetermined) << "a folder needs nothing by its times alone";

  profile_.CopyRightToLeft = false;
  profile_.CompareFolderTimes = true;
  // The reset keeps the second decision independent of the first, since an entry with another
  // action would be passed over.
  folder->Action = cmUndetermined;
  profile_.DecideAction(*folder);
  EXPECT_EQ(folder->Action, cmAdjustFolderTime);
}

TEST_F(PairDecisionTest, SameTimeDifferentSizeIsAskedOnceAndTheAnswerHoldsForTheRun) {
  // The fixture switches questions off, so they have to be allowed before the first decision.
  profile_.Unattended = false;
  auto first = Pair(10, 0, 20, 0);
  // The sizes differ from those of the first pair, which shows that the answer is remembered for
  // the run and not for one combination of sizes.
  auto second = Pair(30, 0, 40, 0);
  profile_.DecideAction(*first);
  profile_.DecideAction(*second);
  EXPECT_EQ(profile_.Questions, 1);
  EXPECT_EQ(first->Action, cmConflict);
  EXPECT_EQ(second->Action, cmConflict);
  EXPECT_EQ(second->GetMoveTarget(),
            u"Size different, timestamp identical, profile is bidirectional.");

  // A second profile is needed because the first one has already stored its answer and would not
  // ask again.
  SizeQuestionProfile toRight(host_);
  toRight.CopyLeftToRight = toRight.CopyRightToLeft = true;
  toRight.Answer = 2;
  auto third = Pair(10, 0, 20, 0);
  auto fourth = Pair(30, 0, 40, 0);
  toRight.DecideAction(*third);
  toRight.DecideAction(*fourth);
  EXPECT_EQ(toRight.Questions, 1);
  EXPECT_EQ(third->Action, cmLeftToRight);
  EXPECT_EQ(fourth->Action, cmLeftToRight);

  // Clearing the statistics also drops the remembered answer. Questions belongs to the test class
  // and keeps counting, so the next question brings it from 1 to 2.
  profile_.ClearStatistics();
  auto nextRun = Pair(10, 0, 20, 0);
  profile_.DecideAction(*nextRun);
  EXPECT_EQ(profile_.Questions, 2) << "a new run asks again";
}

TEST_F(PairDecisionTest, UnattendedRunsAskNothingAndLeaveAConflict) {
  auto entry = Pair(10, 0, 20, 0);
  profile_.DecideAction(*entry);
  EXPECT_EQ(profile_.Questions, 0);
  EXPECT_EQ(entry->Action, cmConflict);
}

// The entry's sizes are the share's positions in the two share tables.
TEST_F(PairDecisionTest, ShareEntriesFollowTheDirectionWhenTheSourceRecordIsUsable) {
  platform::win::SHARE_INFO_502 withPermissions;
  withPermissions.netname = u"docs";
  withPermissions.securityDescriptor = {1, 0, 4, 0x80};
  platform::win::SHARE_INFO_502 bare;
  bare.netname = u"docs";
  // Each table holds one record, and the entry made below with sizes 1 and 1 points to it on both
  // sides. Only the left record has a security descriptor.
  profile_.LeftShares = {withPermissions};
  profile_.RightShares = {bare};
  profile_.LeftSharesRead = profile_.RightSharesRead = true;
  struct Case {
    bool leftToRight, rightToLeft;
    BYTE action;
  };
  // Both directions give a conflict. Left to right has a source with a descriptor and gives
  // cmPermissions; right to left would have to copy from the bare record and gives cmNot.
  for (const Case c :
       {Case{true, true, cmConflict}, Case{true, false, cmPermissions}, Case{false, true, cmNot}}) {
    profile_.CopyLeftToRight = c.leftToRight;
    profile_.CopyRightToLeft = c.rightToLeft;
    auto share = Pair(1, 0, 1, 0);
    share->ItemFlags |= kItemShareEntry;
    profile_.DecideAction(*share);
    EXPECT_EQ(share->Action, c.action) << c.leftToRight << c.rightToLeft;
    if (c.action == cmConflict) {
      EXPECT_EQ(share->GetMoveTarget(), u"Shares do not match. Profile is bidirectional");
    }
  }
}

// Real files for the comparisons that read them.
class PairFilesTest : public PairDecisionTest {
 protected:
  // Writes both files and returns an entry for them. The files always have the same names, so a
  // second call overwrites the first pair: decide or check an entry before asking for the next.
  std::unique_ptr<TFileListEntry> FilePair(const std::string& left, const std::string& right) {
    tree_.MakeFolder("L");
    tree_.MakeFolder("R");
    tree_.WriteFile("L/file.txt", left);
    tree_.WriteFile("R/file.txt", right);
    const auto stamp = std::filesystem::last_write_time(tree_.Host("L/file.txt"));
    // The two writes could leave different times on disk; copying the left stamp makes them equal.
    // The entry itself gets its times from Pair, not from the disk.
    std::filesystem::last_write_time(tree_.Host("R/file.txt"), stamp);
    auto entry = Pair(Int64(left.size()), 0, Int64(right.size()), 0);
    // The bases are what leads from the entry to the real files: a comparison joins them with the
    // name file.txt that Pair has set.
    entry->LeftBase = base::TPackedText(base::PackWideString(tree_.TempTree::Path("L"), 0));
    entry->RightBase = base::TPackedText(base::PackWideString(tree_.TempTree::Path("R"), 0));
    return entry;
  }
  test_support::ScratchFolder tree_;
};

TEST_F(PairFilesTest, BinaryComparisonReadsBothFiles) {
  profile_.BinaryComparison = true;
  auto same = FilePair("contents", "contents");
  profile_.DecideAction(*same);
  EXPECT_EQ(same->Action, cmNot);
  EXPECT_TRUE(same->ItemFlags & kItemBinaryEqual);
  EXPECT_EQ(GetActionText(same->Action, same->ItemFlags, false, 0, true), u"comp OK");

  // Both texts have eight characters and the entry's times are equal, so nothing but the bytes can
  // tell these files apart.
  auto differ = FilePair("contents", "CONTENTS");
  profile_.DecideAction(*differ);
  EXPECT_EQ(differ->Action, cmConflict);
  EXPECT_TRUE(differ->ItemFlags & kItemBinaryDifferent);
  EXPECT_EQ(GetActionText(differ->Action, differ->ItemFlags, false, 0, true), u"BADCOMP");
  // Two pairs have been compared by now, yet the count is 1: the equal pair did not raise it.
  EXPECT_EQ(profile_.BinaryCompareCount, 1);

  profile_.CopyRightToLeft = false;
  // Without this reset the conflict from the first decision would stand and the one-way option
  // would have no effect.
  differ->Action = cmUndetermined;
  profile_.DecideAction(*differ);
  EXPECT_EQ(differ->Action, cmLeftToRight);
}

TEST_F(PairFilesTest, LinksAreDecidedByTheirTargets) {
  tree_.MakeFolder("L");
  tree_.MakeFolder("R");
  // Neither target exists. The links are compared by the target text they hold, so nothing has to
  // be there to read.
  std::filesystem::create_symlink("target-one", tree_.Host("L/file.txt"));
  std::filesystem::create_symlink("target-one", tree_.Host("R/file.txt"));
  auto entry = Pair(0, 100, 0, 0);
  entry->LeftIsLink = entry->RightIsLink = true;
  entry->LeftBase = base::TPackedText(base::PackWideString(tree_.TempTree::Path("L"), 0));
  entry->RightBase = base::TPackedText(base::PackWideString(tree_.TempTree::Path("R"), 0));
  profile_.DecideAction(*entry);
  EXPECT_EQ(entry->Action, cmNot) << "the same target, whatever the times";

  std::filesystem::remove(tree_.Host("R/file.txt"));
  // This link is made after the left one, so the newer side on disk is not the left. The expected
  // copy to the right follows from the entry's own times, 100 seconds against 0.
  std::filesystem::create_symlink("target-two", tree_.Host("R/file.txt"));
  entry->Action = cmUndetermined;
  profile_.DecideAction(*entry);
  EXPECT_EQ(entry->Action, cmLeftToRight) << "the newer link wins";
}

TEST(BaseItemRootsTest, ItemsOnOneDriveMergeIntoTheirCommonFolder) {
  // File masks and closing backslashes are dropped before merging: the items reduce to C:\data\one
  // and C:\data\two, whose common folder is C:\data. Different drives have none and stay apart,
  // and without merging, items with nearly the same name stay separate. A bare drive gains its
  // backslash.
  EXPECT_EQ(tSyncProfilePrep::BaseItemRoots(u"C:\\data\\one\\*.txt,C:\\data\\two\\", true),
            std::vector<WideString>{u"C:\\data"});
  EXPECT_EQ(tSyncProfilePrep::BaseItemRoots(u"C:\\data\\one,D:\\data\\two", true),
            (std::vector<WideString>{u"C:\\data\\one", u"D:\\data\\two"}));
  EXPECT_EQ(tSyncProfilePrep::BaseItemRoots(u"C:\\data\\one,C:\\data\\one?", false).size(), 2u);
  EXPECT_EQ(tSyncProfilePrep::BaseItemRoots(u"C:", false), std::vector<WideString>{u"C:\\"});
}

TEST_F(PairFilesTest, DoubleCheckKeepsAFileThatReappeared) {
  auto entry = FilePair("left", "right");
  entry->RightExists = false;  // the listing missed it; it is there now
  entry->Action = cmDelete;
  // False means the deletion must not go ahead. The check has then also rewritten the entry: cmNot
  // as its action and both sides marked as found.
  EXPECT_FALSE(profile_.DoubleCheckDeletion(*entry));
  EXPECT_EQ(entry->Action, cmNot);
  EXPECT_TRUE(entry->LeftExists && entry->RightExists);

  auto gone = FilePair("left", "right");
  // With the file really gone, the listing and the disk agree, so the deletion is confirmed.
  std::filesystem::remove(tree_.Host("R/file.txt"));
  gone->RightExists = false;
  EXPECT_TRUE(profile_.DoubleCheckDeletion(*gone));
}

TEST_F(PairFilesTest, CompletingALeftDeletionKeepsTheDeletion) {
  auto entry = FilePair("left", "right");
  std::filesystem::remove(tree_.Host("L/file.txt"));
  // With all flags cleared, whatever the entry says about its sides afterwards must have been read
  // from the disk by CompletePair, such as the size 5 of the text "right".
  entry->LeftExists = entry->RightExists = entry->LeftPresent = entry->RightPresent = false;
  entry->Action = cmDelete;
  bool isFolder = false;
  profile_.CompletePair(*entry, nullptr, isFolder, true);
  EXPECT_EQ(entry->Action, cmDelete) << "deciding again would copy the file back";
  EXPECT_FALSE(entry->LeftExists);
  EXPECT_TRUE(entry->RightExists);
  EXPECT_EQ(entry->RightSize, 5);

  auto added = FilePair("newer left", "right");
  added->LeftExists = added->RightExists = added->LeftPresent = added->RightPresent = false;
  // The left file is made 3,610 seconds newer. Even if a whole hour is forgiven as a clock shift,
  // 10 seconds remain, well past the 2 that still count as equal.
  std::filesystem::last_write_time(tree_.Host("L/file.txt"),
                                   std::filesystem::last_write_time(tree_.Host("R/file.txt")) +
                                       std::chrono::hours(1) + std::chrono::seconds(10));
  profile_.CompletePair(*added, nullptr, isFolder, true);
  EXPECT_EQ(added->Action, cmLeftToRight);
}

// A server that knows some folders and files by their URLs, or fails every question.
class KnownServer : public testing::TestServer {
 public:
  std::set<WideString> Folders;
  std::map<WideString, std::pair<Int64, FILETIME>> Files;
  bool Fails = false;

  bool FolderExists(const WideString& url, bool) override {
    Answer();
    return Folders.contains(url);
  }
  // The return value says only whether the file is known. Size and time are left in the inherited
  // LastFound fields, and the completed entry must end up with these values.
  bool FileExists(const WideString& url, int) override {
    Answer();
    const auto file = Files.find(url);
    if (file == Files.end()) return false;
    LastFoundSize = file->second.first;
    LastFoundTime = file->second.second;
    return true;
  }

 private:
  // Called first by both questions, so with Fails set even a known URL ends in an exception and
  // not in an answer.
  void Answer() const {
    if (Fails) throw platform::win::Exception(u"Connection lost");
  }
};

TEST_F(PairFilesTest, ARemoteSideIsCompletedFromWhatItsServerTells) {
  tree_.MakeFolder("L/docs");
  tree_.WriteFile("L/file.txt", "local");
  tree_.WriteFile("L/gone.txt", "local");
  auto owned = std::make_unique<KnownServer>();
  // Ownership moves to the profile below, but the object itself stays where it is, so this
  // reference remains usable for as long as the profile keeps its traverser.
  KnownServer& server = *owned;
  server.Files[u"ftp://host/base/file.txt"] = {12, At(3600)};
  server.Folders.insert(u"ftp://host/base/docs");
  profile_.RightIsRemote = true;
  profile_.RightTraverser = std::move(owned);
  // Sets just the name, the bases and an open action. Everything else the test checks must come
  // from the local disk or from the server.
  const auto complete = [&](const WideString& name) {
    auto entry = std::make_unique<TFileListEntry>();
    entry->SetName(name);
    entry->LeftBase = base::TPackedText(base::PackWideString(tree_.TempTree::Path("L"), 0));
    entry->RightBase = base::TPackedText(base::PackWideString(u"ftp://host/base", 0));
    entry->Action = cmUndetermined;
    bool isFolder = false;
    profile_.CompletePair(*entry, nullptr, isFolder, true);
    return entry;
  };
  // The server's time is fixed in 2024 while a file just written carries the present time and
  // would win. Moving the local file back by 7,300 days makes the server's copy the newer one.
  std::filesystem::last_write_time(
      tree_.Host("L/file.txt"),
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 20));

  const auto file = complete(u"file.txt");
  EXPECT_TRUE(file->LeftExists && file->RightExists);
  EXPECT_EQ(file->RightSize, 12);
  EXPECT_EQ(file->RightTime.Value(), At(3600).Value());
  EXPECT_EQ(file->Action, cmRightToLeft) << "the server's copy is the newer one";

  const auto folder = complete(u"docs");
  EXPECT_TRUE(folder->RightExists && folder->RightIsFolder);

  const auto gone = complete(u"gone.txt");
  EXPECT_FALSE(gone->RightExists);
  EXPECT_EQ(gone->Action, cmLeftToRight);

  // The same file was found a moment ago; now the exception must be caught inside CompletePair and
  // leave the right side as not found, with the local side still completed.
  server.Fails = true;
  const auto unanswered = complete(u"file.txt");
  EXPECT_TRUE(unanswered->LeftExists);
  EXPECT_FALSE(unanswered->RightExists) << "a failing server never makes a side look found";
}

// A server that tells a file's time to the second where its listing gave less, or tells
// nothing.
class ExactTimeServer : public testing::TestServer {
 public:
  std::optional<FILETIME> Exact;
  int Questions = 0;
  // Without a stored time it returns false and leaves the caller's time as it was.
  bool ExactFileTime(const WideString&, FILETIME& time) override {
    ++Questions;
    if (Exact) time = *Exact;
    return Exact.has_value();
  }
};

// The time a listing gives a file by its day only: 999 ms into that day.
FILETIME ListedDayOf(const FILETIME& time) {
  constexpr platform::win::UInt64 kDay = 86'400 * kSecond;
  // The remainder is the time within the UTC day, so subtracting it gives midnight: for At(0) it
  // takes off 76,800 seconds. The marker is then added in milliseconds, each 10,000 units long.
  return FILETIME::FromValue(time.Value() - time.Value() % kDay +
                             base::kDayOnlyListedMilliseconds * (kSecond / 1000));
}

struct ListedDayCase {
  const char* what;
  bool twoWay;
  Int64 rightSize;
  Int64 listedDaysBefore;             // the listed day against the source's
  std::optional<Int64> exactSeconds;  // what the server tells, after the source's time
  BYTE action;
  bool asked;
};

// A remote file listed by its day only, compared with the local source: the server is asked
// for its time to the second where the listed day holds the source's time; another listed
// day or size is a change whatever the server tells.
TEST_F(PairDecisionTest, AFileListedByItsDayIsComparedToTheSecondWhereItsDayHoldsTheSource) {
  constexpr Int64 kDay = 86'400;
  // The direction matters only when the server tells nothing: one way the file is copied to be
  // sure, both ways it is left alone. An answer 100 seconds older lies in the same day but past
  // the tolerance, so it leads to a copy. One day earlier, at -86,400 seconds, the server is not
  // even asked.
  const ListedDayCase cases[] = {
      {"the server tells the source's time", false, 10, 0, 0, cmNot, true},
      {"the server tells an older time", false, 10, 0, -100, cmLeftToRight, true},
      {"the server tells nothing, one way", false, 10, 0, std::nullopt, cmLeftToRight, true},
      {"the server tells nothing, both ways", true, 10, 0, std::nullopt, cmNot, true},
      {"the day before", false, 10, 1, 0, cmLeftToRight, false},
      {"the day before, both ways", true, 10, 1, 0, cmLeftToRight, false},
      {"another size", false, 20, 0, 0, cmLeftToRight, true},
  };
  for (const ListedDayCase& c : cases) {
    SCOPED_TRACE(c.what);
    SizeQuestionProfile profile(host_);
    profile.CopyLeftToRight = true;
    profile.CopyRightToLeft = c.twoWay;
    profile.Unattended = true;
    auto owned = std::make_unique<ExactTimeServer>();
    ExactTimeServer& server = *owned;
    if (c.exactSeconds) server.Exact = At(*c.exactSeconds);
    profile.RightIsRemote = true;
    profile.RightTraverser = std::move(owned);
    auto entry = Pair(10, 0, c.rightSize, -c.listedDaysBefore * kDay);
    // Pair gives a time to the second; this cuts it down to what a listing by day would have
    // reported.
    entry->RightTime = ListedDayOf(entry->RightTime);
    entry->RightBase = base::TPackedText(base::PackWideString(u"ftp://host/base", 0));
    // Marks the listed time as coarse.
    entry->ItemFlags |= kItemMinutePrecision;
    profile.DecideAction(*entry);
    EXPECT_EQ(entry->Action, c.action);
    // Only whether the server was asked is checked, so the number of questions for one entry may
    // change freely.
    EXPECT_EQ(server.Questions > 0, c.asked);
  }
}

}  // namespace

}  // namespace scan
