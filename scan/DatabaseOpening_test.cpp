/*
 * Opens, copies, renames and deletes a profile's databases as files on disk, then checks which
 * base name ended up open and which files remain. Most tests put a database into the configured
 * folder "db" or into the default folder, call a method of the profile, and look at both places.
 * The profile is called Docs, so its files begin with Docs.syncdb. Several tests call the same
 * profile repeatedly, and the later calls build on the state the earlier ones left.
 */
#include "scan/DatabaseOpening.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "base/Paths.h"
#include "base/WideFiles.h"
#include "platform/win/FileDescriptor.h"
#include "platform/win/HostPath.h"
#include "testing/Environment.h"
#include "testing/ListBuildingTesting.h"

namespace scan {
namespace {

namespace pw = platform::win;
using testing::ListBuildingTest;

// A database whose configured folder takes no files.
class RefusingFolderDatabase : public tSyncSimpleMemDatabase {
 public:
  explicit RefusingFolderDatabase(WideString refused) : refused_(std::move(refused)) {}
  // Refuses by path prefix only, so a retry in another folder goes through to the real Open and
  // can succeed.
  bool Open(const WideString& baseName, bool readOnly) override {
    if (baseName.starts_with(refused_)) {
      throw ESyncDatabaseFolderException("Cannot create files in the database folder");
    }
    return tSyncSimpleMemDatabase::Open(baseName, readOnly);
  }

