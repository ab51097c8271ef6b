/*
 * Runs ParseListing on recorded server replies and on handwritten lines, and checks the items, the
 * remembered dialect, the protocol log and the errors that come out. Most tests go through Parsed,
 * which starts from a fresh state and a fixed clock, so year-less dates resolve the same way on
 * every run. Tests about remembered formats, failures or the log build or reuse a TListingState
 * themselves, because there the state left behind by the call matters as well. Fixture files are
 * read from the SYNC_TESTDATA folder.
 */
#include "transports/FtpListing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/BasicUtils.h"
#include "base/ProgramSwitches.h"
#include "platform/win/DateTime.h"
#include "platform/win/ProcessInfo.h"
#include "testing/TempTree.h"

namespace transports {
namespace {

using platform::win::EncodeDate;
using platform::win::EncodeTime;
using Type = TIdDirItemType;

// A TDateTime counts days, with the time of day as the fraction, so date and time simply add up.
TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return EncodeDate(year, month, day) + EncodeTime(hour, minute, second, 0);
}

// Expected value for an entry whose line shows a date but no time: the marker time, not midnight.
TDateTime DateOnly(int year, int month, int day) {
  return EncodeDate(year, month, day) + DateOnlyTimeOfDay();
}

// The fixtures were recorded on 17 December 2026.
const TDateTime kRecordedAt = At(2026, 12, 17, 6, 0);

// Binary mode keeps the CR LF pairs that the parser and the log test depend on. A missing file
// reads as empty text and is reported here with its path; the caller still goes on with the empty
// string.
std::string Contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  EXPECT_FALSE(text.str().empty()) << path;
  return text.str();
}

std::string Fixture(const std::string& name) {
  return Contents(std::string(SYNC_TESTDATA) + "/" + name);
}

struct Expected {
  std::string name;
  Type type;
  std::int64_t size;
  TDateTime modified;
};

void ExpectItems(const TIdFTPListItems& items, const std::vector<Expected>& expected) {
  // Stops this helper before the loop could index past the shorter list; the calling test itself
  // continues.
  ASSERT_EQ(items.size(), expected.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(items[i].FileName, expected[i].name);
    EXPECT_EQ(items[i].ItemType, expected[i].type);
    EXPECT_EQ(items[i].Size, expected[i].size);
    // The tolerance is in days: 1e-9 is about 0.09 milliseconds, enough for rounding in the
    // fraction but far below a second.
    EXPECT_NEAR(items[i].ModifiedDate, expected[i].modified, 1e-9);
  }
}

TListingState Parsed(const std::string& text, bool recursive = false,
                     const std::string& folder = "") {
  TListingState state;
  state.RecursiveListing = recursive;
  state.CurrentFolder = folder;
  ParseListing(text, state, kRecordedAt);
  return state;
}

std::vector<std::string> Names(const TListingState& state) {
  std::vector<std::string> names;
  for (const TIdFTPListItem& item : *state.Listing) names.push_back(item.FileName);
  return names;
}

