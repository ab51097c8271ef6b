// Partial updating in whole runs: an edit the time tolerance hides and the whole copy after it,
// and the checksums of the destination when the reply of the instance beside it is damaged or
// the request cannot name the file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>

#include "engine/PartialUpdate.h"
#include "engine/WholeRunTesting.h"
#include "platform/win/Text.h"

namespace engine {
namespace {

namespace pw = platform::win;
using testing::ListedRun;

// Content of `slices` slices whose slice k starts with the letter k.
std::string SlicedContent(size_t slices) {
  const auto slice = size_t(kSliceSize);
  std::string content(slices * slice, '.');
  for (size_t k = 0; k < slices; ++k) content[k * slice] = char('A' + k % 26);
  return content;
}

// The runs log in detail into "logs/Docs.log".
class PartialUpdateRunTest : public testing::WholeRunTest {
 protected:
  PartialUpdateRunTest() {
    host_.LogFolder = pw::WideToUtf8(tree_.Path("logs"));
    host_.Options = 2 | 32;  // a log file per profile, in detail
  }

  struct Outcome {
    std::string result;
    std::string log;  // of this run alone
  };
  Outcome LoggedRun(const std::function<void(ListedRun&)>& shape) {
    const std::string before = tree_.ReadFile("logs/Docs.log").value_or("");
    const WideString result = Run(shape);
    return {pw::WideToUtf8(result),
            tree_.ReadFile("logs/Docs.log").value_or("").substr(before.size())};
  }
};

// An edit the time tolerance hides leaves the sides different and drops the slice checksums
// (they would not describe the edited side), so the next change is copied whole; that copy
// records the file with new checksums, and the change after it is a partial update again.
TEST_F(PartialUpdateRunTest, AWholeCopyAfterAHiddenEditRestoresPartialUpdating) {
  std::string content = SlicedContent(20);
  tree_.WriteFile("left/big.bin", content);
  const auto twoWay = [](ListedRun& profile) {
    profile.QuellinMode = 4;
    profile.AllowDeletions = true;
    profile.PartialFileUpdating = true;
  };
  ASSERT_EQ(LoggedRun(twoWay).result, "1 copied");
  const auto learned = std::filesystem::last_write_time(tree_.Host("left/big.bin"));
  const auto edit = [&](size_t slice, std::chrono::seconds later) {
    content[slice * size_t(kSliceSize) + 4096] = '#';
    tree_.WriteFile("left/big.bin", content);
    std::filesystem::last_write_time(tree_.Host("left/big.bin"), learned + later);
    return LoggedRun(twoWay);
  };
  const std::regex nothingSaved("Transfer amount saved due to partial file updating: 0\\.0 kB");

  const Outcome hidden = edit(3, std::chrono::seconds(1));
  EXPECT_EQ(hidden.result, "Nothing to be done") << hidden.log;
  const Outcome whole = edit(9, std::chrono::seconds(10));
  EXPECT_EQ(whole.result, "1 copied") << whole.log;
  EXPECT_TRUE(std::regex_search(whole.log, nothingSaved)) << whole.log;
  const Outcome partial = edit(15, std::chrono::seconds(20));
  EXPECT_EQ(partial.result, "1 copied") << partial.log;
  EXPECT_EQ(partial.log.find("Not using partial file updating"), std::string::npos) << partial.log;
  EXPECT_FALSE(std::regex_search(partial.log, nothingSaved)) << partial.log;
  EXPECT_TRUE(tree_.ReadFile("right/big.bin") == content);
}

// A 4 MB file whose source (left) changed in one slice and whose destination (right), which
// an instance beside it is to give the checksums of, is larger than a slice.
class RemoteChecksumsRunTest : public PartialUpdateRunTest {
 protected:
  RemoteChecksumsRunTest() { changed_[7 * size_t(kSliceSize) + 4096] = '#'; }

  // The source and destination under the name.
  void WriteSides(const std::string& name) {
    tree_.WriteFile("right/" + name, old_);
    tree_.WriteFile("left/" + name, changed_);
    std::filesystem::last_write_time(
        tree_.Host("left/" + name),
        std::filesystem::last_write_time(tree_.Host("right/" + name)) + std::chrono::seconds(10));
  }

  Outcome RunOneWay() {
    return LoggedRun([](ListedRun& profile) {
      profile.CopyRightToLeft = false;
      profile.UseQuellin = false;
      profile.PartialFileUpdating = true;
      profile.RemoteChecksums = true;
    });
  }

  const std::string old_ = SlicedContent(20);
  std::string changed_ = old_;
};

// A name the request cannot spell in the system code page is not asked for, and so not
// waited for: its checksums come from the file itself at once.
TEST_F(RemoteChecksumsRunTest, AFileTheRequestCannotNameIsNotWaitedFor) {
  WriteSides("\u4E2D.bin");
  const Outcome update = RunOneWay();

  EXPECT_EQ(update.result, "1 copied") << update.log;
  EXPECT_TRUE(tree_.ReadFile("right/\u4E2D.bin") == changed_);
  EXPECT_NE(update.log.find("No remote checksums were asked for"), std::string::npos) << update.log;
  EXPECT_NE(update.log.find("Transfer amount saved due to partial file updating"),
            std::string::npos)
      << update.log;
}

TEST_F(RemoteChecksumsRunTest, ADamagedChecksumReplyIsPassedOverForTheFileItself) {
  WriteSides("big.bin");
  tree_.WriteFile("right/big.bin.VRLD.md5.$$$", "not 16 bytes a slice");
  const Outcome update = RunOneWay();

  EXPECT_EQ(update.result, "1 copied") << update.log;
  EXPECT_TRUE(tree_.ReadFile("right/big.bin") == changed_);
  EXPECT_NE(update.log.find("Checksum file is not valid: "), std::string::npos) << update.log;
  EXPECT_NE(update.log.find("holds 20 bytes, not 320"), std::string::npos) << update.log;
  EXPECT_NE(update.log.find("were computed from the file itself"), std::string::npos) << update.log;
  EXPECT_NE(update.log.find("Transfer amount saved due to partial file updating"),
            std::string::npos)
      << update.log;
  EXPECT_FALSE(std::filesystem::exists(tree_.Host("right/big.bin.VRLD.md5.$$$")));
}

}  // namespace
}  // namespace engine
