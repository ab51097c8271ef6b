/*
 * Drives the profile functions through a real INI file in a scratch folder and compares either the
 * text read back or the exact bytes left on disk. Most tests store a text, call the fixture's
 * short forms for reading and writing, and then look at the last error or the file. Line end
 * handling runs once for each kind of line end. The last test lets two processes write the same
 * file at once.
 */
#include "platform/win/PrivateProfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <vector>

#include "platform/win/Errors.h"
#include "platform/win/FileDescriptor.h"
#include "platform/win/FileOperations.h"
#include "platform/win/HostPath.h"
#include "testing/Environment.h"
#include "testing/Processes.h"
#include "testing/TempTree.h"

namespace platform::win {
namespace {

using test_support::RunInTwoProcesses;
using test_support::ScratchFolder;

class PrivateProfile : public ::testing::Test {
 protected:
  void Store(const std::string& content) { ASSERT_EQ(test_support::StoreFile(file_, content), 0u); }

  // Returns as many characters as the function reports, not up to the first zero, so name lists
  // keep their inner zeros: the keys a and b come back as four characters, "a\0b\0". The list's
  // closing zero is not counted.
  std::string Read(const char* section, const char* key, const char* defaultValue = "") {
    std::array<char, 2048> buffer{};
    const DWORD length = GetPrivateProfileStringA(section, key, defaultValue, buffer, file_);
    return std::string(buffer.data(), length);
  }

  bool Write(const char* section, const char* key, const char* value) {
    return WritePrivateProfileStringA(section, key, value, file_);
  }

  std::string Content() { return ReadWholeFile(file_).value_or("<missing>"); }

