/*
 * Builds registry trees in memory or from text and checks them mainly through their stored form,
 * since Serialize shows names, order, types and data at once. Some tests compare exact text;
 * others parse what was written and write it again, which must give the same text. The rest cover
 * damaged input, the depth limit, freeing of very deep trees, name lookup and values that are not
 * stored. No files are touched.
 */
#include "platform/win/RegistryHive.h"

#include <gtest/gtest.h>

namespace platform::win {
namespace {

std::string Text(std::string_view text) {
  return std::string(text) + '\0';
}

TEST(RegistryHive, StoresEveryKindInTheDocumentedTextForm) {
  RegistryHive hive;
  RegistryKey& trevanto = hive.Top().AddSubkey("Software").AddSubkey("Trevanto");
  trevanto.SetValue("Preferences", REG_SZ, Text("1"));
  trevanto.SetValue("Path", REG_EXPAND_SZ, Text("%APPDATA%\\x"));
  // The length is given because the literal holds zero bytes, at which a plain conversion to a
  // string would stop.
  trevanto.SetValue("Count", REG_DWORD, std::string("\x2A\x00\x00\x00", 4));
  trevanto.SetValue("Blob", REG_BINARY, std::string("\x00\xFF\x10", 3));
  // Type 7 has no kind of its own, and the text after it lacks its final zero; both must use
  // "hex(N):" to keep type and bytes.
  trevanto.SetValue("Odd", 7, "ab");
  trevanto.SetValue("Raw", REG_SZ, "no zero");
  hive.Top().AddSubkey("Empty");

  EXPECT_EQ(hive.Serialize(),
            "PENDRELSYNC REGISTRY 1\n"
            "[]\n"
            "[Empty]\n"
            "[Software]\n"
            "[Software\\Trevanto]\n"
            "Preferences=sz:1\n"
            "Path=expand_sz:%25APPDATA%25\\x\n"
            "Count=dword:0000002a\n"
            "Blob=hex:00ff10\n"
            "Odd=hex(7):6162\n"
            "Raw=hex(1):6e6f207a65726f\n");
}

TEST(RegistryHive, OddNamesAndBytesSurviveTheRoundTrip) {
  RegistryHive hive;
  // Unescaped, the "%41" in this name would be read back as "A", and the "]" must not end the key
  // line early.
  RegistryKey& key = hive.Top().AddSubkey("a]b").AddSubkey("Caf\xE9 %41");
  key.SetValue("", REG_SZ, Text("default"));
  key.SetValue("=[x]=", REG_SZ, Text("line\r\nbreak\tand \x7F\x80\xFF"));
  key.SetValue("zero inside", REG_SZ, std::string("a\0b\0", 4));
  key.SetValue("#1", REG_DWORD, std::string("\xFF\xFF\xFF\xFF", 4));

  const std::string stored = hive.Serialize();
  const auto parsed = RegistryHive::Parse(stored);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->Serialize(), stored);
  // Lookup in the other case, including the accented letter: 0xE9 in the stored name, 0xC9 here.
  const RegistryKey* found = parsed->Find({"A]B", "CAF\xC9 %41"});
  ASSERT_NE(found, nullptr);
  ASSERT_EQ(found->values.size(), 4u);
  EXPECT_EQ(found->Value("=[X]=")->data, Text("line\r\nbreak\tand \x7F\x80\xFF"));
  EXPECT_EQ(found->Value("zero inside")->data, std::string("a\0b\0", 4));
  EXPECT_EQ(found->Value("")->data, Text("default"));
}

TEST(RegistryHive, RefusesFilesItCannotReadWhole) {
  // In turn: wrong signature, a value without a key, a cut-off escape, a number that is not eight
  // digits, an unknown kind, a line without "=", and an odd count of hex digits.
  const char* damaged[] = {
      "not a hive\n",
      "PENDRELSYNC REGISTRY 1\nName=sz:value before any key\n",
      "PENDRELSYNC REGISTRY 1\n[Key]\nName=sz:bad escape %4\n",
      "PENDRELSYNC REGISTRY 1\n[Key]\nName=dword:12\n",
      "PENDRELSYNC REGISTRY 1\n[Key]\nName=text:x\n",
      "PENDRELSYNC REGISTRY 1\n[Key]\nno equals sign\n",
      "PENDRELSYNC REGISTRY 1\n[Key]\nName=hex:abc\n",
  };
  for (const char* text : damaged) EXPECT_FALSE(RegistryHive::Parse(text)) << text;
  // No hive is ever written empty: an empty file is a damaged one.
  EXPECT_FALSE(RegistryHive::Parse(""));
  EXPECT_TRUE(RegistryHive::Parse("PENDRELSYNC REGISTRY 1\n"));
  EXPECT_TRUE(RegistryHive::Parse("PENDRELSYNC REGISTRY 1\n\n[A\\B]\n\n"));
}

// A key line of that many levels.
std::string HiveWithDepth(std::size_t levels) {
  std::string path = "k";
  // The path starts with one name, so the loop adds levels - 1 more; `levels` must be at least 1.
  for (std::size_t i = 1; i < levels; ++i) path += "\\k";
  return "PENDRELSYNC REGISTRY 1\n[" + path + "]\nv=sz:deep\n";
}

TEST(RegistryHive, KeysDeeperThanWindowsAllowsMakeTheFileDamaged) {
  const auto deepest = RegistryHive::Parse(HiveWithDepth(kMaxKeyDepth));
  ASSERT_TRUE(deepest);
  // A tree at the very limit must be written in a form that Parse accepts again.
  EXPECT_EQ(RegistryHive::Parse(deepest->Serialize())->Serialize(), deepest->Serialize());
  EXPECT_FALSE(RegistryHive::Parse(HiveWithDepth(kMaxKeyDepth + 1)));
  // A fifth of a megabyte of nesting: refused, not a crash.
  EXPECT_FALSE(RegistryHive::Parse(HiveWithDepth(100'000)));
}

// AddSubkey sets no depth limit, so the tree can go far beyond what a file may hold. The last
// assignment frees it; one nested destructor call per level could overflow the stack here.
TEST(RegistryHive, ADeepTreeInMemoryIsFreedWithoutRecursion) {
  RegistryHive hive;
  RegistryKey* key = &hive.Top();
  for (int level = 0; level < 100'000; ++level) key = &key->AddSubkey("k");
  RegistryHive moved = std::move(hive);
  moved = RegistryHive();
}

TEST(RegistryHive, AKeyNameHoldingABackslashStaysOneKeyThroughRewrites) {
  auto hive = RegistryHive::Parse("PENDRELSYNC REGISTRY 1\n[Software\\a%5Cb]\nv=sz:1\n");
  ASSERT_TRUE(hive);
  // A backslash written bare would split the key at the next read, and an escape that was itself
  // escaped would grow with each round.
  for (int rewrite = 0; rewrite < 3; ++rewrite) {
    hive = RegistryHive::Parse(hive->Serialize());
    ASSERT_TRUE(hive);
  }
  EXPECT_EQ(hive->Serialize(),
            "PENDRELSYNC REGISTRY 1\n[]\n[Software]\n[Software\\a%5Cb]\nv=sz:1\n");
  ASSERT_NE(hive->Find({"Software", "a\\b"}), nullptr);
  EXPECT_EQ(hive->Find({"Software", "a"}), nullptr);
}

// "a\z" creates "a" first, so "A\y" lands in that key and the spelling "a" stays. "B" sorts
// between "a" and "c" because capitals are compared.
TEST(RegistryHive, KeysOutOfNameOrderInTheFileAreReadInNameOrder) {
  std::string text = "PENDRELSYNC REGISTRY 1\n";
  for (const char* name : {"c", "B", "a\\z", "A\\y", "d"}) text += "[" + std::string(name) + "]\n";
  const auto hive = RegistryHive::Parse(text);
  ASSERT_TRUE(hive);
  EXPECT_EQ(hive->Serialize(), "PENDRELSYNC REGISTRY 1\n[]\n[a]\n[a\\y]\n[a\\z]\n[B]\n[c]\n[d]\n");
}

TEST(RegistryHive, NamesCompareWithoutCaseAndSubkeysKeepNameOrder) {
  RegistryHive hive;
  for (const char* name : {"beta", "Alpha", "\xE4rger", "gamma"}) hive.Top().AddSubkey(name);
  // Starts as true, so the check below proves that AddSubkey wrote false.
  bool created = true;
  hive.Top().AddSubkey("ALPHA", &created);
  EXPECT_FALSE(created);
  std::vector<std::string> names;
  for (const auto& key : hive.Top().subkeys) names.push_back(key->name);
  // The order is by byte value of the capitals: 0xC4 is above every ASCII letter, so this name
  // comes last.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "gamma", "\xE4rger"}));
  EXPECT_NE(hive.Find({"\xC4RGER"}), nullptr);
  EXPECT_EQ(SplitKeyPath("\\a\\\\b\\"), (std::vector<std::string>{"a", "b"}));
}

TEST(RegistryHive, SystemValuesAreNeitherStoredNorTheirWayKeys) {
  RegistryHive hive;
  hive.Top().AddSubkey("Software").SetValue("kept", REG_SZ, Text("1"));
  // "Software" exists already and keeps its line. "Microsoft" is created as a way key and "Shell"
  // becomes read-only, so neither is written.
  hive.AddSystemValues({"Software", "Microsoft", "Shell"}, {{"AppData", "/home/ann/.config"}});
  EXPECT_TRUE(hive.IsReadOnly({"software", "microsoft", "shell"}));
  EXPECT_FALSE(hive.IsReadOnly({"software", "microsoft"}));
  EXPECT_EQ(hive.Find({"Software", "Microsoft", "Shell"})->Value("appdata")->data,
            Text("/home/ann/.config"));
  EXPECT_EQ(hive.Serialize(), "PENDRELSYNC REGISTRY 1\n[]\n[Software]\nkept=sz:1\n");
}

}  // namespace
}  // namespace platform::win
