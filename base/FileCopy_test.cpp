/*
 * Runs the copy, comparison and digest routines on real files and checks both the returned code
 * and what is left on disk. The fixture supplies a temporary tree and silent requests, and
 * afterwards undoes the process-wide write failure and user hooks that a test may have set.
 * Progress callbacks double as a way into the running copy: tests use them to cancel it or to
 * change the source between two chunks. Digests are checked against the md5sum command, so the
 * code under test does not vouch for itself.
 */
#include "base/FileCopy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/ProgramSwitches.h"
#include "base/UserHooks.h"
#include "base/WideFiles.h"
#include "platform/win/Errors.h"
#include "platform/win/FileAttributes.h"
#include "platform/win/FileHandles.h"
#include "platform/win/TempFolder.h"
#include "platform/win/Text.h"
#include "testing/Processes.h"
#include "testing/TempTree.h"

namespace base {
namespace {

namespace win = platform::win;

// The bytes repeat every 2048, since 7919 is odd and only the low 11 bits of the product matter.
// Neither the 65512-byte buffer nor the 200000-byte slice is a multiple of that, so a buffer or
// slice put in its neighbour's place changes the content.
std::string Pattern(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = char((i * 7919) >> 3);
  return text;
}

// md5sum's digest of a file, as hex.
std::string Md5sumOf(const std::string& hostPath) {
  // The command prints the 32 digits first and the file name after them, so only the digits are
  // read. A shorter answer gives a shorter text, which DigestMatchesHex refuses.
  std::string output(32, ' ');
  FILE* pipe = ::popen(("md5sum '" + hostPath + "'").c_str(), "r");
  if (!pipe) return {};
  const size_t got = std::fread(output.data(), 1, 32, pipe);
  ::pclose(pipe);
  output.resize(got);
  return output;
}

class FileCopyTest : public ::testing::Test {
 protected:
  TCopyRequest Request(const std::string& from, const std::string& to) {
    TCopyRequest request;
    request.Source = tree.Path(from);
    request.Destination = tree.Path(to);
    request.Silent = true;
    return request;
  }

  // The hooks installed by a test capture its local variables by reference, so they must not
  // outlive it.
  void TearDown() override {
    win::ClearWriteFailure();
    InstalledUserHooks() = UserHooks{};
  }

