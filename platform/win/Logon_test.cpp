/*
 * Checks that log-on refuses bad accounts, and that a thread can take on another account's file
 * identity and give it up again. The second test creates files in an open and a private folder, as
 * the account, from another thread meanwhile and again after reverting, and judges by which of
 * these succeed.
 */
#include "platform/win/Logon.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "platform/win/Errors.h"
#include "testing/TempTree.h"

namespace platform::win {
namespace {

TEST(LogonTest, UnknownAccountsAndWrongPasswordsAreRefused) {
  EXPECT_FALSE(LogonUserW(u"no-such-account-pendrel", u"", u"x"));
  // The root check comes before the account lookup, so without root even an unknown account gives
  // the privilege error.
  EXPECT_EQ(GetLastError(), geteuid() == 0 ? ERROR_LOGON_FAILURE : ERROR_PRIVILEGE_NOT_HELD);
  // A locked account ("*" in the shadow database) never logs on, whatever is typed.
  EXPECT_FALSE(LogonUserW(u"nobody", u".", u"*"));
  EXPECT_FALSE(LogonUserW(u"root", u"OTHERDOMAIN", u""));
}

// Acting for an account needs root; the identity test runs only there.
TEST(LogonTest, AThreadActsForTheAccountAloneAndComesBack) {
  if (geteuid() != 0) GTEST_SKIP() << "acting for another account needs root";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  test_support::TempTree tree;
  tree.MakeFolder("open");
  tree.MakeFolder("private");
  ASSERT_EQ(::chmod(tree.Host("open").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(tree.Host("private").c_str(), 0700), 0);
  // The account must be able to pass through the tree's root, or the open folder would be out of
  // reach too.
  ASSERT_EQ(::chmod(tree.Root().c_str(), 0755), 0);

  LogonIdentity identity;
  identity.UserName = "nobody";
  identity.User = nobody->pw_uid;
  identity.Group = nobody->pw_gid;
  identity.Groups = {nobody->pw_gid};

  // A thread started before keeps the process's identity meanwhile (one started while
  // acting for the account would inherit it).
  std::promise<void> go;
  int otherResult = -1;
  std::thread other([&, started = go.get_future()]() mutable {
    started.wait();
    otherResult = ::open(tree.Host("private/y.txt").c_str(), O_CREAT | O_WRONLY, 0600);
  });
  ASSERT_TRUE(ImpersonateLoggedOnUser(identity));
  const int made = ::open(tree.Host("open/made.txt").c_str(), O_CREAT | O_WRONLY, 0600);
  const int denied = ::open(tree.Host("private/x.txt").c_str(), O_CREAT | O_WRONLY, 0600);
  // Saved at once, since the calls that follow may overwrite errno.
  const int deniedErrno = errno;
  go.set_value();
  other.join();
  // The opens are judged only after this, so a failed assertion on them cannot end the test with
  // the thread still acting as nobody.
  ASSERT_TRUE(RevertToSelf());

  ASSERT_GE(made, 0);
  ::close(made);
  struct stat info {};
  ASSERT_EQ(::stat(tree.Host("open/made.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, nobody->pw_uid);
  EXPECT_EQ(denied, -1);
  EXPECT_EQ(deniedErrno, EACCES);
  EXPECT_GE(otherResult, 0);
  if (otherResult >= 0) ::close(otherResult);
  const int again = ::open(tree.Host("private/z.txt").c_str(), O_CREAT | O_WRONLY, 0600);
  EXPECT_GE(again, 0);
  if (again >= 0) ::close(again);
  // While acting, the list held nobody's group alone; an empty list or another first group shows
  // that it was replaced.
  gid_t groups[256];
  const int count = getgroups(256, groups);
  EXPECT_TRUE(count == 0 || groups[0] != nobody->pw_gid || nobody->pw_gid == 0);
}

}  // namespace
}  // namespace platform::win
