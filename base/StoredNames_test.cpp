/*
 * Pins the stored-name format from both directions. A table of cases is built into stored names
 * and parsed back into the same flag words, and further tests cover names that must stay
 * untouched, unfinished copies, local time and custom tags. The fixture fixes the thread's naming
 * settings before each test, because building and parsing both depend on them. A single file time
 * serves the whole file, so one stamp text recurs in the expectations.
 */
#include "base/StoredNames.h"

#include <gtest/gtest.h>

#include "base/DateTexts.h"
#include "testing/Environment.h"

namespace base {
namespace {

// 2010-06-25 14:03:07 UTC.
const FILETIME kTime = FILETIME::FromValue(129219481870000000ULL);

// NamingSettings outlives a single test on its thread, so it is reset on both sides. UTC is
// switched on so that the expected stamps do not depend on the time zone of the machine.
class StoredNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NamingSettings = TNamingSettings{};
    NamingSettings.UseUtc = true;
  }
  void TearDown() override { NamingSettings = TNamingSettings{}; }
};

// Shifts without masking, so n must stay within 2047, the largest value kNameVersionMask holds.
// Version(3) is 0x30000.
constexpr DWORD Version(DWORD n) {
  return n << 16;
}

// One row serves both directions: the flags that build the name are also the exact flags parsing
// must report. A row may therefore hold only flags that can be read back from the stored text.
struct Case {
  DWORD decoration;
  DWORD nameFlags;
  const char16_t* name;
  const char16_t* stored;
};

// The forms of one name with every decoration, and a few combinations.
constexpr Case kCases[] = {
    {0x8, 0, u"report.txt", u"report.d20100625-t140307.txt"},
    {0x10, 0, u"report.txt", u"report.txt.s1234.zip"},
    {0x280, 0, u"report.txt", u"report.txt.s1234.2crypt"},
    {0, Version(3) | 0x40000000 | 0x8000000, u"report.txt", u"report (3).txt"},
    {0, Version(3) | 0x40000000, u"report.txt", u"report(3).txt"},
    {0, Version(3), u"report.txt", u"report.txt;3"},
    {0, 0x200, u"report.txt", u"report.txt.d20100625-t140307.s1234.incomplete"},
    {0x18, 0x8000, u"report.txt", u"report.txt.s1234.d20100625-t140307.zip"},
    {0x208, 0x8000, u"report.txt", u"report.txt.d20100625-t140307.2crypt"},
    {0x218, Version(2047), u"report.txt", u"report.d20100625-t140307.txt.s1234.zip.2crypt;2047"},
    {0x8, Version(1) | 0x40000000, u".profile", u".profile(1).d20100625-t140307"},
    {0x8, 0, u"docs\\report.txt", u"docs\\report.d20100625-t140307.txt"},
    {0x8, 0, u"docs.old\\README", u"docs.old\\README.d20100625-t140307"},
    {0, Version(4), u"docs.old\\README", u"docs.old\\README;4"},
};

TEST_F(StoredNamesTest, BuildsAndTakesApartEveryForm) {
  for (const auto& c : kCases) {
    // Each char16_t is narrowed to a char for the trace, which is enough because the table's names
    // are plain ASCII.
    SCOPED_TRACE(std::string(c.stored, c.stored + std::char_traits<char16_t>::length(c.stored)));
    EXPECT_EQ(DecorateFileName(c.name, c.decoration, c.nameFlags, 1234, kTime, u'\\', 1234),
              c.stored);
    const auto parts = ParseStoredName(c.stored, u'\\', true);
    EXPECT_EQ(parts.Name, c.name);
    EXPECT_EQ(parts.Decoration, c.decoration);
    EXPECT_EQ(parts.NameFlags, c.nameFlags);
    // 0x90 joins the ZIP bit 0x10 and the encrypted-size bit 0x80. The row with 0x208 has neither,
    // so it has no ".s" part and expects -1.
    const bool numbered = c.decoration & 0x90;
    EXPECT_EQ(parts.Number, numbered ? 1234 : -1);
    EXPECT_EQ(parts.Size, (c.nameFlags & 0x200) ? 1234 : -1);
    // An unfinished copy carries a stamp even when its decoration word is 0, so either source
    // counts.
    const bool stamped = (c.decoration & 0x8) || (c.nameFlags & 0x200);
    EXPECT_EQ(parts.HasStamp, stamped);
    if (stamped) {
      EXPECT_EQ(TimeStampText(parts.Stamp), u".d20100625-t140307");
    }
  }
}

