#include "transports/ftp/MachineListing.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win/DateTime.h"

namespace transports {
namespace {

using platform::win::EncodeDate;
using platform::win::EncodeTime;
using Type = TIdDirItemType;

// MLSD as pyftpdlib and ProFTPD send it: the folder's own entries left out, names with
// blanks and semicolons whole, times to the second.
TEST(MachineListingTest, ReadsTypeSizeTimeAndName) {
  const TIdFTPListItems items = ParseMachineListing(
      "type=cdir;modify=20240102030405; .\r\n"
      "type=pdir;modify=20240102030405; ..\r\n"
      "type=file;size=5;modify=20240102030459;unix.mode=0644; a b;c.txt\r\n"
      "Type=Dir;Modify=20240102030400.123; sub\r\n"
      "type=OS.unix=slink:/etc;modify=20240102030400; link\r\n"
      "type=file;modify=20240102030400; unsized\r\n");
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].FileName, "a b;c.txt");
  EXPECT_EQ(items[0].ItemType, Type::ditFile);
  EXPECT_EQ(items[0].Size, 5);
  EXPECT_DOUBLE_EQ(items[0].ModifiedDate, EncodeDate(2024, 1, 2) + EncodeTime(3, 4, 59, 0));
  EXPECT_EQ(items[1].ItemType, Type::ditDirectory);
  EXPECT_DOUBLE_EQ(items[1].ModifiedDate, EncodeDate(2024, 1, 2) + EncodeTime(3, 4, 0, 0));
  EXPECT_EQ(items[2].ItemType, Type::ditSymbolicLink);
  EXPECT_EQ(items[3].Size, -1);
}

// MLST's fact line names the path the client sent; the item is named by its last part.
TEST(MachineListingTest, NamesAnMlstPathByItsLastPart) {
  const TIdFTPListItems items =
      ParseMachineListing(" type=file;size=7;modify=20240102030405; /home/u/backup/a.txt\r\n");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].FileName, "a.txt");
}

// A line that is not a machine listing's fails the listing, never shortens it: the server's
// bytes are bounded, a file must come with its time, and an MLSD name is one entry.
TEST(MachineListingTest, RefusesLinesItCannotRead) {
  const std::string time = "modify=20240102030405;";
  const std::string lines[] = {
      "-rw-r--r-- 1 u u 5 Jan 2 03:04 a.txt",
      "type=file;size=5;a.txt",
      "size=5; a.txt",
      "type=file;size=-5; a.txt",
      "type=file;size=+5;" + time + " a.txt",
      "type=file;size=99999999999999999999; a.txt",
      "type=file;modify=20241302030405; a.txt",
      "type=file;modify=2024; a.txt",
      "type=file;modify=20240102030405.5x; a.txt",
      "type=file;modify=35000102030405; a.txt",
      "type=file;modify=18000102030405; a.txt",
      "type=file;size=5; no time.txt",
      "type=dir; sub/",
      "type=file;size=5;" + time + " other/a.txt",
      "type=file;size=5;" + time + " " + std::string(9000, 'n'),
      "type=file;size=5;" + time + std::string(2000, 'x') + "=1; a.txt",
      "type=file;size=5;" + time +
          [] {
            std::string facts;
            for (int i = 0; i < 40; ++i) facts += "f" + std::to_string(i) + "=1;";
            return facts;
          }() +
          " a.txt",
  };
  for (const std::string& line : lines) {
    EXPECT_THROW(ParseMachineListing(line + "\r\n"), EListingNotUnderstood) << line;
  }
}

// A reply cut off inside its last line is not taken for a shorter listing.
TEST(MachineListingTest, RefusesAReplyThatEndsInsideALine) {
  EXPECT_THROW(ParseMachineListing("type=file;size=5;modify=20240102030405; a.txt\r\n"
                                   "type=file;size=5;modify=20240102030405; b.t"),
               EListingNotUnderstood);
}

// The time MFMT's reply states, as ProFTPD and pyftpdlib word it; a reply that states none
// or no readable one gives nothing, so that the time is asked for instead.
TEST(MachineListingTest, ReadsTheTimeAnMfmtReplyStates) {
  const TDateTime stated = EncodeDate(2024, 1, 2) + EncodeTime(3, 4, 59, 0);
  struct Case {
    int code;
    const char* line;
    std::optional<TDateTime> time;
  };
  const Case cases[] = {
      {213, "213 Modify=20240102030459; /home/u/backup/a b.txt", stated},
      {213, "213 modify=20240102030459; a.txt.", stated},
      {213, "213 File modification time set.", std::nullopt},
      {213, "213 Modify=20241302030459; a.txt", std::nullopt},
      {213, "213 Modify=2024; a.txt", std::nullopt},
      {253, "253 Modify=20240102030459; a.txt", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<TDateTime> time = TimeStatedBy({c.code, {c.line}});
    ASSERT_EQ(time.has_value(), c.time.has_value()) << c.line;
    if (time) {
      EXPECT_DOUBLE_EQ(*time, *c.time) << c.line;
    }
  }
}

}  // namespace
}  // namespace transports