TEST(FtpListingTest, ReadsTheListingsOfRealAndOlderServers) {
  // 13 minutes before kRecordedAt, so this date without a year still falls in 2026.
  const TDateTime recent = At(2026, 12, 17, 5, 47);
  TListingState pyftpdlib = Parsed(Fixture("pyftpdlib-list.txt"));
  EXPECT_EQ(pyftpdlib.ListFormat, "Unix");
  // 5000000000 does not fit in 32 bits, so a size cut short on the way would show here.
  ExpectItems(*pyftpdlib.Listing, {{"a.txt", Type::ditFile, 6, recent},
                                   {"big.bin", Type::ditFile, 5000000000, recent},
                                   {"link", Type::ditSymbolicLink, 5, recent},
                                   {"my file.txt", Type::ditFile, 2, recent},
                                   {"sub", Type::ditDirectory, 4096, DateOnly(2019, 3, 4)},
                                   {"with space", Type::ditDirectory, 4096, recent}});

  TListingState iis = Parsed(Fixture("iis-list.txt"));
  EXPECT_EQ(iis.ListFormat, "MS-DOS");
  // The directory keeps the size -1, meaning unknown, while the Unix directories above carry the
  // size from their line.
  ExpectItems(*iis.Listing, {{"sub folder", Type::ditDirectory, -1, At(2019, 3, 4, 10, 11)},
                             {"old.txt", Type::ditFile, 1234, At(1999, 12, 31, 23, 59)},
                             {"big.bin", Type::ditFile, 5000000000, At(2020, 1, 2, 13, 5)}});

  TListingState vms = Parsed(Fixture("vms-list.txt"));
  EXPECT_EQ(vms.ListParser, &VmsListingParser());
  // The sizes are multiples of 512, the VMS disk block: 5120 is ten blocks.
  ExpectItems(*vms.Listing,
              {{"FOO.BAR.TXT", Type::ditFile, 1024, At(2019, 3, 12, 10, 11, 12)},
               {"SUB", Type::ditDirectory, 512, At(2019, 3, 12, 10, 11, 12)},
               {"A_VERY_LONG_NAME_THAT_WRAPS.DAT", Type::ditFile, 5120, At(2020, 1, 1)},
               {".", Type::ditFile, 512, At(2019, 3, 12, 10, 11, 12)}});
}

