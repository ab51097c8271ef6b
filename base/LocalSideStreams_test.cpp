#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/FolderTraverse.h"
#include "platform/win/Errors.h"
#include "platform/win/FileCallFaults.h"
#include "platform/win/SideFolders.h"
#include "testing/TempTree.h"

namespace base {
namespace {

namespace win = platform::win;
namespace fs = std::filesystem;

class LocalSideStreamsTest : public ::testing::Test {
 protected:
  // The mode bits of the entry (never following a link).
  unsigned Mode(const std::string& relative) const {
    struct stat seen {};
    EXPECT_EQ(::lstat(tree.Host(relative).c_str(), &seen), 0) << relative;
    return seen.st_mode & 07777;
  }
  std::size_t EntriesIn(const std::string& folder) const {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(tree.Host(folder))) ++count;
    return count;
  }
  static void WriteAll(TStream& stream, const std::string& bytes) {
    ASSERT_EQ(stream.Write(bytes.data(), int(bytes.size())), int(bytes.size()));
  }

  test_support::TempTree tree;
  tKZWindowsFolderTraverse side;
};

// Until its commit the new content is nobody's: the old file stays whole under its name and
// the partial file is its owner's only; the commit gives the name, time and permissions.
TEST_F(LocalSideStreamsTest, AnOutputTakesTheNameOnlyWhenCommitted) {
  tree.MakeFolder("side");
  tree.WriteFile("side/file.txt", "old content");
  FILETIME time;
  time.dwHighDateTime = 30000000;
  TWriteRequest request;
  request.Path = tree.Path("side/file.txt");
  request.LastWriteTime = &time;
  request.Permissions = 0640;

  auto output = side.OpenWrite(request);
  WriteAll(*output, "new ");
  WriteAll(*output, "content, longer");
  EXPECT_EQ(output->Size(), 19);
  EXPECT_EQ(tree.ReadFile("side/file.txt"), "old content");
  ASSERT_TRUE(tree.Exists("side/file.txt.$$$"));
  EXPECT_EQ(Mode("side/file.txt.$$$") & 077, 0u);
  output->Commit();

  EXPECT_EQ(tree.ReadFile("side/file.txt"), "new content, longer");
  EXPECT_EQ(Mode("side/file.txt"), 0640u);
  Int64 size = 0;
  FILETIME found;
  ASSERT_TRUE(side.GetFileSizeAndTime(request.Path, size, found));
  EXPECT_EQ(found.Value(), time.Value());
  EXPECT_EQ(EntriesIn("side"), 1u);
}

// An output that is not committed, or whose commit fails at any step, leaves the old file
// as it was and no partial file.
TEST_F(LocalSideStreamsTest, AnUncommittedOrFailedOutputLeavesTheOldFile) {
  struct Case {
    const char* what;
    win::FileCall failing;  // kRead: no fault; the output is only destroyed
    DWORD error;
  };
  const Case cases[] = {
      {"destroyed without a commit", win::FileCall::kRead, 0},
      {"the write-through fails", win::FileCall::kFlush, win::ERROR_IO_DEVICE},
      {"the time cannot be set", win::FileCall::kSetTime, win::ERROR_ACCESS_DENIED},
      {"the rename fails", win::FileCall::kRename, win::ERROR_ACCESS_DENIED},
  };
  tree.MakeFolder("side");
  tree.WriteFile("side/file.txt", "old content");
  FILETIME time;
  time.dwHighDateTime = 30000000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TWriteRequest request;
    request.Path = tree.Path("side/file.txt");
    request.LastWriteTime = &time;
    {
      auto output = side.OpenWrite(request);
      WriteAll(*output, "new content");
      if (c.error != 0) {
        win::ScopedCallFault fault(c.failing, 0, c.error);
        try {
          output->Commit();
          ADD_FAILURE() << "the commit worked";
        } catch (const win::Exception& error) {
          EXPECT_EQ(error.Code(), c.error);
        }
      }
    }
    EXPECT_EQ(tree.ReadFile("side/file.txt"), "old content");
    EXPECT_EQ(EntriesIn("side"), 1u);
  }
}

