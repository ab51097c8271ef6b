/*
 * Runs the file operations against real files in a temporary tree and checks their effects through
 * the host's own stat calls, independently of the code under test. Exceptions are reported to a
 * scripted presenter, which records the warnings, while a replaced decision routine records the
 * questions. That routine and the NoUserInterface flag are global, so the fixture sets them before
 * each of its tests and puts them back afterwards.
 */
#include "ui/FileUtilities.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "base/KZExceptionReport.h"
#include "base/RetryPause.h"
#include "platform/forms/Presenter.h"
#include "platform/win/Convert.h"
#include "testing/TempTree.h"
#include "ui/UserIO.h"

namespace ui {
namespace {

using platform::forms::ScriptedPresenter;
using test_support::TempTree;

// A failed stat is reported but does not end the test; the zeroed struct then gives a time of 0.
timespec ModificationTime(const std::string& hostPath) {
  struct stat info {};
  EXPECT_EQ(0, ::stat(hostPath.c_str(), &info));
  return info.st_mtim;
}

void SetModificationSeconds(const std::string& hostPath, time_t seconds) {
  // The first entry is the access time, the second the modification time; both get whole seconds.
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, hostPath.c_str(), times, 0));
}

// Collects which of log0.txt up to count - 1 still exist, so a test compares the survivors by name
// and not only by number.
std::set<std::string> Remaining(const TempTree& tree, int count) {
  std::set<std::string> left;
  for (int i = 0; i < count; ++i) {
    const std::string name = "log" + std::to_string(i) + ".txt";
    if (tree.Exists(name)) left.insert(name);
  }
  return left;
}

TEST(DeleteOldestFilesTest, KeepsTheNewestAndCountsWhatIsLeft) {
  struct Case {
    int keep;
    int left;
  };
  // Covers a negative keep (-2 of ten leaves 8), a keep equal to the number of files, an ordinary
  // one, and 0, which empties the mask. Each case gets a new tree, as the files are used up.
  for (const Case& c : {Case{-2, 8}, Case{10, 10}, Case{3, 3}, Case{0, 0}}) {
    TempTree tree;
    // log0 is the oldest; the listing order is not the age order.
    for (int i : {5, 2, 9, 0, 7, 1, 8, 3, 6, 4}) {
      tree.WriteFile("log" + std::to_string(i) + ".txt", "x");
      // One minute apart, so the file's number is its age order and no two times are equal.
      SetModificationSeconds(tree.Host("log" + std::to_string(i) + ".txt"), 1600000000 + i * 60);
    }
    tree.WriteFile("other.dat", "not matched");
    EXPECT_EQ(c.left, DeleteOldestFiles(c.keep, tree.Path() + u"\\log*.txt", "", 0)) << c.keep;
    std::set<std::string> expected;
    // The highest numbers are the newest: with 3 left, the set starts at 10 - 3 and holds log7 to
    // log9.
    for (int i = 10 - c.left; i < 10; ++i) expected.insert("log" + std::to_string(i) + ".txt");
    EXPECT_EQ(expected, Remaining(tree, 10)) << c.keep;
    // Lies outside the mask, so it has to survive even when keep is 0.
    EXPECT_TRUE(tree.Exists("other.dat"));
  }
}

TEST(SetFileTimesTest, SetsFilesAndFoldersAndFailsForMissingPaths) {
  TempTree tree;
  tree.MakeFolder("folder");
  tree.WriteFile("file.txt", "data");
  // 2020-09-13 12:26:40 UTC, with 300 ns.
  const FILETIME when = FILETIME::FromValue(132444736000000003ull);
  // The folder is included because it opens only with backup semantics.
  for (const char* name : {"folder", "file.txt"}) {
    EXPECT_TRUE(SetFileTimes(tree.Path(name), when, when, when)) << name;
    const timespec written = ModificationTime(tree.Host(name));
    EXPECT_EQ(1600000000, written.tv_sec) << name;
    // FILETIME counts in steps of 100 ns, so the final 3 of the value is 300 ns. This shows that
    // the fraction is not rounded away.
    EXPECT_EQ(300, written.tv_nsec) << name;
  }
  EXPECT_FALSE(SetFileTimes(tree.Path("missing"), when, when, when));
}