 private:
  WideString refused_;
};

// Gives each test a profile with an unopened database object, without which OpenDatabase would
// return false at once, and with expanded base paths, which OpenDatabase hands on to the database.
class DatabaseOpeningTest : public ListBuildingTest {
 protected:
  DatabaseOpeningTest() {
    profile_.UseQuellin = true;
    profile_.Database = std::make_unique<tSyncSimpleMemDatabase>();
    profile_.ResolveBasePaths(false);
  }
  // InitDatabaseFolder has to run first, because the default folder is empty until then and the
  // name would begin with a bare backslash.
  WideString DefaultBase() {
    InitDatabaseFolder();
    return DefaultDatabaseFolder() + u"\\Docs.syncdb";
  }
};

// The configured folder holds nothing, so its time is 0 and the default copy is newer.
// PreferExisting then brings it over, and the base name shows that the copy was opened, not the
// source.
TEST_F(DatabaseOpeningTest, ADatabaseOnlyInTheDefaultFolderIsCopiedIntoTheConfiguredOne) {
  MakeDatabase(DefaultBase());
  ASSERT_TRUE(profile_.OpenDatabase(true, true, true, true, true, false));
  EXPECT_EQ(profile_.Database->BaseName, DatabaseBase("db"));
  EXPECT_EQ(profile_.Database->RecordCount, 1);
  EXPECT_TRUE(tree_.Exists("db/Docs.syncdbpart0"));
}

// A save cut short leaves a journal beside its part: the copy takes it along, so the part
// opens as that save made it, and a journal that lay beside the part the copy replaces goes.
TEST_F(DatabaseOpeningTest, ACopiedPartTakesItsJournalAlong) {
  // The first round puts the journal beside the source part, the second beside the place the part
  // is copied to.
  for (const bool inSource : {true, false}) {
    SCOPED_TRACE(inSource);
    MakeDatabase(DefaultBase());
    const std::string source = pw::ToHostPath(DefaultBase())->path;
    const auto part0 = pw::ReadWholeFile(source + "part0");
    // The part must hold exactly two records, since record 1 is read from the second half and
    // changed below.
    ASSERT_TRUE(part0 && part0->size() == 2 * kDatabaseRecordSize);
    TSyncDatabaseRecord record;
    std::memcpy(record.Bytes.data(), part0->data() + kDatabaseRecordSize, kDatabaseRecordSize);
    TSyncDatabaseVolumeEntry entry = record.Entry(1);
    // The value 77 marks the journal's version of the record; the part itself keeps 0, so the size
    // read later tells whether the journal was applied.
    entry.FileSize = 77;
    record.SetEntry(1, entry);
    // A journal entry is the byte offset in the part followed by the whole record. Record 1 starts
    // one record length in, so the offset equals the record size.
    const Int64 offset = kDatabaseRecordSize;
    std::string journal(reinterpret_cast<const char*>(&offset), sizeof offset);
    journal.append(reinterpret_cast<const char*>(record.Bytes.data()), kDatabaseRecordSize);
    tree_.MakeFolder("db");
    const std::string at =
        inSource ? source + "part0.journal" : tree_.Host("db/Docs.syncdbpart0.journal");
    ASSERT_EQ(test_support::StoreFile(at, journal), pw::ERROR_SUCCESS);

    // A fresh object makes each round read the files anew instead of using what the last round had
    // in memory.
    profile_.Database = std::make_unique<tSyncSimpleMemDatabase>();
    ASSERT_TRUE(profile_.OpenDatabase(true, true, true, true, true, false));
    ASSERT_EQ(profile_.Database->BaseName, DatabaseBase("db"));
    TSyncDatabaseRecord opened;
    ASSERT_TRUE(profile_.Database->ReadRecord(1, opened));
    // The source journal is copied and applied on opening, giving 77. The one at the destination
    // is deleted before the copy, so the part's own 0 remains.
    EXPECT_EQ(opened.Entry(1).FileSize, inSource ? 77 : 0);
    EXPECT_FALSE(tree_.Exists("db/Docs.syncdbpart0.journal"));
    // The database is closed before its folder is removed, and the source journal is removed too,
    // so that the second round does not find what the first left.
    profile_.Database->Close(false, 0);
    std::filesystem::remove_all(tree_.Host("db"));
    std::filesystem::remove(source + "part0.journal");
  }
}

// The default copy is the only one and therefore the newest. With PreferExisting false it is not
// copied, and the configured folder stays without a part.
TEST_F(DatabaseOpeningTest, WithoutPreferenceTheNewestCopyIsOpenedWhereItLies) {
  MakeDatabase(DefaultBase());
  ASSERT_TRUE(profile_.OpenDatabase(false, false, false, false, false, true));
  EXPECT_EQ(profile_.Database->BaseName, DefaultBase());
  EXPECT_FALSE(tree_.Exists("db/Docs.syncdbpart0"));
}

// The call that keeps the object comes first, since the second one frees it. RaiseOnFailure is
// true in both, yet a missing database only returns false.
TEST_F(DatabaseOpeningTest, WithoutCreationAMissingDatabaseIsNotOpenedAndMayBeFreed) {
  EXPECT_FALSE(profile_.OpenDatabase(false, false, false, false, true, true));
  EXPECT_NE(profile_.Database, nullptr);
  EXPECT_FALSE(profile_.OpenDatabase(false, true, false, false, true, true));
  EXPECT_EQ(profile_.Database, nullptr);
  EXPECT_FALSE(tree_.Exists("db/Docs.syncdbpart0"));
}

TEST_F(DatabaseOpeningTest, ADatabaseOlderThanTheLastRunIsOutdatedOnlyWhenItHoldsRecords) {
  profile_.PreviousLastRun = 1e6;  // far after the files were written
  // Opening for writing creates the files and closing leaves them without records, so this
  // database is older than the last run but has nothing to be stale.
  tSyncSimpleMemDatabase empty;
  empty.Open(DatabaseBase("db", "Empty"), false);
  empty.Close(false, 0);
  profile_.UseDeviatingDatabaseName = true;
  profile_.DeviatingDatabaseName = u"Empty";
  ASSERT_TRUE(profile_.OpenDatabase(false, false, true, true, true, true));
  EXPECT_EQ(profile_.DatabaseOutdated, 0);

  MakeDatabase(DatabaseBase("db"));
  profile_.UseDeviatingDatabaseName = false;
  ASSERT_TRUE(profile_.OpenDatabase(false, false, true, true, true, true));
  EXPECT_EQ(profile_.DatabaseOutdated, -1);
  // Day 1 lies long before the files were written, so the same database with the same records is
  // now current.
  profile_.PreviousLastRun = 1;
  ASSERT_TRUE(profile_.OpenDatabase(false, false, true, true, true, true));
  EXPECT_EQ(profile_.DatabaseOutdated, 0);
}

// The refused folder leads to one retry in the per-user default, which is also stored, so the next
// run starts there.
TEST_F(DatabaseOpeningTest, AFolderThatTakesNoFilesIsReplacedByTheDefaultAndRemembered) {
  profile_.Database = std::make_unique<RefusingFolderDatabase>(tree_.Path("db"));
  ASSERT_TRUE(profile_.OpenDatabase(true, true, true, true, true, false));
  const WideString fallback = base::StripTrailingBackslash(GetDefaultDatabaseFolder(true));
  EXPECT_EQ(DatabaseFolderSetting(), fallback);
  EXPECT_TRUE(profile_.Database->BaseName.starts_with(fallback));
}

// Docs and Docs___2 are taken, so the third name is chosen. The stored base paths belong to the
// old database and must be cleared along with the change of name.
TEST_F(DatabaseOpeningTest, FreshNamesSkipEveryNameADatabaseHas) {
  MakeDatabase(DatabaseBase("db"));
  MakeDatabase(DatabaseBase("db", "Docs___2"));
  profile_.HasDatabaseBasePaths = true;
  profile_.DatabaseLeftBasePath = u"C:\\old";
  profile_.FindNewDatabaseName();
  EXPECT_EQ(profile_.DeviatingDatabaseName, u"Docs___3");
  EXPECT_TRUE(profile_.UseDeviatingDatabaseName);
  EXPECT_FALSE(profile_.HasDatabaseBasePaths);
  EXPECT_TRUE(profile_.DatabaseLeftBasePath.empty());
}

// Answers the database question with a preset number and counts how often it was asked, so no
// window is needed.
class AskingProfile : public testing::ListingProfile {
 public:
  using ListingProfile::ListingProfile;
  int Asked = 0;
  int Answer = 1;
  int ChooseDatabaseAction(const WideString&, const std::array<WideString, 3>&, bool) override {
    ++Asked;
    return Answer;
  }
};

TEST_F(DatabaseOpeningTest, IgnoringProfileDatabaseNamesNeverDeletesADatabaseUnasked) {
  MakeDatabase(DatabaseBase("db"));
  // The value 2 sets the bit that makes profiles' own database names ignored. It has to be stored
  // before CheckDatabasePaths runs.
  base::WriteSetting("GlobalSettings", "2", "Main");
  AskingProfile attended(host_, u"Docs");
  attended.LeftPath = profile_.LeftPath;
  attended.RightPath = profile_.RightPath;
  attended.UseQuellin = true;
  attended.Database = std::make_unique<tSyncSimpleMemDatabase>();
  ASSERT_TRUE(attended.CheckDatabasePaths(true, true, true));
  // The question came once, and the answer 1 leaves the files alone.
  EXPECT_EQ(attended.Asked, 1);
  EXPECT_TRUE(tree_.Exists("db/Docs.syncdbpart0"));

  attended.Answer = 3;  // the user asks for the deletion
  ASSERT_TRUE(attended.CheckDatabasePaths(true, true, true));
  EXPECT_FALSE(tree_.Exists("db/Docs.syncdbpart0"));
}

TEST_F(DatabaseOpeningTest, MismatchingStoredRootsInAnUnattendedRunChooseANewNameAndKeepTheOld) {
  MakeDatabase(DatabaseBase("db"));
  profile_.LeftTraverser = std::make_unique<base::tKZWindowsFolderTraverse>();
  profile_.RightTraverser = std::make_unique<base::tKZWindowsFolderTraverse>();
  profile_.HasDatabaseBasePaths = true;
  // The stored left root is one folder deeper than the profile's left path, which makes the two
  // disagree; the right root matches.
  profile_.DatabaseLeftBasePath = tree_.Path("left") + u"\\sub";
  profile_.DatabaseRightBasePath = tree_.Path("right");
  // This opens the database under the profile's own name. BindDatabaseVolumes then meets the
  // mismatch and moves on to Docs___2, while the files of Docs stay.
  ASSERT_TRUE(profile_.OpenDatabase(true, true, false, true, true, false));
  WideString left = profile_.LeftPathExpanded, right = profile_.RightPathExpanded;
  ASSERT_TRUE(profile_.BindDatabaseVolumes(true, left, true, right));
  EXPECT_EQ(profile_.DeviatingDatabaseName, u"Docs___2");
  EXPECT_EQ(profile_.Database->BaseName, DatabaseBase("db", "Docs___2"));
  EXPECT_TRUE(profile_.Database->OffsetsMatch());
  EXPECT_TRUE(tree_.Exists("db/Docs.syncdbpart0"));
}

}  // namespace
}  // namespace scan