TEST(FtpListingTest, UnixLinesOfOtherServers) {
  // Each line has one trap. "mar 12 Jan 02 2020" must give size 12 and January 2, not a date in
  // March. A device has the pair "8,   1" where others have a size, and gets size 0. " -> " cuts
  // the name only for a symbolic link, so the plain file stays "a -> b". One blank ends the date,
  // and a second one belongs to the name.
  struct Case {
    const char* line;
    Expected item;
  } cases[] = {
      {"-rw-r--r--    1 1000     5 Jan  2  2020 no group column",
       {"no group column", Type::ditFile, 5, DateOnly(2020, 1, 2)}},
      {"-rw-r--r-- 1 1000 mar 12 Jan 02 2020 group named like a month",
       {"group named like a month", Type::ditFile, 12, DateOnly(2020, 1, 2)}},
      {"-rw-r--r--+ 1 ann staff 5 Jan 02 2020 acl",
       {"acl", Type::ditFile, 5, DateOnly(2020, 1, 2)}},
      {"brw-rw----   1 root disk 8,   1 Jan 02 2020 sda1",
       {"sda1", Type::ditBlockDev, 0, DateOnly(2020, 1, 2)}},
      {"lrwxrwxrwx 1 a b 9 Jan 02 2020 to dir -> ../x y",
       {"to dir", Type::ditSymbolicLink, 9, DateOnly(2020, 1, 2)}},
      {"-rw-r--r-- 1 a b 3 jan 02 2020 a -> b", {"a -> b", Type::ditFile, 3, DateOnly(2020, 1, 2)}},
      {"-rw-r--r-- 1 a b 3 Jan 02 2020  leading blank",
       {" leading blank", Type::ditFile, 3, DateOnly(2020, 1, 2)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ExpectItems(*Parsed(std::string(c.line) + "\n").Listing, {c.item});
  }
}

TEST(FtpListingTest, WritesTheListingAndItsItemsToTheThreadsProtocolLog) {
  test_support::TempTree tree;
  // Set before the thread starts, since OpenThreadLog runs in it, and cleared after the join so
  // that later tests do not see this folder.
  base::ProtocolLogBaseName = tree.Root() + "/FTPLOG.TXT";
  const std::string listing =
      "-rw-r--r-- 1 a b 3 Jan 02 2020 a.txt\r\nsub:\r\ndrwxr-xr-x 1 a b 3 Jan 02 2020 c\r\n";
  std::string logName;
  std::vector<AnsiString> statuses;
  // The log's name contains the id of the thread that writes it, so the name has to be built
  // inside the worker.
  std::thread worker([&] {
    logName = base::ProtocolLogBaseName + ".thread" +
              std::to_string(platform::win::GetCurrentThreadId()) + ".log";
    ASSERT_TRUE(base::OpenThreadLog(true));
    TListingState state;
    state.RecursiveListing = true;
    ParseListing(listing, state, kRecordedAt,
                 [&](const AnsiString& status) { statuses.push_back(status); });
  });
  worker.join();
  base::ProtocolLogBaseName.clear();
  // The types are logged as the enum's numbers, 1 for ditFile and 0 for ditDirectory, so
  // renumbering TIdDirItemType changes the log.
  EXPECT_EQ(Contents(logName),
            "FTP Log for separate thread\r\nFTP directory received:\r\n" + listing +
                "\r\nItem found: a.txt, type 1\r\nItem found: sub/c, type 0\r\n");
  EXPECT_EQ(statuses, std::vector<AnsiString>{"Processing "});
}

TEST(FtpListingTest, RecursiveListingNamesCarryTheirSubFolder) {
  TListingState state = Parsed(Fixture("proftpd-list-recursive.txt"), true);
  EXPECT_TRUE(state.ListingHasPaths);
  EXPECT_EQ(Names(state),
            (std::vector<std::string>{".", "..", "a.txt", "big.bin", "link", "my file.txt", "sub",
                                      "with space", "sub/.", "sub/..", "sub/old.txt",
                                      "with space/.", "with space/..", "with space/z.txt"}));
  // Index 10 is "sub/old.txt", the first real file below a section header.
  EXPECT_EQ(state.Listing->at(10).ModifiedDate, DateOnly(2019, 3, 4));
}

TEST(FtpListingTest, RecursiveNamesLoseTheCurrentFolder) {
  const std::string entry = "-rw-r--r--   1 u g  7 Dec 01 10:00 ";
  const std::string text = entry + "x\r\n" + entry + "/pub/a.txt\r\n" + entry + "//x\r\n" + entry +
                           "/public/y\r\n" + "pub/b:\r\n" + entry + "c.txt\r\n";
  // "/pub" is removed only as a whole folder, so "/public/y" stays. The section "pub/b:" loses it
  // even without a leading slash, and the double slash of "//x" becomes one.
  EXPECT_EQ(Names(Parsed(text, true, "/pub")),
            (std::vector<std::string>{"x", "a.txt", "/x", "/public/y", "b/c.txt"}));
  // Without the recursive flag the same line keeps its full path.
  EXPECT_EQ(Names(Parsed(text, false, "/pub")).at(1), "/pub/a.txt");
}

// With now at March 1, 10:00, March 2, 09:00 is 23 hours ahead and still counts as 2026, while
// March 3 is 47 hours ahead and falls back to 2025. February 29 goes back to 2024, the last leap
// year before now.
TEST(FtpListingTest, YearlessDatesAreTheLatestNotAfterNow) {
  struct Case {
    const char* dateAndTime;
    TDateTime expected;
  } cases[] = {
      {"Dec 31 23:59", At(2025, 12, 31, 23, 59)}, {"Mar 01 09:00", At(2026, 3, 1, 9, 0)},
      {"Mar 02 09:00", At(2026, 3, 2, 9, 0)},  // a clock a day ahead of ours
      {"Mar 03 09:00", At(2025, 3, 3, 9, 0)},     {"Feb 29 08:00", At(2024, 2, 29, 8, 0)},
  };
  for (const Case& c : cases) {
    TListingState state;
    ParseListing(std::string("-rw-r--r-- 1 u g 1 ") + c.dateAndTime + " f\n", state,
                 At(2026, 3, 1, 10, 0));
    EXPECT_EQ(state.Listing->at(0).ModifiedDate, c.expected) << c.dateAndTime;
  }
}

TEST(FtpListingTest, EmptyListingsAndTheRememberedFormat) {
  TListingState state = Parsed(Fixture("iis-list.txt"));
  // The state is reused on purpose: its IIS items must disappear, yet an empty reply must not
  // change the remembered dialect.
  for (const char* text : {"", "\r\n", ".\r\n..\r\n\r\n", "\n\r\n.\n..\r"}) {
    ParseListing(text, state, kRecordedAt);
    EXPECT_TRUE(state.Listing->empty()) << text;
  }
  EXPECT_EQ(state.ListParser, &DosListingParser());
  // Blank lines suit every dialect: the remembered one is asked first.
  ParseListing("  \r\n", state, kRecordedAt);
  EXPECT_EQ(state.ListFormat, "MS-DOS");
  // With nothing remembered, the same blank line is read as Unix.
  EXPECT_EQ(Parsed("  \r\n").ListFormat, "Unix");
}

TEST(FtpListingTest, ALineInNoKnownFormatFailsTheWholeListing) {
  const std::string good = "-rw-r--r-- 1 u g 5 Dec 01 2019 fine\r\n";
  // Each line breaks one thing, such as month 13, a missing name or a size beyond the 64-bit
  // maximum of 9223372036854775807. The binary line gives its length because its zero byte would
  // otherwise end the string.
  const std::string hostile[] = {
      "-rw-r--r-- 1 u g 5 Feb 30 2019 bad-date",
      "-rw-r--r-- 1 u g 5 Dec 01 25:99 bad-time",
      "-rw-r--r-- 1 u g 99999999999999999999 Dec 01 2019 huge",
      "-rw-r--r-- 1 u g 5 Dec 01 2019",
      "-rw-r--r-- 1 u g 5 Dec 01 2019 ",
      "-rw-r--r-x+Z 1 u g 5 Dec 01 2019 bad-mode",
      "?rw-r--r-- 1 u g 5 Dec 01 2019 bad-kind",
      "13-45-19  10:00AM  <DIR>  bad-dos-date",
      "03-04-19  13:00PM  5  bad-dos-time",
      "03-04-19  10:00AM  -5  bad-dos-size",
      "X.TXT;1  5/6  31-FEB-2019 10:00:00",
      "X.TXT;1",
      std::string("\x01\x02\x00\xff", 4),
      "Total of",
  };
  for (const std::string& line : hostile) {
    TListingState state;
    try {
      // The good line comes first, so an item already read must be dropped again when the next
      // line fails.
      ParseListing(good + line + "\r\n", state, kRecordedAt);
      ADD_FAILURE() << "read: " << line;
    } catch (const EListingNotUnderstood& error) {
      // An entry's fields with values no file has are named as such.
      const std::string text = error.what();
      EXPECT_TRUE(text.find("no known format") != std::string::npos ||
                  text.find("an entry with an impossible size or date") != std::string::npos)
          << text;
      // The listing starts as null, so ParseListing has to set an empty one even when it throws.
      EXPECT_TRUE(state.Listing && state.Listing->empty());
    }
  }
}

TEST(FtpListingTest, LongHostileNamesCostOnePass) {
  // 1048576 slashes: rescanning the name for each pair would take very long. Every pair becomes
  // one slash, which leaves 524288.
  const std::string slashes(1 << 20, '/');
  TListingState unix = Parsed("-rw-r--r-- 1 u g 5 Dec 01 2019 " + slashes + "\r\n", true, "/pub");
  EXPECT_EQ(unix.Listing->at(0).FileName.size(), slashes.size() / 2);

  std::string carets(1 << 20, '^');
  TListingState vms = Parsed("N" + carets + ".TXT;1  1/1  1-JAN-2020 00:00:00\r\n");
  // The carets and the version ";1" are gone from the name.
  EXPECT_EQ(vms.Listing->at(0).FileName, "N.TXT");
}

}  // namespace
}  // namespace transports
