/*
 * Exercises the registry functions as a Windows program would call them, through key handles,
 * against hive files in a scratch folder. The fixture holds the scratch registry, and small
 * helpers wrap the calls for string data and enumeration. Tests open or create a key, change or
 * query it and check the returned codes. Several then look at the hive file itself, to check its
 * place, permissions and content, or replace it with damaged text. One test writes from two
 * processes at once.
 */
#include "platform/win/Registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/win/FileDescriptor.h"
#include "testing/Environment.h"
#include "testing/Processes.h"

namespace platform::win {
namespace {

using test_support::RunInTwoProcesses;
using test_support::ScratchRegistry;
using test_support::StoreFile;

std::string StringData(std::string_view text) {
  return std::string(text) + '\0';
}

// The size passed on counts the terminating zero, which is part of string data in the registry.
LONG SetString(HKEY key, std::string_view name, std::string_view text, DWORD type = REG_SZ) {
  const std::string data = StringData(text);
  return RegSetValueExA(key, name, type, reinterpret_cast<const BYTE*>(data.data()),
                        DWORD(data.size()));
}

// The data of a value, or the error code as text.
std::string Query(HKEY key, std::string_view name, DWORD* type = nullptr) {
  // The first call passes no buffer and only learns the size; the second fills a string of that
  // size. The result keeps the terminating zero, so tests compare it with StringData.
  DWORD size = 0;
  if (const LONG code = RegQueryValueExA(key, name, type, nullptr, &size)) {
    return "error " + std::to_string(code);
  }
  std::string data(size, '\0');
  RegQueryValueExA(key, name, type, reinterpret_cast<BYTE*>(data.data()), &size);
  return data;
}

std::vector<std::string> SubkeyNames(HKEY key) {
  std::vector<std::string> names;
  std::string name;
  for (DWORD i = 0; RegEnumKeyExA(key, i, name) == ERROR_SUCCESS; ++i) names.push_back(name);
  return names;
}

// GoogleTest makes a new fixture object for each test, so each gets its own `scratch_`.
class Registry : public ::testing::Test {
 protected:
  // The key is returned open and the caller has to close it. EXPECT is used because ASSERT works
  // only in functions returning void; on failure the test goes on with the handle as it is.
  HKEY Create(HKEY root, std::string_view path, DWORD* disposition = nullptr) {
    HKEY key = 0;
    EXPECT_EQ(
        RegCreateKeyExA(root, path, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, &key, disposition),
        ERROR_SUCCESS);
    return key;
  }

  ScratchRegistry scratch_;
};

TEST_F(Registry, KeysAndValuesOfEveryKindRoundTripWithoutRegardToCase) {
  DWORD disposition = 0;
  const HKEY key = Create(HKEY_CURRENT_USER, "Software\\Trevanto\\Profiles", &disposition);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ASSERT_EQ(SetString(key, "Name", "value"), ERROR_SUCCESS);
  ASSERT_EQ(SetString(key, "Path", "%TEMP%\\x", REG_EXPAND_SZ), ERROR_SUCCESS);
  const std::string dword("\x07\x00\x00\x00", 4), binary("\x00\x01\xFE", 3);
  ASSERT_EQ(RegSetValueExA(key, "Count", REG_DWORD, reinterpret_cast<const BYTE*>(dword.data()), 4),
            ERROR_SUCCESS);
  ASSERT_EQ(
      RegSetValueExA(key, "Blob", REG_BINARY, reinterpret_cast<const BYTE*>(binary.data()), 3),
      ERROR_SUCCESS);
  // Closed before the key is opened again, so the checks below go through a new handle and a path
  // in other case.
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  HKEY again = 0;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\trevanto\\PROFILES", 0, KEY_READ, &again),
            ERROR_SUCCESS);
  DWORD type = 0;
  EXPECT_EQ(Query(again, "NAME", &type), StringData("value"));
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(Query(again, "path", &type), StringData("%TEMP%\\x"));
  EXPECT_EQ(type, REG_EXPAND_SZ);
  EXPECT_EQ(Query(again, "Count", &type), dword);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(Query(again, "Blob", &type), binary);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(Query(again, "Missing"), "error 2");