TEST_F(StoredNamesTest, PlainNamesStayWhole) {
  // Without a "." in the last name there is no place for "(n)".
  EXPECT_EQ(DecorateFileName(u"docs.old\\README", 0, Version(4) | 0x40000000, 0, kTime, u'\\', 0),
            u"docs.old\\README;4");
  // Near misses of the built forms: ".zip" without a size part, brackets without digits, version
  // 0, stamp fields that are too short, and a size with no ending after it.
  for (const auto* name : {u"report.txt", u"archive.zip", u"my.zip", u"a (x).txt", u"x.9crypt",
                           u"v;0", u"notes.d2010-t1.txt", u"photo.s99"}) {
    const auto parts = ParseStoredName(name, u'\\', true);
    EXPECT_EQ(parts.Name, name);
    EXPECT_EQ(parts.Decoration, 0u);
    EXPECT_EQ(parts.NameFlags, 0u);
  }
  // A stamp before ".zip" without a size part belongs to a stamped ".zip" file.
  const auto stamped = ParseStoredName(u"archive.d20100625-t140307.zip", u'\\', true);
  EXPECT_EQ(stamped.Name, u"archive.zip");
  EXPECT_EQ(stamped.NameFlags, 0u);
  // Without versions asked for, the version stays part of the name.
  EXPECT_EQ(ParseStoredName(u"report (3).txt", u'\\', false).Name, u"report (3).txt");
}

TEST_F(StoredNamesTest, UnfinishedCopies) {
  // Parts the name already holds are not added again.
  EXPECT_EQ(PartialFileName(u"report.txt.d20100625-t140307.s1234.x", kTime, 1234),
            u"report.txt.d20100625-t140307.s1234.x.incomplete");
  // Only the left flag 0x100 triggers the partial name here; the right flag 0x200 returns the name
  // as it came.
  EXPECT_EQ(PartialNameIfFlagged(u"a.txt", 0x100, kTime, 5),
            u"a.txt.d20100625-t140307.s5.incomplete");
  EXPECT_EQ(PartialNameIfFlagged(u"a.txt", 0x200, kTime, 5), u"a.txt");
  EXPECT_EQ(DemangleName(u"report.txt.d20100625-t140307.s1234.incomplete", false, false),
            u"report.txt.incomplete");
  // The size part goes in any case, while ".zip" and the version stay until the two switches ask
  // for their removal, as in the next check.
  EXPECT_EQ(DemangleName(u"report.txt.s1234.zip;3", false, false), u"report.txt.zip;3");
  EXPECT_EQ(DemangleName(u"report.txt.s1234.zip;3", true, true), u"report.txt");
  EXPECT_EQ(DemangleName(u"report.d20100625-t140307.txt.s9.2crypt", false, false), u"report.txt");
}

TEST_F(StoredNamesTest, LocalTimeAndCustomTags) {
  // Berlin is two hours ahead of UTC in June, so 14:03:07 shows as 16:03:07.
  test_support::ScopedTimeZone zone("Europe/Berlin");
  NamingSettings.UseUtc = false;
  EXPECT_EQ(DecorateFileName(u"report.txt", 0x8, 0, 0, kTime, u'\\', 0),
            u"report.d20100625-t160307.txt");
  NamingSettings.CustomTag = u"old";
  EXPECT_EQ(DecorateFileName(u"report.txt", 0x8, 0, 0, kTime, u'\\', 0), u"report.old.txt");
  // Parsing recognises "old" only through the CustomTag still set above; the text alone does not
  // mark it as a tag.
  EXPECT_EQ(ParseStoredName(u"report.old.txt", u'\\', true).Name, u"report.txt");
  NamingSettings.TagAfterExtension = true;
  EXPECT_EQ(DecorateFileName(u"report.txt", 0x8, 0, 0, kTime, u'\\', 0), u"report.txt.old");
  const auto parts = ParseStoredName(u"report.txt.old", u'\\', true);
  EXPECT_EQ(parts.Name, u"report.txt");
  EXPECT_EQ(parts.Decoration, 0x8u);
  EXPECT_FALSE(parts.HasStamp);
}

}  // namespace
}  // namespace base