  ScratchFolder folder_;
  // Built from folder_, which must therefore be declared first.
  std::string file_ = folder_ / "Vorelda.ini";
};

TEST_F(PrivateProfile, ReadsTheFirstMatchIgnoringCaseAndTrimsValues) {
  Store(
      "; comment=not a key\r\n"
      "[Main]\r\n"
      "  Name =  spaced value \t\r\n"
      "name=second\r\n"
      "Quoted=\"kept quotes\"\r\n"
      "Empty=\r\n"
      "[MAIN]\r\n"
      "Other=in the second section\r\n"
      "[\xC4rger]\r\n"
      "Key=umlaut section\r\n");
  struct Case {
    const char* section;
    const char* key;
    std::string expected;
  } cases[] = {
      {"main", "NAME", "spaced value"},
      {"Main", "Quoted", "\"kept quotes\""},
      {"Main", "Empty", ""},
      {"Main", "Other", "default"},  // only the first [Main] counts
      {"\xE4RGER", "key", "umlaut section"},
      {"Main", "; comment", "default"},
  };
  for (const auto& c : cases) {
    // The default carries two trailing blanks while the table expects "default", so each missing
    // key also checks that the default is trimmed at its end.
    EXPECT_EQ(Read(c.section, c.key, "default  "), c.expected) << c.section << "/" << c.key;
  }
  EXPECT_EQ(Read("Nowhere", "Name", "x"), "x");
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(PrivateProfile, ReadsAtMostTheBufferLessOneCharacter) {
  const std::string longValue(3000, 'v');
  Store("[S]\nLong=" + longValue + "\n");
  // The buffer of Read holds 2048 characters and one goes to the closing zero, which leaves 2047
  // of the 3000.
  EXPECT_EQ(Read("S", "Long"), longValue.substr(0, 2047));
}

TEST_F(PrivateProfile, ListsSectionAndKeyNamesAndCutsListsThatDoNotFit) {
  Store("[One]\na=1\nb=2\n[Two]\n[Three]\nc=3\n");
  EXPECT_EQ(Read(nullptr, nullptr), std::string("One\0Two\0Three\0", 14));
  EXPECT_EQ(Read("one", nullptr), std::string("a\0b\0", 4));
  // A section without keys and a missing section both give an empty list.
  EXPECT_EQ(Read("Two", nullptr), "");

  std::array<char, 8> small{};
  const DWORD length = GetPrivateProfileStringA(nullptr, nullptr, "", small, file_);
  EXPECT_EQ(length, small.size() - 2);
  // "One" and its zero take 4 of the 8 places. "Two" would need 4 more and leave no room for the
  // closing zero, so it is cut to the 8 - 2 - 4 = 2 characters that fit, followed by two zeros.
  EXPECT_EQ(std::string(small.data(), small.size()), std::string("One\0Tw\0\0", 8));
}

TEST_F(PrivateProfile, AListThatExactlyFillsTheBufferCountsAsCut) {
  Store("[One]\na=1\nb=2\n[Two]\n[Three]\nc=3\n");
  struct Case {
    const char* section;  // null: the section names
    std::string list;     // with the final zero
  } cases[] = {{nullptr, std::string("One\0Two\0Three\0\0", 15)},
               {"One", std::string("a\0b\0\0", 5)}};
  for (const auto& c : cases) {
    for (const std::size_t size : {c.list.size(), c.list.size() + 1}) {
      std::vector<char> buffer(size, 'x');
      const DWORD length = GetPrivateProfileStringA(c.section, nullptr, "", buffer, file_);
      // The section list has 15 characters with its final zero. In a buffer of 15 the result is
      // 13, the mark of a cut list, although every name is there; with 16 it is the true length,
      // 14. A caller that enlarges its buffer on size - 2 relies on this.
      EXPECT_EQ(length, size == c.list.size() ? size - 2 : c.list.size() - 1)
          << (c.section ? c.section : "sections") << " in " << size;
      // The bytes are the same in both sizes; only the returned length tells them apart.
      EXPECT_EQ(std::string(buffer.data(), c.list.size()), c.list);
    }
  }
}

TEST_F(PrivateProfile, EmptyNamesInADamagedFileDoNotEndTheLists) {
  // An empty name would end the list early and hide every name after it.
  Store("[]\nx=0\n[One]\n=lost\na=1\n = 2\nb=2\n[Two]\n");
  EXPECT_EQ(Read(nullptr, nullptr), std::string("One\0Two\0", 8));
  EXPECT_EQ(Read("One", nullptr), std::string("a\0b\0", 4));
}

// The texts below with "\n" standing for each kind of line end a file may have.
class EveryLineEnd : public PrivateProfile, public ::testing::WithParamInterface<std::string> {
 protected:
  // Applied to the stored text and to the expected one alike, so one table of cases serves all
  // three line ends.
  std::string Ended(std::string_view text) const {
    std::string ended;
    for (const char c : text) {
      if (c == '\n') {
        ended += GetParam();
      } else {
        ended += c;
      }
    }
    return ended;
  }
};

INSTANTIATE_TEST_SUITE_P(PrivateProfile, EveryLineEnd, ::testing::Values("\r\n", "\n", "\r"),
                         [](const auto& info) {
                           // gtest accepts only letters, digits and underscores in these names, so
                           // the raw line ends cannot serve.
                           return info.param == "\r\n" ? "CrLf" : info.param == "\n" ? "Lf" : "Cr";
                         });

TEST_P(EveryLineEnd, ReadsEveryKeyAndSection) {
  // The last line has no end on purpose: its entry must still be found.
  Store(Ended("; settings\n[Main]\nA=1\nB = 2\n\n[Other]\nC=3\n[Last]\nD=4"));
  struct Case {
    const char* section;
    const char* key;
    std::string expected;
  } cases[] = {
      {"Main", "A", "1"},
      {"Main", "B", "2"},
      {"Other", "C", "3"},
      {"Last", "D", "4"},
      {"Main", nullptr, std::string("A\0B\0", 4)},
      {nullptr, nullptr, std::string("Main\0Other\0Last\0", 16)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Read(c.section, c.key, "default"), c.expected)
        << (c.section ? c.section : "sections") << "/" << (c.key ? c.key : "keys");
  }
}

TEST_P(EveryLineEnd, WritesTheBytesWindowsWritesInTheLineEndsOfTheFile) {
  struct Step {
    const char* section;
    const char* key;
    const char* value;
  };
  struct Case {
    std::string before;
    std::vector<Step> steps;
    std::string after;
  } cases[] = {
      {"; settings\n[Main]\nA=1\nB = 2\n\n[Other]\nC=3\n",
       {{"main", "b", "two"}, {"Main", "New", "added"}, {"Fresh", "D", "4"}},
       "; settings\n[Main]\nA=1\nb=two\nNew=added\n\n[Other]\nC=3\n[Fresh]\nD=4\n"},
      {"; settings\n[Main]\nA=1\nb=two\n\n[Other]\nC=3\n[Fresh]\nD=4\n",
       {{"Main", "A", nullptr}, {"other", nullptr, nullptr}, {"Main", "Missing", nullptr}},
       "; settings\n[Main]\nb=two\n\n[Fresh]\nD=4\n"},
      // A last line without a line end gets one before what follows it.
      {"[Main]\nA=1", {{"New", "K", "v"}}, "[Main]\nA=1\n[New]\nK=v\n"},
      {"[Main]\nA=1", {{"Main", "B", "2"}}, "[Main]\nA=1\nB=2\n"},
      {"[Main]\nA=1", {{"Main", "A", "2"}}, "[Main]\nA=2"},
  };
  // The steps of a case run in order on the same file and only the final bytes are compared. In
  // the first case "B = 2" becomes "b=two", in the caller's spelling and without blanks around
  // "=", and New goes before the empty line that closes [Main], not after it. Deleting a key that
  // is not there counts as success.
  for (const auto& c : cases) {
    Store(Ended(c.before));
    for (const auto& step : c.steps) EXPECT_TRUE(Write(step.section, step.key, step.value));
    EXPECT_EQ(Content(), Ended(c.after)) << c.before;
  }
}

TEST_F(PrivateProfile, MixedLineEndsAreKeptAndNewLinesEndAsTheFirstLine) {
  Store("[Main]\r\nA=1\nB=2\r[X]\r\n");
  EXPECT_EQ(Read("Main", "B"), "2");
  EXPECT_TRUE(Write("Main", "A", "9"));
  EXPECT_TRUE(Write("Main", "C", "3"));
  // The replaced line A keeps its LF, while the new line C takes CR LF from the first line,
  // although its neighbour B ends in CR.
  EXPECT_EQ(Content(), "[Main]\r\nA=9\nB=2\rC=3\r\n[X]\r\n");
}

TEST_F(PrivateProfile, DeletingFromAMissingFileSucceedsAndCreatesNoFile) {
  EXPECT_TRUE(Write("Main", "A", nullptr));
  EXPECT_TRUE(Write("Main", nullptr, nullptr));
  // With no file and nothing left to store, the content stays unset, so the rewrite has nothing to
  // create.
  EXPECT_EQ(Content(), "<missing>");
}

TEST_F(PrivateProfile, NewFilesAreForTheOwnerOnlyAndRewrittenFilesKeepModeAndLineEnds) {
  EXPECT_TRUE(Write("Main", "Password", "scrambled"));
  struct stat info {};
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  // The mask covers the set-ID and sticky bits too, so none of them may appear on a new file.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(Content(), "[Main]\r\nPassword=scrambled\r\n");

  Store("[Main]\nA=1\n");
  // Differs from the 0600 of new files, so a rewrite that merely created a fresh file would show.
  ASSERT_EQ(::chmod(file_.c_str(), 0644), 0);
  EXPECT_TRUE(Write("Main", "B", "2"));
  EXPECT_EQ(Content(), "[Main]\nA=1\nB=2\n");
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST_F(PrivateProfile, RefusesWritesThatWouldChangeOtherEntries) {
  Store("[Main]\r\nA=1\r\n");
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"Main", "A", "1\r\n[Evil]\r\nB=2"},
      {"Main", "A=B", "1"},
      {"Main", "[X]", "1"},
      {"Main", ";A", "1"},
      {"Ma\nin", "A", "1"},
  };
  for (const auto& c : cases) {
    // Each of these would be read back as something else: the first value would start a section of
    // its own, "A=B" would become key A with value "B=1", and ";A" would turn into a comment.
    EXPECT_FALSE(Write(c.section, c.key, c.value)) << (c.key ? c.key : "");
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  // Both writing and deleting need a section; only a call with all three null passes without one.
  for (const char* value : {"1", static_cast<const char*>(nullptr)}) {
    EXPECT_FALSE(Write(nullptr, "A", value));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  }
  EXPECT_EQ(Content(), "[Main]\r\nA=1\r\n");
  // A section name may hold "]": the header ends at the last one.
  EXPECT_TRUE(Write("lst_a]b", "K", "v"));
  EXPECT_EQ(Read("LST_A]B", "k"), "v");
}

TEST_F(PrivateProfile, FileNamesThatCannotBeWrittenFailWithTheWindowsCodesAndLeaveNoLock) {
  ASSERT_EQ(::mkdir((folder_ / "folder").c_str(), 0700), 0);
  const WideString saved = GetCurrentDirectoryW();
  // An empty file name would put its lock file, ".lock", in the current folder. Moving there
  // brings such a leftover into the search below.
  ASSERT_TRUE(SetCurrentDirectoryW(WindowsPathOf(folder_.Path())));
  struct Case {
    std::string fileName;
    DWORD error;
  } cases[] = {
      {"", ERROR_ACCESS_DENIED},
      {folder_ / "folder", ERROR_ACCESS_DENIED},
      {folder_ / "folder/", ERROR_ACCESS_DENIED},
      {folder_ / "none/x.ini", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(WritePrivateProfileStringA("Main", "A", "1", c.fileName)) << c.fileName;
    EXPECT_EQ(GetLastError(), c.error) << c.fileName;
  }
  ASSERT_TRUE(SetCurrentDirectoryW(saved));
  std::vector<std::string> left;
  // Recursive because the lock of "folder/" would land inside that folder.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.Path())) {
    left.push_back(entry.path().filename().string());
  }
  // Only the folder made by the test may remain.
  EXPECT_EQ(left, std::vector<std::string>{"folder"});
}

TEST_F(PrivateProfile, AUtf8MarkIsSkippedAndKeptAndUtf16TextIsNotRead) {
  Store("\xEF\xBB\xBF[Main]\r\nA=1\r\n");
  EXPECT_EQ(Read("Main", "A"), "1");
  EXPECT_EQ(Read(nullptr, nullptr), std::string("Main\0", 5));
  EXPECT_TRUE(Write("Main", "A", "2"));
  // The mark is not part of the first line, or [Main] would not be found; the rewrite puts it back
  // in front.
  EXPECT_EQ(Content(), "\xEF\xBB\xBF[Main]\r\nA=2\r\n");

  // The lengths are given because the texts contain zeros, at which a plain literal would end.
  for (const std::string& utf16 : {std::string("\xFF\xFE[\0M\0]\0\r\0\n\0", 12),
                                   std::string("\xFE\xFF\0[\0M\0]\0\r\0\n", 12)}) {
    Store(utf16);
    EXPECT_EQ(Read("M", "A", "default"), "default");
    EXPECT_EQ(GetLastError(), ERROR_UNSUPPORTED_TYPE);
    EXPECT_EQ(Read(nullptr, nullptr), "");
    EXPECT_EQ(GetLastError(), ERROR_UNSUPPORTED_TYPE);
    EXPECT_FALSE(Write("M", "A", "1"));
    EXPECT_EQ(GetLastError(), ERROR_UNSUPPORTED_TYPE);
    // Deleting is refused as well, since the text is judged before any change is tried.
    EXPECT_FALSE(Write("M", "A", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_UNSUPPORTED_TYPE);
    EXPECT_EQ(Content(), utf16);
  }
}

// Each write replaces the whole file, so two writers that both started from the same old content
// would lose one of the two keys. The lock around reading and replacing prevents that, and 2 x 25
// keys in two shared sections give it many chances to fail.
TEST_F(PrivateProfile, TwoProcessesWritingTheSameFileLoseNoValue) {
  constexpr int kValues = 25;
  const auto write = [this](int process) {
    for (int i = 0; i < kValues; ++i) {
      // The process number keeps the keys of the two writers apart, and the key doubles as its
      // value, so the check below needs no record of what was written.
      const std::string key = "p" + std::to_string(process) + "_" + std::to_string(i);
      if (!Write(i % 2 ? "Odd" : "Even", key.c_str(), key.c_str())) return false;
    }
    return true;
  };
  ASSERT_TRUE(RunInTwoProcesses(write));
  for (int process = 0; process < 2; ++process) {
    for (int i = 0; i < kValues; ++i) {
      const std::string key = "p" + std::to_string(process) + "_" + std::to_string(i);
      EXPECT_EQ(Read(i % 2 ? "Odd" : "Even", key.c_str()), key);
    }
  }
}

}  // namespace
}  // namespace platform::win
