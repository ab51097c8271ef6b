/*
 * Checks the order of sources in GetTempPathW: TEMP first, then the private folder, each ending in
 * one backslash. The fixture saves TEMP before each test and puts it back afterwards, because the
 * tests change the variable for the whole process.
 */
#include "platform/win/TempPath.h"

#include <gtest/gtest.h>

#include "platform/win/CommandLine.h"
#include "platform/win/HostPath.h"
#include "platform/win/TempFolder.h"

namespace platform::win {
namespace {

class TempPathTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = GetEnvironmentVariable(u"TEMP"); }
  void TearDown() override { SetEnvironmentVariable(u"TEMP", saved_); }

 private:
  WideString saved_;
};

TEST_F(TempPathTest, TheVariableComesFirstInWindowsForm) {
  SetEnvironmentVariable(u"TEMP", u"/var/tmp/work");
  EXPECT_EQ(GetTempPathW(), u"C:\\var\\tmp\\work\\");
  // A value that already ends in a backslash must not gain a second one.
  SetEnvironmentVariable(u"TEMP", u"D:\\Temp\\");
  EXPECT_EQ(GetTempPathW(), u"D:\\Temp\\");
}

TEST_F(TempPathTest, WithoutTheVariableThePrivateFolderServes) {
  // GetTempPathW treats an empty value like a missing one, so this is enough to reach the private
  // folder.
  SetEnvironmentVariable(u"TEMP", u"");
  const WideString path = GetTempPathW();
  EXPECT_EQ(path, WindowsPathOf(PrivateTempFolder()) + u"\\");
  EXPECT_EQ(ToHostPath(path)->path, PrivateTempFolder());
}

}  // namespace
}  // namespace platform::win
