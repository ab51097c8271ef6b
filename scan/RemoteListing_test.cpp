// The remote listing's files: the request, the listing as written and read back, the
// damaged listings that are refused, and the traverser that serves a side from a listing.
#include "scan/RemoteListing.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/win/Errors.h"
#include "platform/win/Text.h"
#include "testing/TempTree.h"

namespace scan {
namespace {

namespace pw = platform::win;

constexpr FILETIME kTime{0x89ABCDEF, 0x01D9A000};

TListedItem Item(const char16_t* name, DWORD attributes, Int64 size) {
  return {name, attributes, size, kTime};
}

// A tree as the answering side lists it: the base with a file and a folder, a folder with a
// name that needs escapes and one whose size is not known, and a folder it cannot read.
std::string SampleListing() {
  const std::map<WideString, std::vector<TListedItem>> tree = {
      {u"", {Item(u"top.txt", 0x20, 5), Item(u"sub", 0x10, 0), Item(u"locked", 0x10, 0)}},
      {u"\\sub", {Item(u"gr\u00FC\u00DFe \u20AC.bin", 0x20, 0x1'2345'6789), Item(u"u", 0x20, -1)}},
  };
  return ListingTextOf([&](const WideString& folder, std::vector<TListedItem>& items) {
    const auto found = tree.find(folder);
    if (found == tree.end()) return 5;
    items = found->second;
    return 0;
  });
}

TEST(RemoteListingTest, AListingReadsBackAsWrittenWithItsFolderErrors) {
  TRemoteListing listing;
  EXPECT_FALSE(AddListingPart(SampleListing(), listing));
  CheckListingComplete(listing);

  ASSERT_EQ(listing.Folders.size(), 3u);
  const auto& base = listing.Folders.at(u"").Items;
  ASSERT_EQ(base.size(), 3u);
  EXPECT_EQ(base[0].Name, u"top.txt");
  EXPECT_EQ(base[0].Size, 5);
  EXPECT_EQ(base[0].LastWrite.dwHighDateTime, kTime.dwHighDateTime);
  EXPECT_EQ(base[0].LastWrite.dwLowDateTime, kTime.dwLowDateTime);
  const auto& sub = listing.Folders.at(u"\\sub").Items;
  ASSERT_EQ(sub.size(), 2u);
  EXPECT_EQ(sub[0].Name, u"gr\u00FC\u00DFe \u20AC.bin");
  EXPECT_EQ(sub[0].Size, 0x1'2345'6789);
  EXPECT_EQ(sub[1].Size, -1);
  EXPECT_EQ(listing.Folders.at(u"\\locked").ErrorCode, 5);
}

// A listing of version 1.2 takes names as plain UTF-8; from 1.3 on 0xFF escapes come first.
TEST(RemoteListingTest, EscapesAreUndoneFromVersionOnePointThreeOn) {
  const std::string attributes = "A:00000020S:0000000000000001M:01D9A00089ABCDEF\r\n";
  const auto name = [&](const std::string& header) {
    TRemoteListing listing;
    AddListingPart(header +
                       "\r\n\"DIR\":\r\na\xFF"
                       "Ab\r\n" +
                       attributes + ":::END\r\n",
                   listing);
    return listing.Folders.at(u"").Items.at(0).Name;
  };
  EXPECT_EQ(name("VRLDLS1.3"), u"a!b");
  // A lone 0xFF is no UTF-8: a version 1.2 listing that holds it is damaged.
  EXPECT_THROW(name("VRLDLS1.2"), EListingDamaged);
}

TEST(RemoteListingTest, DamagedOrHostileListingsAreRefusedWithWhatIsWrong) {
  const std::string header = "VRLDLS1.3\r\n";
  const std::string file = "a.txt\r\nA:00000020S:0000000000000001M:01D9A00089ABCDEF\r\n";
  const auto withItem = [&](const std::string& name, const std::string& attributes) {
    return header + "\"DIR\":\r\n" + name + "\r\n" + attributes + "\r\n:::END\r\n";
  };
  const std::string goodAttributes = "A:00000020S:0000000000000001M:01D9A00089ABCDEF";
  const struct {
    const char* what;
    std::string text;
    const char* message;
  } cases[] = {
      {"climbing name", withItem("..", goodAttributes), "an item name is not a plain name"},
      {"separator in a name", withItem("..\\..\\etc", goodAttributes), "not a plain name"},
      {"slash in a name", withItem("a/b", goodAttributes), "not a plain name"},
      {"NUL in a name", withItem(std::string("a\0b", 3), goodAttributes), "a NUL byte"},
      {"climbing folder", header + "\"DIR\":\\sub\\..\\..\r\n" + file + ":::END\r\n",
       "a folder is not a plain path"},
      {"folder not below the base", header + "\"DIR\":sub\r\n" + file + ":::END\r\n",
       "a folder is not a plain path"},
      {"size out of range", withItem("a", "A:00000020S:8000000000000000M:01D9A00089ABCDEF"),
       "a size is out of range"},
      {"time out of range", withItem("a", "A:00000020S:0000000000000001M:FFFFFFFF89ABCDEF"),
       "a time is out of range"},
      {"malformed attributes", withItem("a", "A:0000002XS:0000000000000001M:01D9A00089ABCDEF"),
       "an attribute line is malformed"},
      {"short attribute line", withItem("a", "A:00000020S:00000000"), "malformed"},
      {"truncated record", header + "\"DIR\":\r\na.txt\r\n", "lacks its attribute line"},
      {"missing end", header + "\"DIR\":\r\n" + file, "its end line is missing"},
      {"cut-off last line", header + "\"DIR\":\r\n" + file + ":::EN", "its last line is cut off"},
      {"lines after the end", header + "\"DIR\":\r\n" + file + ":::END\r\nx\r\n",
       "lines follow its end"},
      {"item before any folder", header + file + ":::END\r\n", "before the first folder"},
      {"folder twice", header + "\"DIR\":\r\n\"DIR\":\r\n:::END\r\n", "a folder is listed twice"},
      {"item twice", header + "\"DIR\":\r\n" + file + file + ":::END\r\n", "listed twice"},
      {"empty file", "", "it is empty"},
  };
  for (const auto& c : cases) {
    TRemoteListing listing;
    try {
      AddListingPart(c.text, listing);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const EListingDamaged& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
          << c.what << ": " << error.what();
    }
  }
}

// A folder the listing names but does not list would read as empty, and its files on the
// other side as deleted here.
TEST(RemoteListingTest, AListingThatLacksANamedFolderOrTheBaseIsIncomplete) {
  const std::string item = "\r\nA:00000010S:0000000000000000M:01D9A00089ABCDEF\r\n";
  TRemoteListing lacksFolder;
  AddListingPart("VRLDLS1.3\r\n\"DIR\":\r\nsub" + item + ":::END\r\n", lacksFolder);
  EXPECT_THROW(CheckListingComplete(lacksFolder), EListingDamaged);
  TRemoteListing lacksBase;
  AddListingPart("VRLDLS1.3\r\n\"DIR\":\\sub\r\n:::END\r\n", lacksBase);
  EXPECT_THROW(CheckListingComplete(lacksBase), EListingDamaged);
}

TEST(RemoteListingTest, ListingsGoOnInTheirNumberedParts) {
  TRemoteListing listing;
  const std::string item = "\r\nA:00000010S:0000000000000000M:01D9A00089ABCDEF\r\n";
  EXPECT_TRUE(AddListingPart("VRLDLS1.3\r\n\"DIR\":\r\nsub" + item + ":::PARTEND\r\n", listing));
  EXPECT_FALSE(AddListingPart("VRLDLS1.3\r\n\"DIR\":\\sub\r\n:::END\r\n", listing));
  CheckListingComplete(listing);
  EXPECT_EQ(ListingPartName(u"VRLD.listing.$$$.12.$$$", 2), u"VRLD.listing.$$$.12.$$$.002");
}

// The parts a stopped run did not read are removed in order up to the first one missing.
TEST(RemoteListingTest, LeftoverPartsAfterTheLastReadAreRemovedUpToTheFirstGap) {
  const test_support::TempTree folder;
  const std::string name = "VRLD.listing.$$$.7.$$$";
  for (const char* part : {".001", ".002", ".003", ".004", ".006"}) folder.WriteFile(name + part);
  DeleteNumberedFiles(*LocalExchangeFolder(folder.Path()), 1, pw::Utf8ToWide(name));
  EXPECT_TRUE(folder.Exists(name + ".001"));
  for (const char* part : {".002", ".003", ".004"})
    EXPECT_FALSE(folder.Exists(name + part)) << part;
  EXPECT_TRUE(folder.Exists(name + ".006"));
}

TEST(RemoteListingTest, TheRequestSaysWhereToSplitAndWhichBaseToList) {
  EXPECT_EQ(SplitAfterFor(20'000'000), 100000);
  EXPECT_EQ(SplitAfterFor(150'000'000), 600000);
  TListingRequestFile request;
  EXPECT_EQ(ListingRequestText(request), "VRLD.listingrequest.$$$.end\r\n");
  request.SplitAfter = 600000;
  request.BasePath = "D:\\Data";
  const std::string text = ListingRequestText(request);
  EXPECT_EQ(text, "SPLITAFTER:600000\r\nBASEPATH:D:\\Data\r\nVRLD.listingrequest.$$$.end\r\n");
  TListingRequestFile read;
  ASSERT_TRUE(ParseListingRequest(text, read));
  EXPECT_EQ(read.SplitAfter, 600000);
  EXPECT_EQ(read.BasePath, "D:\\Data");
  // Without its end line a request is still being written.
  EXPECT_FALSE(ParseListingRequest("BASEPATH:D:\\Data\r\n", read));
}

TEST(RemoteListingTest, TheTraverserServesTheBaseAndItsFoldersAndForwardsTheRest) {
  TRemoteListing listing;
  AddListingPart(SampleListing(), listing);
  tKZRemoteListingTraverse traverser(std::move(listing), u"C:\\data\\side", nullptr);
  const auto names = [&](const WideString& path, int& end) {
    std::vector<WideString> found;
    TSearchRecW record;
    int result = traverser.FindFirst(path, 0x3F, record, {});
    for (; result == 0; result = traverser.FindNext(record)) found.push_back(record.Name);
    traverser.FindClose(record);
    end = result;
    return found;
  };
  int end = 0;
  EXPECT_EQ(names(u"C:\\data\\side\\*", end),
            (std::vector<WideString>{u"top.txt", u"sub", u"locked"}));
  EXPECT_EQ(end, pw::ERROR_NO_MORE_FILES);
  EXPECT_EQ(names(u"C:/data/side/sub/*", end).size(), 2u);
  EXPECT_TRUE(names(u"C:\\data\\side\\locked\\*", end).empty());
  EXPECT_EQ(end, 5);
  // A folder the listing lacks is an error, never an empty folder.
  EXPECT_TRUE(names(u"C:\\data\\side\\gone\\*", end).empty());
  EXPECT_EQ(end, pw::ERROR_INVALID_DATA);
  // Outside the base: the side's own traverser (none here) answers.
  EXPECT_TRUE(names(u"C:\\elsewhere\\*", end).empty());
  EXPECT_EQ(end, pw::ERROR_PATH_NOT_FOUND);
}

}  // namespace
}  // namespace scan
