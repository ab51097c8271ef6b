/*
 * Checks the certificate list against numbered values in a scratch settings store. The fixture
 * writes and reads those values directly through the ini file, past the list, so a test can set up
 * gaps or stale entries and see exactly what Save left behind. A test usually fills the store,
 * calls Load, edits or saves, and then compares the list with the store.
 */
#include "transports/Certificates.h"

#include <gtest/gtest.h>

#include "testing/ScratchSettings.h"

namespace transports {
namespace {

class CertificatesTest : public ::testing::Test {
 protected:
  void Store(int number, const AnsiString& name) {
    const AnsiString n = std::to_string(number);
    settings_.Ini().WriteString("Certificates", "name" + n, name);
    settings_.Ini().WriteString("Certificates", "cert" + n, name + ".crt");
    settings_.Ini().WriteString("Certificates", "key" + n, name + ".key");
  }
  // The stored name of that number, "-" when the value is missing.
  AnsiString StoredName(int number) {
    return settings_.Ini().ReadString("Certificates", "name" + std::to_string(number), "-");
  }
  bool Stored(const char* word, int number) {
    return settings_.Ini().ValueExists("Certificates", word + std::to_string(number));
  }

  // Declared before the list, so the scratch store is set up first and outlives it.
  test_support::ScratchSettings settings_;
  TCertificates list_;
};

TEST_F(CertificatesTest, LoadStopsAtTheFirstGapAndSaveDeletesOnlyTheNumberAfterTheList) {
  Store(1, "Office");
  Store(2, "Backup");
  // Number 3 is left out on purpose. Load ends there with two entries, and Save's deletion reaches
  // number 3 and no further.
  Store(4, "Orphan");
  list_.Load();
  EXPECT_EQ(list_.Count(), 2);
  EXPECT_EQ(list_.StoredCount(), 2);
  EXPECT_EQ(list_.Find("Orphan"), 0);
  list_.Save();
  EXPECT_EQ(StoredName(2), "Backup");
  EXPECT_EQ(StoredName(4), "Orphan");  // beyond the gap: untouched
}

TEST_F(CertificatesTest, ALongStoredNameLoadsAsItsFirstTwentyCharacters) {
  Store(1, "abcdefghijklmnopqrstuvwxy");
  list_.Load();
  ASSERT_EQ(list_.Count(), 1);
  // The stored name has 25 letters; its first 20 end with "t".
  const auto entry = list_.Lookup("abcdefghijklmnopqrst");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Name, "abcdefghijklmnopqrst");
  EXPECT_EQ(entry->Cert, "abcdefghijklmnopqrstuvwxy.crt");
  EXPECT_EQ(entry->Key, "abcdefghijklmnopqrstuvwxy.key");
}

TEST_F(CertificatesTest, DeletingOneOfThreeMovesTheRestDownAndDeletesTheThirdValues) {
  for (int i = 1; i <= 3; ++i) Store(i, "c" + std::to_string(i));
  list_.Load();
  list_.Delete(2);
  EXPECT_EQ(list_.Count(), 2);
  EXPECT_EQ(list_.StoredCount(), 2);
  EXPECT_EQ(StoredName(1), "c1");
  // The list is now c1 and c3, written as numbers 1 and 2. With 3 stored and 2 left, the deletion
  // loop runs for number 3 alone.
  EXPECT_EQ(StoredName(2), "c3");
  EXPECT_EQ(settings_.Ini().ReadString("Certificates", "cert2", ""), "c3.crt");
  for (const char* word : {"name", "cert", "key"}) EXPECT_FALSE(Stored(word, 3)) << word;

  list_.Delete(0);  // outside the list: nothing changes
  list_.Delete(3);
  EXPECT_EQ(list_.Count(), 2);
}

TEST_F(CertificatesTest, FindIgnoresLetterCaseAndNeverFindsAnEmptyName) {
  Store(1, "Office");
  Store(2, "MyServer");
  list_.Load();
  const struct {
    const char* name;
    int index;
  } cases[] = {{"myserver", 2}, {"MYSERVER", 2}, {"office", 1}, {"", 0}, {"Other", 0}};
  for (const auto& c : cases) EXPECT_EQ(list_.Find(c.name), c.index) << c.name;
}

TEST_F(CertificatesTest, AnEmptyListSavesNothingAndDeletesTheValuesNumberedOne) {
  Store(1, "Stale");
  Store(2, "Beyond");
  // Saved without a Load, so the list is empty and its stored count is 0: the deletion covers
  // number 1, and number 2 stays although it was in the store.
  list_.Save();
  for (const char* word : {"name", "cert", "key"}) EXPECT_FALSE(Stored(word, 1)) << word;
  EXPECT_EQ(StoredName(2), "Beyond");
}

TEST_F(CertificatesTest, AddedEntriesLoadAgainAndAnEmptyNameIsRefused) {
  list_.Add("first", "/c/first.pem", "/c/first.key");
  list_.Add("", "/c/nameless.pem", "/c/nameless.key");
  list_.Add("second", "/c/second.pem", "/c/second.key");
  // A second list reads the store afresh, which proves that Add saved. Had the nameless entry been
  // written as number 2, this Load would have ended after "first" with a count of 1.
  TCertificates reloaded;
  reloaded.Load();
  EXPECT_EQ(reloaded.Count(), 2);
  EXPECT_EQ(reloaded.Find("second"), 2);
  EXPECT_EQ(reloaded.Lookup("first")->Key, "/c/first.key");
}

}  // namespace
}  // namespace transports