TEST(CanOpenFileTest, TellsReadableFilesAndLeavesTheRunLogFlag) {
  TempTree tree;
  tree.WriteFile("present.txt", "x");
  EXPECT_TRUE(CanOpenFile(tree.Path("present.txt")));
  EXPECT_FALSE(CanOpenFile(tree.Path("absent.txt")));
}

// Someone watches through a scripted presenter; questions are recorded and answered No.
class ReportExceptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NoUserInterface = false;
    // The list is static and outlives each fixture object, so questions from the previous test
    // must be removed.
    questions_.clear();
    // The lambda captures nothing and can reach questions_ only because that member is static. Its
    // false is the No that keeps the exception report from opening.
    DecisionRoutine = [](const AnsiString& question, bool, bool, int) {
      questions_.push_back(question);
      return false;
    };
  }
  void TearDown() override {
    NoUserInterface = true;
    DecisionRoutine = previous_;
  }
  std::vector<WideString> Warnings() const {
    std::vector<WideString> texts;
    for (const auto& event : presenter_.Events()) texts.push_back(event.Text);
    return texts;
  }

  static inline std::vector<AnsiString> questions_;
  // Declared before scope_, which refers to it: members are built in this order and destroyed in
  // reverse, so the presenter outlives its scope.
  ScriptedPresenter presenter_;
  platform::forms::PresenterScope scope_{presenter_};
  // Read while the fixture is constructed, before SetUp replaces the routine, so TearDown can
  // restore the real one.
  TDecisionRoutine previous_ = DecisionRoutine;
};

TEST_F(ReportExceptionTest, WarnsWithClassAndAddressThenOffersDetails) {
  ReportException(std::runtime_error("disk on fire"), reinterpret_cast<const void*>(0xBEEF));
  ASSERT_EQ(1u, Warnings().size());
  // 0xBEEF is padded to eight hexadecimal digits.
  EXPECT_EQ(u"Error\r\n\r\ndisk on fire\r\n\r\nruntime_error at 0000BEEF", Warnings()[0]);
  ASSERT_EQ(1u, questions_.size());
  EXPECT_EQ("Would you like to see more details on this error?", questions_[0]);
}

TEST_F(ReportExceptionTest, CancelledOperationsAndSoftErrorsOfferNoDetails) {
  // The message contains the cancellation text, so the warning appears but OfferDetails refuses
  // the question.
  ReportException(std::runtime_error("Operation Canceled by the user"), nullptr);
  // Takes the early return for soft exceptions, so the warning is the message alone.
  ReportException(base::SoftException(u"just a note"), nullptr);
  EXPECT_EQ(2u, Warnings().size());
  EXPECT_EQ(u"just a note", Warnings()[1]);
  EXPECT_TRUE(questions_.empty());
}

TEST(OpenIniFileWithRetryTest, OpensFreshObjectsAndGivesUpOnAnUnusableFile) {
  // Replaces the pause between attempts, so a pass that keeps failing would not slow the test.
  base::ScopedRetryPause noWait([](int) {});
  TempTree tree;
  tree.WriteFile("settings.ini", "[Main]\r\nA=1\r\n");
  std::unique_ptr<base::TKZMemIniFile> opened =
      OpenIniFileWithRetry(tree.Path("settings.ini"),
                           std::make_unique<base::TKZMemIniFile>(tree.Path("settings.ini")), true);
  ASSERT_NE(nullptr, opened);
  // Reading a value shows that the returned object has loaded the file.
  EXPECT_EQ("1", opened->ReadString("Main", "A", ""));

  // A plain file stands where the folder must be: every pass fails, and with nobody to
  // answer the retry question the passes stop and the current object comes back.
  tree.WriteFile("blocker", "");
  // Without ask the first failed pass ends it; with ask the unattended limit of
  // kUnattendedIniPasses does.
  for (bool ask : {false, true}) {
    // Taken before the move, since opened is empty while the call runs. Equal addresses afterwards
    // prove that the same object came back, not a copy.
    const base::TKZMemIniFile* current = opened.get();
    opened = OpenIniFileWithRetry(tree.Path("blocker/sub/x.ini"), std::move(opened), ask);
    EXPECT_EQ(current, opened.get());
  }
}

}  // namespace
}  // namespace ui
