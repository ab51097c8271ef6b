/*
 * Checks that stored names with repeated extensions are renamed on disk and in the search item,
 * that one answer covers several files, and that an unattended run leaves them alone. The fixture
 * replaces the process-wide decision routine with one that counts questions and agrees. Each name
 * is written as a real file on the right before the profile's check runs on it.
 */
#include <gtest/gtest.h>

#include "testing/ListBuildingTesting.h"
#include "ui/UserIO.h"

namespace scan {
namespace {

using testing::ListBuildingTest;

class RedundantEncodingTest : public ListBuildingTest {
 protected:
  // The counter is reset here because it is static and would carry over from the test before.
  RedundantEncodingTest() {
    profile_.Unattended = false;
    profile_.RightTraverser = std::make_unique<base::tKZWindowsFolderTraverse>();
    saved_ = ui::DecisionRoutine.exchange([](const AnsiString&, bool, bool, int) {
      ++questions;
      return true;
    });
    questions = 0;
  }
  // The routine is shared by the whole process, so the earlier one is put back for other tests.
  ~RedundantEncodingTest() override { ui::DecisionRoutine = saved_; }

  // The item's name after the check, with a file of that name on the right.
  WideString Checked(const std::string& name) {
    tree_.WriteFile("right/" + name, "x");
    base::TSearchRecW item;
    item.Name = platform::win::Utf8ToWide(name);
    profile_.RenameRedundantEncodings(tree_.Path("right"), item);
    // The item's name must exist on disk, which catches a name changed without its file.
    EXPECT_TRUE(tree_.Exists("right/" + platform::win::WideToUtf8(item.Name)));
    return item.Name;
  }

  // Static, so that the lambda can count without capturing anything.
  static inline int questions = 0;
  ui::TDecisionRoutine saved_;
};

// The first two names need renaming but share one question; the other three are left alone and ask
// nothing.
TEST_F(RedundantEncodingTest, RepeatedExtensionsBeforeZipAreRenamedAfterOneQuestion) {
  struct Case {
    std::string name;
    const char16_t* expected;
  };
  for (const Case& c : {
           Case{"report.d20240105-t101010.doc.s1234.doc.zip",
                u"report.d20240105-t101010.doc.s1234.zip"},
           Case{"report.d20240106-t101010.doc.s1234.doc.zip.1crypt",
                u"report.d20240106-t101010.doc.s1234.zip.1crypt"},
           Case{"report.d20240107-t101010.doc.s1234.zip",
                u"report.d20240107-t101010.doc.s1234.zip"},
           Case{"report.d20241307-t101010.doc.s1234.doc.zip",
                u"report.d20241307-t101010.doc.s1234.doc.zip"},  // no month 13
           Case{"report.d20240108-t101010.doc.s1234.doc.zip.incomplete",
                u"report.d20240108-t101010.doc.s1234.doc.zip.incomplete"},
       }) {
    EXPECT_EQ(Checked(c.name), c.expected) << c.name;
  }
  EXPECT_EQ(questions, 1);
}

TEST_F(RedundantEncodingTest, AnUnattendedRunRenamesNothing) {
  profile_.Unattended = true;
  EXPECT_EQ(Checked("report.d20240105-t101010.doc.s1234.doc.zip"),
            u"report.d20240105-t101010.doc.s1234.doc.zip");
  EXPECT_EQ(questions, 0);
}

}  // namespace
}  // namespace scan