  test_support::TempTree tree;
};

TEST_F(FileCopyTest, CopiesWithSliceDigestsThatMatchMd5sum) {
  // Two full slices and one byte: (400001 + 199999) / 200000 = 3 slices, hence 48 digest bytes
  // below.
  const std::string content = Pattern(400001);
  tree.WriteFile("source.bin", content);
  TMD5 digests;
  Int64 size = 0;
  auto request = Request("source.bin", "copy.bin");
  request.Digests = &digests;
  request.SourceSize = &size;
  std::vector<Int64> progress;
  // The callback is a plain function pointer, so the lambda captures nothing and gets its vector
  // through ProgressObject.
  request.Progress = [](const WideString&, void* object, Int64 total, Int64 done) {
    auto& seen = *static_cast<std::vector<Int64>*>(object);
    seen.push_back(done);
    EXPECT_EQ(total, 400001);
  };
  request.ProgressObject = &progress;
  ASSERT_EQ(CopyOrCompareFile(request), 0);
  EXPECT_EQ(tree.ReadFile("copy.bin"), content);
  EXPECT_EQ(size, 400001);
  // Progress is reported after a slice is read but before it counts as done, so the full size
  // 400001 is never reported.
  EXPECT_EQ(progress, (std::vector<Int64>{0, 200000, 400000}));
  ASSERT_EQ(digests.size(), 48u);
  for (size_t slice = 0; slice < 3; ++slice) {
    const std::string name = "slice" + std::to_string(slice);
    tree.WriteFile(name, content.substr(slice * 200000, 200000));
    EXPECT_TRUE(DigestMatchesHex(digests.data() + 16 * slice, Md5sumOf(tree.Host(name))));
    EXPECT_FALSE(DigestMatchesHex(digests.data() + 16 * slice, "0123"));
  }
  EXPECT_EQ(CompareFileContents(tree.Path("source.bin"), tree.Path("copy.bin"), true, false,
                                nullptr, nullptr, nullptr, nullptr),
            0);
}

TEST_F(FileCopyTest, EmptySourceAndAppend) {
  tree.WriteFile("empty", "");
  tree.WriteFile("partial.incomplete", "head-");
  tree.WriteFile("tail", "tail");
  // Old content in the caller's vector must go even though an empty source has no slice to digest.
  TMD5 digests{1, 2, 3};
  auto request = Request("empty", "copy");
  request.Digests = &digests;
  EXPECT_EQ(CopyOrCompareFile(request), 0);
  EXPECT_EQ(tree.ReadFile("copy"), "");
  EXPECT_TRUE(digests.empty());
  auto append = Request("tail", "partial.incomplete");
  append.Append = true;
  EXPECT_EQ(CopyOrCompareFile(append), 0);
  EXPECT_EQ(tree.ReadFile("partial.incomplete"), "head-tail");
  EXPECT_EQ(SliceCount(0), 0);
  EXPECT_EQ(SliceCount(200001), 2);
  // 2^50 / 200000 is about 5.6 thousand million slices, more than 32 bits hold.
  EXPECT_THROW(SliceCount(Int64(1) << 50), platform::win::ERangeError);
}

// The copy carries the source's attributes, whether the destination is new
// or was there with others.
TEST_F(FileCopyTest, CopyTakesTheSourcesAttributes) {
  constexpr DWORD kArchive = win::FILE_ATTRIBUTE_ARCHIVE;
  constexpr DWORD kMarked = win::FILE_ATTRIBUTE_READONLY | win::FILE_ATTRIBUTE_HIDDEN |
                            win::FILE_ATTRIBUTE_SYSTEM | kArchive;
  // An archive-only source copied to a new file may skip setting attributes; the other two cases
  // must set them, the last to replace what the old file had.
  struct Case {
    DWORD source;
    std::optional<DWORD> existingDestination;
  } cases[] = {{kArchive, {}}, {kMarked, {}}, {kArchive, win::FILE_ATTRIBUTE_HIDDEN}};
  for (const auto& c : cases) {
    tree.WriteFile("source", "content");
    ASSERT_EQ(WideSetFileAttributes(tree.Path("source"), c.source), 0u);
    if (c.existingDestination) {
      tree.WriteFile("copy", "old");
      ASSERT_EQ(WideSetFileAttributes(tree.Path("copy"), *c.existingDestination), 0u);
    }
    EXPECT_EQ(CopyOrCompareFile(Request("source", "copy")), 0);
    EXPECT_EQ(WideGetFileAttributes(tree.Path("copy")), c.source) << c.source;
    // Each round needs both files gone: a leftover copy would turn the next new destination into
    // an existing one.
    for (const char* name : {"source", "copy"}) {
      WideSetFileAttributes(tree.Path(name), kArchive);
      std::filesystem::remove(tree.Host(name));
    }
  }
}

// Between file systems the kernel may refuse to copy: the bytes then pass
// through the buffer, appended where asked, with the same result.
TEST_F(FileCopyTest, CopiesAcrossFileSystems) {
  if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  test_support::TempTree memory("/dev/shm");
  const std::string content = Pattern(200000);
  memory.WriteFile("source", content);
  tree.WriteFile("copy.incomplete", "head-");
  // The order matters: the plain copy first replaces "head-", then the append adds a second copy
  // of the content to it.
  for (const bool append : {false, true}) {
    TCopyRequest request;
    request.Source = memory.Path("source");
    request.Destination = tree.Path("copy.incomplete");
    request.Silent = true;
    request.Append = append;
    EXPECT_EQ(CopyOrCompareFile(request), 0);
    EXPECT_EQ(tree.ReadFile("copy.incomplete"), append ? content + content : content);
  }
}

TEST_F(FileCopyTest, ComparisonResults) {
  const std::string content = Pattern(150000);
  std::string oneByteOff = content;
  // The buffers start at 0, 65512 and 131024, so this byte is in the third and is found only if
  // the comparison goes on to the end.
  oneByteOff[140000] ^= 1;
  tree.WriteFile("a", content);
  tree.WriteFile("same", content);
  // Its bytes equal the start of the first file, so only the short second read, 34488 of 65512
  // bytes, tells them apart.
  tree.WriteFile("shorter", content.substr(0, 100000));
  tree.WriteFile("longer", content + "more");
  tree.WriteFile("different", oneByteOff);
  struct Case {
    const char* second;
    Int64 result;
  } cases[] = {
      {"same", 0},
      {"shorter", kCompareLengthDiffers},
      {"different", kCompareContentDiffers},
      {"longer", 0},  // only as many bytes as the source holds are read
      {"missing", win::ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareFileContents(tree.Path("a"), tree.Path(c.second), true, false, nullptr,
                                  nullptr, nullptr, nullptr),
              c.result)
        << c.second;
  }
  EXPECT_TRUE(tree.ReadFile("same") == content);  // compared, never written
}

TEST_F(FileCopyTest, CancelLeavesNoHalfFilePosingAsComplete) {
  tree.WriteFile("source", Pattern(300000));
  for (const std::string destination : {"copy.bin", "copy.bin.incomplete"}) {
    std::atomic<bool> cancel{false};
    TMD5 digests;
    auto request = Request("source", destination);
    request.Cancel = &cancel;
    request.Digests = &digests;
    // The flag is set when the second slice has been read but not written, and the copy looks at
    // it right after this call. Exactly the first 200000 bytes are then in the destination.
    request.Progress = [](const WideString&, void* object, Int64, Int64 done) {
      if (done > 0) *static_cast<std::atomic<bool>*>(object) = true;
    };
    request.ProgressObject = &cancel;
    EXPECT_EQ(CopyOrCompareFile(request), kCopyCancelledOrWriteFailed);
    EXPECT_TRUE(digests.empty());
    if (destination.ends_with(".incomplete")) {
      EXPECT_EQ(tree.ReadFile(destination)->size(), 200000u);  // kept to resume
    } else {
      EXPECT_FALSE(tree.Exists(destination));
    }
  }
}

TEST_F(FileCopyTest, FailuresEndTheCopyWithAnError) {
  tree.WriteFile("source", Pattern(200000));
  // A failed write, silent: no question, the destination goes.
  bool asked = false;
  // The hook would give the default answer; the test only needs to know whether it was called.
  InstalledUserHooks().Confirm = [&](const WideString&, bool answer) {
    asked = true;
    return answer;
  };
  win::FailWritesAfter(1, win::ERROR_DISK_FULL);
  EXPECT_EQ(CopyOrCompareFile(Request("source", "full")), kCopyCancelledOrWriteFailed);
  EXPECT_FALSE(asked);
  EXPECT_FALSE(tree.Exists("full"));
  // Not silent: asked, and a yes writes the buffer again.
  int questions = 0;
  // The failure is lifted before the answer, so the repeated write can succeed. A second question
  // would get a no, which keeps the retry loop from running on.
  InstalledUserHooks().Confirm = [&](const WideString& question, bool) {
    EXPECT_EQ(question, u"Writing failed. Try again?");
    win::ClearWriteFailure();
    return ++questions == 1;
  };
  win::FailWritesAfter(1, win::ERROR_DISK_FULL);
  auto retried = Request("source", "retried");
  retried.Silent = false;
  EXPECT_EQ(CopyOrCompareFile(retried), 0);
  EXPECT_EQ(questions, 1);
  // The retry reopens the destination and seeks to the start of the failed buffer, so nothing may
  // be missing or doubled.
  EXPECT_EQ(tree.ReadFile("retried"), Pattern(200000));

  // A source that shrinks during the copy is reported, not booked as copied.
  auto shrinking = Request("source", "shrunk");
  // By the first call a 65512-byte chunk has already been taken from the source; it is the next
  // chunk that comes up short.
  shrinking.Progress = [](const WideString&, void* object, Int64, Int64 done) {
    if (done == 0) static_cast<test_support::TempTree*>(object)->WriteFile("source", "x");
  };
  shrinking.ProgressObject = &tree;
  tree.WriteFile("source", Pattern(200000));
  EXPECT_EQ(CopyOrCompareFile(shrinking), win::ERROR_HANDLE_EOF);
  EXPECT_FALSE(tree.Exists("shrunk"));

  // A source held exclusively by another process of ours.
  tree.WriteFile("source", "locked");
  // The source is opened before the destination, so the sharing error comes back before "blocked"
  // is created.
  EXPECT_TRUE(test_support::WhileHeldByOtherProcess(tree, "source", [&] {
    return CopyOrCompareFile(Request("source", "blocked")) == win::ERROR_SHARING_VIOLATION;
  }));
}

TEST_F(FileCopyTest, BufferDumpOnlyWhileTracing) {
  std::uint8_t bytes[40] = {};
  // The low digit of each byte is its offset modulo 16, so a misplaced gap or line break shows in
  // the expected text.
  for (int i = 0; i < 40; ++i) bytes[i] = std::uint8_t(0xF0 + i % 16);
  const std::string folder = win::PrivateTempFolder();
  const auto dumps = [&](const std::string& suffix) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().filename().string().ends_with(suffix)) found.push_back(entry.path());
    }
    return found;
  };
  // The process number keeps dumps of other runs in the shared folder from being counted. The
  // leading blank is the one DumpBufferHex puts between stamp and name, so it is cut from the name
  // passed in.
  const std::string tag = " dump-" + std::to_string(::getpid()) + ".log";
  const WideString name = win::AnsiToWide(tag.substr(1));
  TraceEnabled = false;
  DumpBufferHex(name, bytes, 39);
  EXPECT_TRUE(dumps(tag).empty());
  TraceEnabled = true;
  DumpBufferHex(name, bytes, 39);
  TraceEnabled = false;
  const auto found = dumps(tag);
  ASSERT_EQ(found.size(), 1u);
  std::ifstream file(found[0], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), {});
  // Index 39 is included: 32 bytes fill the first line and the other 8 end the second, too few for
  // its gap.
  EXPECT_EQ(text,
            "\r\nF0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF   F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF\r\n"
            "F0F1F2F3F4F5F6F7\r\n");
  std::filesystem::remove(found[0]);
}

// A transfer written into the digest stream may start over: the digest is of the last pass
// only, and a server that sends more than the file's size is not taken for the file.
TEST(Md5StreamTest, DigestsTheLastPassAndRefusesMoreThanTheLimit) {
  TMd5Stream stream(3);
  EXPECT_EQ(stream.Write("ab", 2), 2);
  // The restart must reset the count as well as the digest: with 2 bytes still counted, the next 3
  // would exceed the limit.
  stream.SetPosition(0);
  EXPECT_EQ(stream.Write("abc", 3), 3);
  // The refused byte is not digested, so the digest below is still that of "abc".
  EXPECT_THROW(stream.Write("d", 1), EStreamError);
  EXPECT_THROW(stream.SetPosition(1), EStreamError);
  EXPECT_EQ(stream.Size(), 3);
  // Asked last, because finishing the digest closes the stream to further bytes.
  EXPECT_EQ(stream.HexDigest(), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
}  // namespace base