  std::vector<std::string> values;
  std::string name;
  for (DWORD i = 0; RegEnumValueA(again, i, name, &type) == ERROR_SUCCESS; ++i) {
    values.push_back(name);
  }
  // Values are listed in the order they were created, unlike subkeys, which come in name order.
  // Index 4 is thus the first one past the end.
  EXPECT_EQ(values, (std::vector<std::string>{"Name", "Path", "Count", "Blob"}));
  EXPECT_EQ(RegEnumValueA(again, 4, name), ERROR_NO_MORE_ITEMS);
  RegCloseKey(again);
}

TEST_F(Registry, OpeningCreatingAndDeletingFollowTheWindowsRules) {
  const HKEY top = Create(HKEY_CURRENT_USER, "Software\\Tree");
  RegCloseKey(Create(top, "b"));
  RegCloseKey(Create(top, "A\\deep"));
  DWORD disposition = 0;
  // "A" was created on the way to "A\deep", so "a" finds it; the listing below shows the first
  // spelling.
  RegCloseKey(Create(top, "a", &disposition));
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  EXPECT_EQ(SubkeyNames(top), (std::vector<std::string>{"A", "b"}));

  HKEY missing = 0;
  EXPECT_EQ(RegOpenKeyExA(top, "nothing", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // An error set beforehand as a marker: a successful call must not reset it.
  SetLastError(ERROR_SHARING_VIOLATION);
  EXPECT_EQ(SetString(top, "kept", "last error"), ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);       // success leaves it alone
  EXPECT_EQ(RegDeleteKeyA(top, "A"), ERROR_ACCESS_DENIED);  // it has a subkey
  EXPECT_EQ(RegDeleteKeyA(top, "a\\DEEP"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(top, "A"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(top, "A"), ERROR_FILE_NOT_FOUND);

  // The handle outlives the key. While it is open, use of it reports a deleted key; once closed,
  // the handle itself is invalid, also for a second close.
  const HKEY doomed = Create(top, "doomed");
  EXPECT_EQ(RegDeleteKeyA(top, "doomed"), ERROR_SUCCESS);
  EXPECT_EQ(SetString(doomed, "x", "y"), ERROR_KEY_DELETED);
  RegCloseKey(doomed);
  EXPECT_EQ(RegCloseKey(doomed), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SetString(doomed, "x", "y"), ERROR_INVALID_HANDLE);

  EXPECT_EQ(SetString(top, "v", "1"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(top, "V"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(top, "V"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(top);

  HKEY readOnly = 0;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Tree", 0, KEY_READ, &readOnly),
            ERROR_SUCCESS);
  // The refusal comes from the rights asked for at opening; the same write through `top` succeeded
  // above.
  EXPECT_EQ(SetString(readOnly, "v", "1"), ERROR_ACCESS_DENIED);
  RegCloseKey(readOnly);
}

TEST_F(Registry, QueriesReportSizesAndCounts) {
  const HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Info");
  RegCloseKey(Create(key, "LongerSubkey"));
  ASSERT_EQ(SetString(key, "Value", "twelve chars"), ERROR_SUCCESS);

  // Four bytes are too few for the 12 characters and their zero, so the call must fail and report
  // the 13 that are needed.
  DWORD type = 0, size = 4;
  BYTE small[4];
  EXPECT_EQ(RegQueryValueExA(key, "Value", &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 13u);

  DWORD subKeys = 0, maxSubKey = 0, values = 0, maxName = 0, maxData = 0;
  FILETIME written;
  ASSERT_EQ(RegQueryInfoKeyA(key, &subKeys, &maxSubKey, &values, &maxName, &maxData, &written),
            ERROR_SUCCESS);
  // Lengths of names leave out the terminating zero, lengths of data include it: "LongerSubkey"
  // counts 12 and "Value" 5, but the text of 12 characters counts 13.
  EXPECT_EQ(subKeys, 1u);
  EXPECT_EQ(maxSubKey, 12u);
  EXPECT_EQ(values, 1u);
  EXPECT_EQ(maxName, 5u);
  EXPECT_EQ(maxData, 13u);
  EXPECT_GT(written.Value(), 0u);
  RegCloseKey(key);
}

TEST_F(Registry, HivesAreFilesInTheConfiguredFoldersOnlyTheOwnerMayRead) {
  RegCloseKey(Create(HKEY_CURRENT_USER, "Software\\User"));
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, "Software\\Machine"));
  const auto& folder = scratch_.Folder();
  EXPECT_EQ(RegistryHiveFile(HKEY_CURRENT_USER), folder / "config/pendrelsync/user.reg");
  EXPECT_EQ(RegistryHiveFile(HKEY_LOCAL_MACHINE), folder / "machine/machine.reg");
  for (const HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    struct stat info {};
    ASSERT_EQ(::stat(RegistryHiveFile(root).c_str(), &info), 0);
    // The mask drops the file type and keeps the permission bits together with set-user-ID,
    // set-group-ID and sticky, so none of those may be set either.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
  }
  const auto userHive = ReadWholeFile(RegistryHiveFile(HKEY_CURRENT_USER));
  ASSERT_TRUE(userHive);
  EXPECT_NE(userHive->find("[Software\\User]"), std::string::npos);
  // Each root has its own file, so a key of the machine hive must not show up in the user's. The
  // shell folders are answered by the system and must not be stored.
  EXPECT_EQ(userHive->find("Machine"), std::string::npos);
  EXPECT_EQ(userHive->find("Shell Folders"), std::string::npos);
}

TEST_F(Registry, ShellFoldersAnswerFromTheXdgFoldersAndCannotBeChanged) {
  const auto& folder = scratch_.Folder();
  ::mkdir((folder / "config").c_str(), 0700);
  ASSERT_EQ(StoreFile(folder / "config/user-dirs.dirs",
                      "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n"),
            ERROR_SUCCESS);
  // In place before the key is opened, so "$HOME/Papers" from the file above answers as
  // "/home/ann/Papers".
  test_support::ScopedEnvironment home("HOME", "/home/ann");
  HKEY key = 0;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER,
                          "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                          0, KEY_READ, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(Query(key, "AppData"), StringData(folder / "config"));
  EXPECT_EQ(Query(key, "Personal"), StringData("/home/ann/Papers"));
  RegCloseKey(key);

  // Opening with full access succeeds, so the refusals that follow come from the key being
  // read-only and not from the rights of the handle. They cover setting, deleting a value,
  // creating below it and deleting the key itself.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER,
                          "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                          0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(SetString(key, "AppData", "/elsewhere"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(key, "AppData"), ERROR_ACCESS_DENIED);
  HKEY sub = 0;
  EXPECT_EQ(RegCreateKeyExA(key, "Sub", 0, KEY_ALL_ACCESS, &sub), ERROR_ACCESS_DENIED);
  RegCloseKey(key);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER,
                          "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"),
            ERROR_ACCESS_DENIED);
}

TEST_F(Registry, TwoProcessesWritingTheSameHiveLoseNoValue) {
  constexpr int kValues = 25;
  // Runs in both processes, which create or open the same key and write in turns or at once.
  // Failures are returned as false, to be checked once in the parent by ASSERT_TRUE.
  const auto write = [](int process) {
    HKEY key = 0;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Shared", 0, KEY_ALL_ACCESS, &key)) {
      return false;
    }
    for (int i = 0; i < kValues; ++i) {
      // The process number keeps the names apart, from "p0-0" to "p1-24", so neither process
      // replaces a value of the other. All 50 must exist at the end; one that is missing was lost
      // when the other process rewrote the hive.
      const std::string name = "p" + std::to_string(process) + "-" + std::to_string(i);
      if (SetString(key, name, name)) return false;
    }
    return RegCloseKey(key) == ERROR_SUCCESS;
  };
  ASSERT_TRUE(RunInTwoProcesses(write));
  HKEY key = 0;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Shared", 0, KEY_READ, &key), ERROR_SUCCESS);
  for (int process = 0; process < 2; ++process) {
    for (int i = 0; i < kValues; ++i) {
      const std::string name = "p" + std::to_string(process) + "-" + std::to_string(i);
      EXPECT_EQ(Query(key, name), StringData(name));
    }
  }
  RegCloseKey(key);
}

TEST_F(Registry, AHiveFileThatCannotBeReadIsNeitherUsedNorOverwritten) {
  RegCloseKey(Create(HKEY_CURRENT_USER, "Software\\Ok"));
  const std::string file = RegistryHiveFile(HKEY_CURRENT_USER);
  // A crash left a half-written next version beside the hive: it is ignored.
  ASSERT_EQ(StoreFile(file + ".new", "PENDRELSYNC REGISTRY 1\n[Half"), ERROR_SUCCESS);
  HKEY key = 0;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Ok", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);

  std::string tooDeep = "PENDRELSYNC REGISTRY 1\n[Software";
  for (int level = 0; level < 100'000; ++level) tooDeep += "\\k";
  tooDeep += "]\n";
  // Three kinds of damage: no signature, an empty file, and 100,001 nested names, far over the
  // limit. Each must give the corrupt error for opening and for creating, and must not be taken
  // for a new, empty hive.
  for (const std::string& damaged : {std::string("edited by hand\n"), std::string(), tooDeep}) {
    ASSERT_EQ(StoreFile(file, damaged), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key),
              ERROR_REGISTRY_CORRUPT);
    HKEY created = 0;
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\New", 0, KEY_ALL_ACCESS, &created),
              ERROR_REGISTRY_CORRUPT);
    // The failed create must leave the file byte for byte as it was, so that its content can still
    // be rescued.
    EXPECT_EQ(ReadWholeFile(file), damaged);
  }
}

// The path starts with one name and the loop adds the rest, so it has exactly kMaxKeyDepth names.
// One more is refused when the key is created, before it could make a hive that Parse would not
// accept.
TEST_F(Registry, KeysNestDownToTheWindowsLimit) {
  std::string path = "k";
  for (std::size_t level = 1; level < kMaxKeyDepth; ++level) path += "\\k";
  RegCloseKey(Create(HKEY_CURRENT_USER, path));
  HKEY key = 0;
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path + "\\k", 0, KEY_ALL_ACCESS, &key),
            ERROR_INVALID_PARAMETER);
  // Opens the deepest key after the refused call, which shows that the hive can still be read.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

}  // namespace
}  // namespace platform::win