// A file that already has the partial name (a leftover, or the user's own) is never emptied;
// an output that may not replace finds its name taken and keeps what is there.
TEST_F(LocalSideStreamsTest, NamesTakenBeforeAreKept) {
  tree.MakeFolder("side");
  tree.WriteFile("side/file.txt.$$$", "the user's own");
  TWriteRequest request;
  request.Path = tree.Path("side/file.txt");
  auto output = side.OpenWrite(request);
  WriteAll(*output, "new");
  output->Commit();
  EXPECT_EQ(tree.ReadFile("side/file.txt"), "new");
  EXPECT_EQ(tree.ReadFile("side/file.txt.$$$"), "the user's own");

  request.ReplaceExisting = false;
  output = side.OpenWrite(request);
  WriteAll(*output, "newer");
  try {
    output->Commit();
    ADD_FAILURE() << "a file was replaced";
  } catch (const win::Exception& error) {
    EXPECT_TRUE(error.Code() == win::ERROR_FILE_EXISTS || error.Code() == win::ERROR_ALREADY_EXISTS)
        << error.Code();
  }
  output.reset();
  EXPECT_EQ(tree.ReadFile("side/file.txt"), "new");
  EXPECT_EQ(EntriesIn("side"), 2u);
}

// Below a side's base no link is followed: an output through a linked folder is refused, and
// one whose name is a link replaces the link, never the file it points to.
TEST_F(LocalSideStreamsTest, AnOutputNeverWritesThroughALink) {
  tree.MakeFolder("side");
  tree.MakeFolder("outside");
  tree.WriteFile("outside/target.txt", "not the side's");
  fs::create_directory_symlink("../outside", tree.Host("side/linked-folder"));
  fs::create_symlink("../outside/target.txt", tree.Host("side/linked-file.txt"));
  const win::SideFoldersScope sides(
      std::make_shared<win::SideFolders>(std::vector<WideString>{tree.Path("side")}));

  TWriteRequest request;
  request.Path = tree.Path("side/linked-folder/target.txt");
  EXPECT_THROW(side.OpenWrite(request), win::Exception);

  request.Path = tree.Path("side/linked-file.txt");
  auto output = side.OpenWrite(request);
  WriteAll(*output, "the side's own");
  output->Commit();
  EXPECT_EQ(tree.ReadFile("outside/target.txt"), "not the side's");
  EXPECT_FALSE(fs::is_symlink(tree.Host("side/linked-file.txt")));
  EXPECT_EQ(tree.ReadFile("side/linked-file.txt"), "the side's own");
  EXPECT_EQ(EntriesIn("outside"), 1u);
}

TEST_F(LocalSideStreamsTest, ReadsAFileAndTellsWhyItCannot) {
  tree.WriteFile("file.txt", "0123456789");
  auto input = side.OpenRead(tree.Path("file.txt"));
  EXPECT_EQ(input->Size(), 10);
  input->SetPosition(4);
  char bytes[16] = {};
  EXPECT_EQ(input->Read(bytes, sizeof bytes), 6);
  EXPECT_EQ(std::string(bytes, 6), "456789");
  EXPECT_EQ(input->Read(bytes, sizeof bytes), 0);
  try {
    side.OpenRead(tree.Path("missing.txt"));
    ADD_FAILURE() << "a missing file was opened";
  } catch (const win::Exception& error) {
    EXPECT_EQ(error.Code(), win::ERROR_FILE_NOT_FOUND);
    EXPECT_NE(error.Message().find(u"missing.txt"), WideString::npos);
  }
}

// The kernel copies the bytes and the copy gets its source's permissions; where the kernel
// refuses, nothing is written and the caller is told to go through the streams.
TEST_F(LocalSideStreamsTest, CopiesWithinTheSideOrSaysItCannot) {
  const std::string content(3 * 1048576 + 17, 'c');
  tree.WriteFile("source.bin", content);
  fs::permissions(tree.Host("source.bin"), fs::perms(0604));
  TWriteRequest request;
  request.Path = tree.Path("copy.bin");
  ASSERT_TRUE(side.CopyWithin(tree.Path("source.bin"), request));
  EXPECT_TRUE(tree.ReadFile("copy.bin") == content);
  EXPECT_EQ(Mode("copy.bin"), 0604u);

  request.Path = tree.Path("refused.bin");
  {
    win::ScopedCallFault refused(win::FileCall::kRead, 0, win::ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(side.CopyWithin(tree.Path("source.bin"), request));
  }
  EXPECT_EQ(side.ErrorCode, win::ERROR_NOT_SUPPORTED);
  EXPECT_EQ(EntriesIn(""), 2u);
}

}  // namespace
}  // namespace base
