/*
 * Runs TextFile against real files in a temporary folder and compares the bytes on disk and the
 * pending error codes with what is expected. The files are read back through a separate stream, so
 * text still held in a TextFile does not show. Errors are collected with IOResult, often once
 * after a whole sequence, because the first failure stays pending and skips the calls behind it.
 * Each expected failure must therefore be read before the next step can work.
 */
#include "platform/win/TextFile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/win/Errors.h"
#include "platform/win/Text.h"
#include "testing/TempTree.h"

namespace platform::win {
namespace {

class TextFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pending code belongs to the thread, not to a fixture; one left by an earlier test would
    // make the first calls of this one do nothing.
    IOResult();
    // With an empty folder, Path would name files directly under the root.
    ASSERT_FALSE(folder_.empty());
  }

  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  // A file that cannot be opened also reads as "", so an empty result does not prove that the file
  // exists.
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  test_support::TempTree tree_;
  // Initialised from tree_, so it must stay declared after it.
  const std::string folder_ = tree_.Root();
};

TEST_F(TextFileTest, RewriteWritesLinesPrivatelyAndAppendAddsToTheEnd) {
  TextFile file;
  file.Assign(Utf8ToWide(Path("log.txt")));
  file.Rewrite();
  file.WriteLn("first");
  file.Close();
  // Close keeps the name, so no second Assign is needed.
  file.Append();
  file.WriteLn("second");
  file.Close();
  EXPECT_EQ(IOResult(), 0);
  EXPECT_EQ(Contents(Path("log.txt")), "first\r\nsecond\r\n");
  struct stat info {};
  ASSERT_EQ(::stat(Path("log.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  file.Rewrite();  // truncates
  file.Close();
  EXPECT_EQ(Contents(Path("log.txt")), "");
}

// Held-back lines reach the file whole and in order: when the next would not fit, on
// Flush, on Close and when the object goes away; a text longer than the room goes
// out at once behind them.
TEST_F(TextFileTest, HeldBackLinesArriveWholeAndInOrder) {
  const std::string path = Path("held.log");
  {
    TextFile file;
    file.Assign(Utf8ToWide(path));
    file.Rewrite();
    // The first two lines take 5 bytes each with their breaks, 10 of 16; "three" needs 7, and 17
    // is too many.
    file.HoldBack(16);
    file.WriteLn("one");
    file.WriteLn("two");
    EXPECT_EQ(Contents(path), "");
    file.WriteLn("three");  // does not fit behind the first two
    EXPECT_EQ(Contents(path), "one\r\ntwo\r\n");
    file.Flush();
    EXPECT_EQ(Contents(path), "one\r\ntwo\r\nthree\r\n");
    file.WriteLn("four");
    // At 22 bytes this exceeds the capacity by itself: the held "four" is written first, then this
    // line directly.
    file.WriteLn(std::string(20, 'x'));
    EXPECT_EQ(Contents(path), "one\r\ntwo\r\nthree\r\nfour\r\n" + std::string(20, 'x') + "\r\n");
    file.WriteLn("five");
    file.Close();
    EXPECT_EQ(IOResult(), 0);
    EXPECT_TRUE(Contents(path).ends_with("five\r\n"));
    // Close does not end holding back, so "six" is still in memory when the block ends and the
    // destructor writes it.
    file.Append();
    file.WriteLn("six");
  }
  EXPECT_TRUE(Contents(path).ends_with("five\r\nsix\r\n"));
}

TEST_F(TextFileTest, AnErrorStaysPendingAndStopsLaterCallsUntilRead) {
  TextFile missing;
  missing.Assign(Utf8ToWide(Path("missing.txt")));
  // Append does not create files, so this fails; the code is left unread for the next object to
  // run into.
  missing.Append();

  TextFile other;
  other.Assign(Utf8ToWide(Path("other.txt")));
  other.Rewrite();  // skipped: the thread still has a pending code
  EXPECT_FALSE(other.IsOpen());
  EXPECT_EQ(IOResult(), int(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(IOResult(), 0);

  other.Rewrite();
  EXPECT_TRUE(other.IsOpen());
  EXPECT_EQ(IOResult(), 0);
}

TEST_F(TextFileTest, ReportsUseWithoutNameOrOpening) {
  TextFile file;
  file.Rewrite();
  EXPECT_EQ(IOResult(), kIOFileNotAssigned);
  // The failed Rewrite opened nothing, so writing gives the other code.
  file.WriteLn("x");
  EXPECT_EQ(IOResult(), kIOFileNotOpen);
  file.Assign(Utf8ToWide(Path("no-folder/x.txt")));
  file.Rewrite();
  EXPECT_EQ(IOResult(), int(ERROR_PATH_NOT_FOUND));
}

TEST_F(TextFileTest, RefusesToWriteThroughALink) {
  // The target does not exist: an open that followed the link would create it, which the last
  // check would notice.
  ASSERT_EQ(::symlink(Path("target.txt").c_str(), Path("link.txt").c_str()), 0);
  TextFile file;
  file.Assign(Utf8ToWide(Path("link.txt")));
  file.Rewrite();
  EXPECT_NE(IOResult(), 0);
  EXPECT_FALSE(std::filesystem::exists(Path("target.txt")));
}

TEST_F(TextFileTest, AnExclusiveAppendShutsOutOtherExclusiveOpensUntilClosed) {
  const WideString name = Utf8ToWide(Path("log.txt"));
  TextFile first;
  first.Assign(name);
  first.AppendExclusive(false);
  EXPECT_EQ(IOResult(), int(ERROR_FILE_NOT_FOUND));
  first.AppendExclusive(true);
  ASSERT_EQ(IOResult(), 0);

  TextFile second;  // another open in the same process counts as another holder
  second.Assign(name);
  // The open itself succeeds; the claim then fails after its polls, and the descriptor is closed
  // again.
  second.AppendExclusive(true);
  EXPECT_EQ(IOResult(), int(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(second.IsOpen());

  first.WriteLn("one");
  first.Close();
  // The name is still assigned after the refused claim, and the file now exists, so it opens
  // without create.
  second.AppendExclusive(false);
  second.WriteLn("two");
  second.Close();
  EXPECT_EQ(IOResult(), 0);
  EXPECT_EQ(Contents(Path("log.txt")), "one\r\ntwo\r\n");
  struct stat info {};
  ASSERT_EQ(::stat(Path("log.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ASSERT_EQ(::symlink(Path("target.txt").c_str(), Path("link.txt").c_str()), 0);
  TextFile linked;
  linked.Assign(Utf8ToWide(Path("link.txt")));
  linked.AppendExclusive(true);
  EXPECT_NE(IOResult(), 0);
  EXPECT_FALSE(std::filesystem::exists(Path("target.txt")));
}

}  // namespace
}  // namespace platform::win
