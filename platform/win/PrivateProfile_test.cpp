#include "platform/win/PrivateProfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>

#include "platform/win/AtomicFile.h"
#include "platform/win/Errors.h"
#include "platform/win/TestSupport.h"

namespace platform::win {
namespace {

using testing::RunInTwoProcesses;
using testing::ScratchFolder;

class PrivateProfile : public ::testing::Test {
 protected:
  void Store(const std::string& content) { ASSERT_EQ(testing::StoreFile(file_, content), 0u); }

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
    EXPECT_EQ(Read(c.section, c.key, "default  "), c.expected) << c.section << "/" << c.key;
  }
  EXPECT_EQ(Read("Nowhere", "Name", "x"), "x");
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(PrivateProfile, ReadsAtMostTheBufferLessOneCharacter) {
  const std::string longValue(3000, 'v');
  Store("[S]\nLong=" + longValue + "\n");
  EXPECT_EQ(Read("S", "Long"), longValue.substr(0, 2047));
}

TEST_F(PrivateProfile, ListsSectionAndKeyNamesAndCutsListsThatDoNotFit) {
  Store("[One]\na=1\nb=2\n[Two]\n[Three]\nc=3\n");
  EXPECT_EQ(Read(nullptr, nullptr), std::string("One\0Two\0Three\0", 14));
  EXPECT_EQ(Read("one", nullptr), std::string("a\0b\0", 4));
  EXPECT_EQ(Read("Two", nullptr), "");

  std::array<char, 8> small{};
  const DWORD length = GetPrivateProfileStringA(nullptr, nullptr, "", small, file_);
  EXPECT_EQ(length, small.size() - 2);
  EXPECT_EQ(std::string(small.data(), small.size()), std::string("One\0Tw\0\0", 8));
}

TEST_F(PrivateProfile, EmptyNamesInADamagedFileDoNotEndTheLists) {
  // An empty name would end the list early and hide every name after it.
  Store("[]\nx=0\n[One]\n=lost\na=1\n = 2\nb=2\n[Two]\n");
  EXPECT_EQ(Read(nullptr, nullptr), std::string("One\0Two\0", 8));
  EXPECT_EQ(Read("One", nullptr), std::string("a\0b\0", 4));
}

TEST_F(PrivateProfile, WritesChangeOnlyTheirLinesAndKeepTheLineEnds) {
  Store("; settings\r\n[Main]\r\nA=1\r\nB = 2\r\n\r\n[Other]\r\nC=3\r\n");
  EXPECT_TRUE(Write("main", "b", "two"));
  EXPECT_TRUE(Write("Main", "New", "added"));
  EXPECT_TRUE(Write("Fresh", "D", "4"));
  EXPECT_EQ(Content(),
            "; settings\r\n[Main]\r\nA=1\r\nb=two\r\nNew=added\r\n\r\n[Other]\r\nC=3\r\n"
            "\r\n[Fresh]\r\nD=4\r\n");

  EXPECT_TRUE(Write("Main", "A", nullptr));
  EXPECT_TRUE(Write("other", nullptr, nullptr));
  EXPECT_TRUE(Write("Main", "Missing", nullptr));
  EXPECT_EQ(Content(), "; settings\r\n[Main]\r\nb=two\r\nNew=added\r\n\r\n[Fresh]\r\nD=4\r\n");
  EXPECT_TRUE(Write(nullptr, nullptr, nullptr));  // nothing to flush
}

TEST_F(PrivateProfile, NewFilesAreForTheOwnerOnlyAndRewrittenFilesKeepModeAndLineEnds) {
  EXPECT_TRUE(Write("Main", "Password", "scrambled"));
  struct stat info {};
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(Content(), "[Main]\r\nPassword=scrambled\r\n");

  Store("[Main]\nA=1\n");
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
      {nullptr, "A", "1"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(Write(c.section, c.key, c.value)) << (c.key ? c.key : "");
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(Content(), "[Main]\r\nA=1\r\n");
  // A section name may hold "]": the header ends at the last one.
  EXPECT_TRUE(Write("lst_a]b", "K", "v"));
  EXPECT_EQ(Read("LST_A]B", "k"), "v");
}

TEST_F(PrivateProfile, WritingIntoAMissingFolderFailsWithPathNotFound) {
  EXPECT_FALSE(WritePrivateProfileStringA("Main", "A", "1", folder_ / "none/x.ini"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(PrivateProfile, TwoProcessesWritingTheSameFileLoseNoValue) {
  constexpr int kValues = 25;
  const auto write = [this](int process) {
    for (int i = 0; i < kValues; ++i) {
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
