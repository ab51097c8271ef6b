// Taking stored names apart: the tag forms, the order of the steps and the flags set.
#include "base/StoredNameMangling.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// 2010-06-25 14:30:00 UTC.
const FILETIME kTagTime = FILETIME::FromValue(129219498000000000ULL);

// The naming settings belong to the thread and outlive a test, so they are reset on both sides; a
// custom tag left behind would switch off the date tags in the next test.
class StoredNameManglingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NamingSettings = TNamingSettings{};
    // UTC mode makes the expected time independent of the time zone of the machine that runs the
    // tests.
    NamingSettings.UseUtc = true;
  }
  void TearDown() override { NamingSettings = TNamingSettings{}; }
};

// One stored name with the modes it is read in and all that taking it apart should leave in the
// record and the flags.
struct Case {
  const char16_t* stored;
  bool packageMode;
  bool semicolon;
  bool bracket;
  const char16_t* plain;
  Int64 size;  // -1: none found
  bool timeFound;
  DWORD attributes;  // set by taking the name apart
  DWORD nameFlags;
  bool removed;
};

TEST_F(StoredNameManglingTest, DemangleSearchRecExTakesTheTagsApartInItsOrder) {
  const Case cases[] = {
      // Package with time tag and size.
      {u"report.doc.d20100625-t143000.s12345.zip", true, false, false, u"report.doc", 12345, true,
       kFoundTimeTag | kFoundPackageSize, 0, true},
      // Encrypted file: only in package mode, because no earlier step removed anything.
      {u"data.bin.s4096.3crypt", true, false, false, u"data.bin", 4096, false,
       kFoundEncryptedSize | 0x3000000, 0, true},
      {u"data.bin.s4096.3crypt", false, false, false, u"data.bin.s4096.3crypt", -1, false, 0, 0,
       false},
      // Bracketed version with a blank before it.
      {u"photo (3).jpg", false, false, true, u"photo.jpg", -1, false, 0,
       (3u << 16) | kNameBracketedVersion | kNameBlankBeforeVersion, true},
      {u"photo(2048).jpg", false, false, true, u"photo(2048).jpg", -1, false, 0, 0, false},
      // ";0" is no version for taking names apart.
      {u"notes.txt;0", false, true, false, u"notes.txt;0", -1, false, 0, 0, false},
      {u"notes.txt;12", false, true, false, u"notes.txt", -1, false, 0, 12u << 16, true},
      // Time tag forming the extension; a tag after the parts is marked.
      {u"plain.d20100625-t143000", true, false, false, u"plain", -1, true, kFoundTimeTag,
       kNameStampAfterParts, true},
      // Invalid month and hour leave the name alone.
      {u"a.d20101325-t143000.txt", true, false, false, u"a.d20101325-t143000.txt", -1, false, 0, 0,
       false},
      {u"a.d20100625-t243000.txt", true, false, false, u"a.d20100625-t243000.txt", -1, false, 0, 0,
       false},
      // Tags are found whatever their case; a name without any is left as it is.
      {u"a.D20100625-T143000.txt", true, false, false, u"a.txt", -1, true, kFoundTimeTag,
       kNameStampAfterParts, true},
      {u"file_00123.dat", true, false, false, u"file_00123.dat", -1, false, 0, 0, false},
      // An unfinished copy keeps its size as text.
      {u"big.iso.s777.incomplete", false, false, false, u"big.iso", -1, false, 0,
       kNameLeftUnfinished, true},
  };
  for (const Case& c : cases) {
    // Names the failing row in the output; copying the characters one by one into a narrow string
    // is enough because the names are plain ASCII.
    SCOPED_TRACE(std::string(c.stored, c.stored + std::char_traits<char16_t>::length(c.stored)));
    TSearchRecW record;
    DWORD flags = 0;
    // Must be false beforehand, as the routine under test can set it but does not clear it.
    bool small = false;
    const bool removed =
        DemangleFileName(c.stored, record, flags, c.bracket, c.packageMode, c.semicolon, small);
    EXPECT_EQ(removed, c.removed);
    EXPECT_EQ(record.Name, c.plain);
    // Holds for the unchanged names too, because a fresh record already copies its name into the
    // find data.
    EXPECT_EQ(record.FindData.cFileName, c.plain);
    EXPECT_EQ(record.Size, c.size);
    EXPECT_EQ(record.FindData.dwFileAttributes, c.attributes);
    EXPECT_EQ(flags, c.nameFlags);
    // A fresh record starts with time 0, so a row without a time tag must still show 0.
    EXPECT_EQ(record.FindData.ftLastWriteTime.Value(), c.timeFound ? kTagTime.Value() : 0);
    // The fresh record is listed with 1000 bytes, above the limit of 32 for small packages.
    EXPECT_FALSE(small);
  }
}

TEST_F(StoredNameManglingTest, ASmallPackageIsReportedAndKeepsItsName) {
  TSearchRecW record;
  record.Name = u"report.s5000.zip";
  // The record is filled by hand because DemangleFileName would list it with 1000 bytes; 20 lies
  // below the limit of 32.
  record.FindData.nFileSizeLow = 20;
  DWORD flags = 0;
  bool small = false;
  // True although the name stays: recognising a small package counts as a result.
  EXPECT_TRUE(DemangleSearchRecEx(record, flags, small, false, true, false));
  EXPECT_TRUE(small);
  EXPECT_EQ(record.Name, u"report.s5000.zip");
}

