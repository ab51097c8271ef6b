/*
 * Checks the per-thread protocol logs against real files in a temporary folder, and the byte,
 * umlaut, token and value helpers mostly against small tables of cases. The log tests share two
 * program-wide settings, the base name and the logging switch, which the fixture sets before a
 * test and resets after it. Whether a log is open belongs to a thread, so the opening cases run in
 * a fresh worker that is joined before its files are read.
 */
#include "base/BasicUtils.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/ProgramSwitches.h"
#include "platform/win/ProcessInfo.h"
#include "platform/win/Text.h"
#include "testing/TempTree.h"

namespace base {
namespace {

using platform::win::TextFile;

std::string Contents(const std::string& path) {
  // Binary mode keeps CR LF as two bytes, so the tests can compare line ends exactly.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ThreadLogTest : public testing::Test {
 protected:
  void SetUp() override {
    // With an empty folder name the base name would start with "/", and the logs would land
    // outside the temporary tree.
    ASSERT_FALSE(folder_.empty());
    ProtocolLogBaseName = folder_ + "/FTPLOG-Scheduler.TXT";
    ProtocolLogging = false;
  }
  void TearDown() override {
    // Both settings outlive the fixture, so a value left here would reach tests that run later.
    ProtocolLogging = false;
    ProtocolLogBaseName.clear();
  }

  // Runs the body in a fresh worker thread, which has no thread log yet.
  template <typename Body>
  static void InWorker(Body body) {
    std::thread worker(body);
    // Bodies capture the test's locals by reference; joining here keeps those alive until the body
    // is done.
    worker.join();
  }

  bool FolderIsEmpty() const { return std::filesystem::is_empty(folder_); }

  test_support::TempTree tree_;
  // Must stay below tree_: members are initialised in the order they are declared, and this one
  // asks the tree for its root.
  const std::string folder_ = tree_.Root();
};

TEST_F(ThreadLogTest, MainThreadNeverOpensOne) {
  ProtocolLogging = true;
  EXPECT_FALSE(OpenThreadLog(false));
  // Even force opens nothing on the main thread.
  EXPECT_FALSE(OpenThreadLog(true));
  EXPECT_TRUE(FolderIsEmpty());
}

TEST_F(ThreadLogTest, WorkerOpensOnlyWhenLoggingOrForced) {
  InWorker([] { EXPECT_FALSE(OpenThreadLog(false)); });
  EXPECT_TRUE(FolderIsEmpty());

  std::string expectedName;
  InWorker([&] {
    // The name holds the id of the thread that opens the log, so it has to be built inside the
    // worker.
    expectedName = ProtocolLogBaseName + ".thread" +
                   std::to_string(platform::win::GetCurrentThreadId()) + ".log";
    // The count covers the whole process and includes earlier tests, so only the difference is
    // compared.
    const int before = OpenedThreadLogCount();
    EXPECT_TRUE(OpenThreadLog(true));
    EXPECT_TRUE(OpenThreadLog(true));  // already open: no second file
    EXPECT_EQ(OpenedThreadLogCount(), before + 1);
    ProtocolLogLine("USER anonymous");
    ProtocolLogLine("PASS top secret");
  });
  // Opening writes the heading line. The mask is eight stars for a ten-character password, so its
  // length gives nothing away.
  EXPECT_EQ(Contents(expectedName),
            "FTP Log for separate thread\r\nUSER anonymous\r\nPASS ********\r\n");
}

TEST_F(ThreadLogTest, LoggingSwitchOpensAndTellsTheEchoFile) {
  ProtocolLogging = true;
  TextFile echo;
  echo.Assign(platform::win::Utf8ToWide(folder_ + "/echo.txt"));
  echo.Rewrite();
  std::string logName;
  InWorker([&] {
    logName = ProtocolLogBaseName + ".thread" +
              std::to_string(platform::win::GetCurrentThreadId()) + ".log";
    EXPECT_TRUE(OpenThreadLog(false, &echo));
  });
  // Closed before reading, so that buffered text has reached the disk.
  echo.Close();
  EXPECT_EQ(Contents(folder_ + "/echo.txt"), "IndyLogging to " + logName + ", IOresult=0\r\n");
}

TEST_F(ThreadLogTest, FailedOpeningIsRetriedOnlyWhenForced) {
  ProtocolLogging = true;
  ProtocolLogBaseName = folder_ + "/missing/FTPLOG-Scheduler.TXT";
  InWorker([] {
    // The count follows attempts, not successes: the first call tries and fails (+1), the second
    // is not tried again, and the forced one tries anew (+2).
    const int before = OpenedThreadLogCount();
    EXPECT_FALSE(OpenThreadLog(false));
    EXPECT_FALSE(OpenThreadLog(false));
    EXPECT_EQ(OpenedThreadLogCount(), before + 1);
    EXPECT_FALSE(OpenThreadLog(true));
    EXPECT_EQ(OpenedThreadLogCount(), before + 2);
    EXPECT_EQ(platform::win::IOResult(), 0);  // nothing left pending
  });
}

TEST(ByteConversions, KeepOrDropTheHighByte) {
  EXPECT_EQ(WideToLatin1(u"a\u00E4\u20AC"), "a\xE4?");
  EXPECT_EQ(Latin1ToWide("a\x80\xFF"), (WideString{u'a', 0x80, 0xFF}));
  // U+20AC keeps only its low byte AC here, where WideToLatin1 gives "?". Likewise U+0141 below
  // becomes 41, "A", and 300 of them are cut to 255.
  EXPECT_EQ(WideToAnsiLowBytes(u"a\u20AC"), "a\xAC");
  const WideString longText(300, u'\u0141');
  EXPECT_EQ(WideToShortLowBytes(longText), std::string(255, '\x41'));
}

TEST(Umlauts, MapCaseAndConsoleCodes) {
  struct Case {
    char small, capital, smallOem, capitalOem;
  } cases[] = {
      {'\xE4', '\xC4', char(132), char(142)},
      {'\xF6', '\xD6', char(148), char(153)},
      {'\xFC', '\xDC', char(129), char(154)},
      {'q', 'Q', 'q', 'Q'},
  };
  // The q row shows that plain letters change case too but keep their code on the console.
  for (const auto& c : cases) {
    EXPECT_EQ(UpperCaseUmlautChar(c.small), c.capital);
    EXPECT_EQ(LowerCaseUmlautChar(c.capital), c.small);
    EXPECT_EQ(UmlautToOem(c.small), c.smallOem);
    EXPECT_EQ(UmlautToOem(c.capital), c.capitalOem);
  }
  EXPECT_EQ(UmlautToOem('\xDF'), char(225));
  EXPECT_EQ(UpperCaseUmlautChar('\xE9'), '\xE9');  // é is no German letter
  EXPECT_EQ(UpperCaseUmlautChar('\xDF'), '\xDF');
}

TEST(CutAtDelimiter, CutsTheTokenAndOptionallyTheText) {
  struct Case {
    std::string text, delimiter;
    bool remove, caseSensitive;
    std::string token, rest;
  } cases[] = {
      {"a b c", " ", true, true, "a", "b c"},
      {"a b c", ";", true, true, "a b c", ""},
      {"a b c", ";", false, true, "a b c", "a b c"},
      {"Key: Value", ": ", true, true, "Key", "Value"},
      {"xAndy", "and", true, false, "x", "y"},
      {"xAndy", "and", true, true, "xAndy", ""},
  };
  for (const auto& c : cases) {
    // A copy, because the call shortens its argument when remove is set. "xAndy" cut at "and"
    // leaves "y" if case is ignored; otherwise nothing matches, the token is the whole text and
    // the rest is empty.
    std::string text = c.text;
    EXPECT_EQ(CutAtDelimiter(text, c.delimiter, c.remove, c.caseSensitive), c.token) << c.text;
    EXPECT_EQ(text, c.rest) << c.text;
  }
}

TEST(IndexOfTextIn, FindsTheFirstEqualItem) {
  const std::vector<AnsiString> months = {"Jan", "M\xE4r", "jan"};
  EXPECT_EQ(IndexOfTextIn("jan", months, true), 2);
  EXPECT_EQ(IndexOfTextIn("JAN", months, false), 0);
  EXPECT_EQ(IndexOfTextIn("M\xC4R", months, false), 1);
  EXPECT_EQ(IndexOfTextIn("Feb", months, false), -1);
}

TEST(Values, CompareChooseAndTestMembership) {
  EXPECT_EQ(CompareInt64(-1, 1), -1);
  // The difference of these two would overflow, so the result has to come from comparing.
  EXPECT_EQ(CompareInt64(INT64_MAX, INT64_MIN), 1);
  EXPECT_EQ(CompareInt64(7, 7), 0);
  TByteSet set;
  set.set(0).set(255);
  EXPECT_TRUE(ByteInSet(set, 255));
  EXPECT_TRUE(ByteInSet(set, 0));
  // 256 and -256 both have the low byte 0, which is in the set; cutting the value to a byte before
  // the range check would answer true.
  EXPECT_FALSE(ByteInSet(set, 256));
  EXPECT_FALSE(ByteInSet(set, -256));
}

TEST(TrimBlanks, LeavesATrailingLineBreak) {
  struct Case {
    std::string text, trimmed;
  } cases[] = {
      {"\tab\r\n", "ab\r\n"},
      {std::string("\0 \r\nab \0 ", 8), "ab"},
      {" \t ", ""},
      {"a\tb", "a\tb"},
  };
  // The case with zero characters is built with an explicit length, since a plain literal would
  // end at its first zero.
  for (const auto& c : cases) {
    EXPECT_EQ(TrimBlanks(c.text), c.trimmed);
    EXPECT_EQ(TrimBlanksWide(platform::win::AnsiToWide(c.text)),
              platform::win::AnsiToWide(c.trimmed));
  }
}

}  // namespace
}  // namespace base
