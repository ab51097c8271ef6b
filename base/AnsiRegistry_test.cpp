/*
 * Drives TAnsiRegistry through opening, listing, writing, deleting and failing calls, and checks
 * LastError after many of them, because that field holds the reason for a failure. Each test gets
 * a fresh fixture, opens a key with create set and then works on values or subkeys below it. The
 * steps within a test build on one another: later expectations depend on which key the earlier
 * calls left open.
 */
#include "base/AnsiRegistry.h"

#include <gtest/gtest.h>
#include "testing/Environment.h"

namespace base {
namespace {

namespace pw = platform::win;

// scratch_ is declared first, so it is constructed before registry_ and destroyed after it; the
// registry object closes its key while scratch_ still exists.
class AnsiRegistry : public ::testing::Test {
 protected:
  test_support::ScratchRegistry scratch_;
  TAnsiRegistry registry_;
};

TEST_F(AnsiRegistry, CreatesEnumeratesAndDeletesANestedKeyTree) {
  ASSERT_TRUE(registry_.OpenKey("\\Software\\Trevanto", true));
  EXPECT_EQ(registry_.CurrentPath, "Software\\Trevanto");
  ASSERT_TRUE(registry_.OpenKey("Tree", true));  // relative: below the open key
  EXPECT_EQ(registry_.CurrentPath, "Software\\Trevanto\\Tree");
  // Creating a path creates the keys on the way, so "b" is listed once although two paths use it.
  // The names are expected sorted, not in the order of creation.
  for (const char* path : {"b\\deep\\deeper", "a", "b\\other"}) {
    // A separate object leaves registry_ on the Tree key, and its destructor closes the child key
    // at the end of each pass.
    TAnsiRegistry child;
    ASSERT_TRUE(child.OpenKey("\\Software\\Trevanto\\Tree\\" + std::string(path), true));
    child.WriteString("leaf", path);
  }
  std::vector<AnsiString> names;
  registry_.GetKeyNames(names);
  EXPECT_EQ(names, (std::vector<AnsiString>{"a", "b"}));

  ASSERT_TRUE(registry_.OpenKey("\\Software\\Trevanto", false));
  EXPECT_TRUE(registry_.DeleteKey("Tree"));
  EXPECT_EQ(registry_.LastError, 0);
  EXPECT_EQ(registry_.CurrentPath, "Software\\Trevanto");  // the open key stays open
  registry_.WriteString("still", "open");
  registry_.GetKeyNames(names);
  EXPECT_TRUE(names.empty());
  // The failed open leaves the parent key current, which is why "still" can be read afterwards.
  EXPECT_FALSE(registry_.OpenKey("Tree", false));
  EXPECT_EQ(registry_.LastError, pw::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(registry_.ReadString("still"), "open");
  EXPECT_EQ(registry_.LastError, 0);
}

TEST_F(AnsiRegistry, ReadsAndWritesValuesOfEachKind) {
  ASSERT_TRUE(registry_.OpenKey("Software\\Values", true));
  registry_.WriteString("Text", "hello");
  const pw::BYTE binary[] = {1, 2, 3};
  registry_.PutData("Blob", binary, 3, rdBinary);
  const pw::DWORD number = 42;
  registry_.PutData("Number", &number, 4, rdInteger);

  // Written as "Text" and read as "text": value names match regardless of case.
  EXPECT_EQ(registry_.ReadString("text"), "hello");
  EXPECT_EQ(registry_.GetDataSize("Text"), 6);  // with its terminating zero
  TRegDataInfo info;
  ASSERT_TRUE(registry_.GetDataInfo("Blob", info));
  EXPECT_EQ(info.RegData, rdBinary);
  EXPECT_EQ(info.DataSize, 3);
  EXPECT_TRUE(registry_.ValueExists("Number"));
  EXPECT_EQ(registry_.GetDataSize("Missing"), -1);
  EXPECT_EQ(registry_.LastError, pw::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(registry_.ReadString("Missing"), "");

  std::vector<AnsiString> names;
  registry_.GetValueNames(names);
  EXPECT_EQ(names, (std::vector<AnsiString>{"Text", "Blob", "Number"}));
  TRegKeyInfo keyInfo;
  ASSERT_TRUE(registry_.GetKeyInfo(keyInfo));
  EXPECT_EQ(keyInfo.NumValues, 3);
  // The two maxima are 6 for different reasons: "Number" has 6 characters without a terminator,
  // while "hello" takes 6 bytes with one.
  EXPECT_EQ(keyInfo.MaxValueLen, 6);
  EXPECT_EQ(keyInfo.MaxDataLen, 6);

  EXPECT_TRUE(registry_.DeleteValue("Blob"));
  EXPECT_FALSE(registry_.DeleteValue("Blob"));
  EXPECT_EQ(registry_.LastError, pw::ERROR_FILE_NOT_FOUND);
}

TEST_F(AnsiRegistry, FailuresRaiseTheRegistryErrorsWithTheValueName) {
  ASSERT_TRUE(registry_.OpenKey("Software\\Errors", true));
  const pw::DWORD number = 7;
  registry_.PutData("Number", &number, 4, rdInteger);
  try {
    // Fetching the 4 bytes succeeds; the check of the kind afterwards raises.
    registry_.ReadString("Number");
    ADD_FAILURE() << "an integer read as a string";
  } catch (const ERegistryException& e) {
    EXPECT_STREQ(e.what(), "Invalid data type for 'Number'");
  }
  pw::BYTE small[2];
  TRegDataType kind = rdUnknown;
  EXPECT_THROW(registry_.GetData("Number", small, 2, kind), ERegistryException);
  EXPECT_EQ(registry_.LastError, pw::ERROR_MORE_DATA);

  // CurrentKey is 0 from here on, so the write below is tried on an invalid handle.
  registry_.CloseKey();
  try {
    registry_.WriteString("Name", "value");
    ADD_FAILURE() << "a write without an open key";
  } catch (const ERegistryException& e) {
    EXPECT_STREQ(e.what(), "Failed to set data for 'Name'");
  }
  EXPECT_EQ(registry_.LastError, pw::ERROR_INVALID_HANDLE);
}

TEST_F(AnsiRegistry, OpeningWithCreateAndAnEmptyPathOnlyOpensAndRootsAreSeparate) {
  ASSERT_TRUE(registry_.OpenKey("Software\\Here", true));
  // The empty path is still joined to the current one with a backslash, hence the trailing one in
  // CurrentPath.
  ASSERT_TRUE(registry_.OpenKey("", true));
  EXPECT_EQ(registry_.CurrentPath, "Software\\Here\\");
  registry_.WriteString("Where", "user");

  registry_.SetRootKey(pw::HKEY_LOCAL_MACHINE);
  EXPECT_EQ(registry_.CurrentKey, 0u);
  EXPECT_FALSE(registry_.OpenKey("Software\\Here", false));
  // The same path below the other root is a new key, so the value written before is missing there.
  ASSERT_TRUE(registry_.OpenKey("Software\\Here", true));
  EXPECT_EQ(registry_.ReadString("Where"), "");
}

}  // namespace
}  // namespace base