TEST_F(StoredNameManglingTest, TimeTagMovesTheListedTimeToAccessAndClearsTheExactBit) {
  TSearchRecW record;
  record.Name = u"dir\\log.D20100625-T143000.txt";
  // An arbitrary listed time, easy to recognise when it turns up as the access time.
  record.FindData.ftLastWriteTime = FILETIME::FromValue(5);
  // The bit 0x20 has nothing to do with tags and must survive, while the exact-time bit must go.
  record.FindData.dwFileAttributes = kFoundExactTime | 0x20;
  EXPECT_TRUE(RemoveTimeTag(record, false));
  EXPECT_EQ(record.Name, u"dir\\log.txt");
  EXPECT_EQ(record.FindData.ftLastAccessTime.Value(), 5u);
  EXPECT_EQ(record.FindData.ftLastWriteTime.Value(), kTagTime.Value());
  EXPECT_EQ(record.FindData.dwFileAttributes, kFoundTimeTag | 0x20);
}

TEST_F(StoredNameManglingTest, CustomTagIsRemovedExactlyAtEndOrBeforeExtension) {
  NamingSettings.CustomTag = u"Kept";
  // The third row differs from the tag only in its case, which is enough for it to stay.
  for (const auto& [stored, plain, removed] :
       {std::tuple{u"a.txt.Kept", u"a.txt", true}, std::tuple{u"a.Kept.txt", u"a.txt", true},
        std::tuple{u"a.kept.txt", u"a.kept.txt", false}}) {
    TSearchRecW record;
    record.Name = stored;
    EXPECT_EQ(RemoveTimeTag(record, false), removed);
    EXPECT_EQ(record.Name, plain);
    EXPECT_EQ(record.FindData.dwFileAttributes, removed ? kFoundTimeTag : 0);
  }
}

TEST_F(StoredNameManglingTest, NamesOfTheShortOrderAndDescriptions) {
  WideString plain;
  FILETIME time{};
  // Package mode is off and the encryption tag still goes: the short order runs that step
  // unconditionally, whereas DemangleSearchRecEx leaves this same name whole.
  DemangleNameAndTime(u"data.bin.s4096.3crypt", time, false, plain, false);
  EXPECT_EQ(plain, u"data.bin");
  // Needs the version and the time tag both removed, and the time handed out is the tag's.
  DemangleNameAndTime(u"r.d20100625-t143000.txt;4", time, true, plain, false);
  EXPECT_EQ(plain, u"r.txt");
  EXPECT_EQ(time.Value(), kTagTime.Value());

  bool equal = false;
  WideString text;
  // The name has no size tag, so the size found is -1 and passing -1 is what lets equal become
  // true.
  DescribeMangledName(u"r.d20100625-t143000.txt;4", kTagTime, equal, text, false, true, -1);
  // Only the start and the end are compared, which leaves the layout of the time between them
  // open.
  EXPECT_TRUE(text.starts_with(u"r.txt - ")) << std::string(text.begin(), text.end());
  EXPECT_TRUE(text.ends_with(u";4"));
  EXPECT_TRUE(equal);
}

TEST_F(StoredNameManglingTest, VersionSuffixesOfRemoteNames) {
  EXPECT_TRUE(HasVersionSuffix(u"a.txt;0"));
  // Above the 2047 that taking names apart accepts, but five digits still count as a suffix here.
  EXPECT_TRUE(HasVersionSuffix(u"a.txt;12345"));
  EXPECT_FALSE(HasVersionSuffix(u"a.txt;123456"));
  EXPECT_FALSE(HasVersionSuffix(u"a.txt;x"));
  EXPECT_EQ(RemoveVersionSuffix(u"a.txt;7"), u"a.txt");
  // "b.txt" is just five characters long, so it is refused for not being a number and not for its
  // length.
  EXPECT_EQ(RemoveVersionSuffix(u"a;b.txt"), u"a;b.txt");
}

TEST_F(StoredNameManglingTest, ReplaceRulesRenameTheStartOfTheFileNameOnly) {
  WideString path = u"\\docs\\Draft report.txt";
  EXPECT_TRUE(ApplyReplaceRule(path, u"draft=Final", false));
  EXPECT_EQ(path, u"\\docs\\Final report.txt");
  EXPECT_TRUE(ApplyReplaceRule(path, u"draft=Final", true));
  // The lower-case "d" shows that reversing writes the rule's own spelling.
  EXPECT_EQ(path, u"\\docs\\draft report.txt");
  // An empty find text would fit every name, so the rule is refused.
  EXPECT_FALSE(ApplyReplaceRule(path, u"=x", false));
  // "docs" occurs in the folder part alone, which rules do not reach.
  EXPECT_FALSE(ApplyReplaceRule(path, u"docs=x", false));

  TSearchRecW folder;
  folder.Name = u"draft";
  folder.FindData.dwFileAttributes = 0x10;
  DWORD flags = 0;
  // The name would fit the rule; the folder attribute alone prevents the renaming.
  EXPECT_FALSE(ApplyReplaceRuleToSearchRec(folder, u"draft=x", true, flags));
  TSearchRecW file;
  file.Name = u"draft.txt";
  EXPECT_TRUE(ApplyReplaceRuleToSearchRec(file, u"draft=x", true, flags));
  // Checks that the find-data name follows the renamed record.
  EXPECT_EQ(file.FindData.cFileName, u"x.txt");
  EXPECT_EQ(flags, kNameRightReplaced);
}

}  // namespace
}  // namespace base
