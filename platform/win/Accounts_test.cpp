/*
 * Checks the account look-ups against the real user and group databases, with the user and group
 * the test runs as. Names and SIDs are looked up in both directions, including this computer's
 * name as a prefix. The failing cases must all return false, with "none mapped" as the last error.
 */
#include "platform/win/Accounts.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "platform/win/Errors.h"
#include "platform/win/Text.h"

namespace platform::win {
namespace {

TEST(Accounts, UnixUsersAndGroupsAreFoundBySidAndName) {
  const passwd* user = ::getpwuid(::geteuid());
  const group* primary = ::getgrgid(::getegid());
  ASSERT_NE(user, nullptr);
  ASSERT_NE(primary, nullptr);
  // getpwuid and getgrgid return static storage that later look-ups may overwrite, so the names
  // are copied before the code under test runs.
  const WideString userName = Utf8ToWide(user->pw_name);
  const WideString groupName = Utf8ToWide(primary->gr_name);

  WideString name, domain;
  SID_NAME_USE use = SidTypeUnknown;
  ASSERT_TRUE(LookupAccountSidW(u"", UnixUserSid(::geteuid()).data(), name, domain, &use));
  EXPECT_EQ(name, userName);
  EXPECT_EQ(domain, LocalAccountDomain());
  EXPECT_EQ(use, SidTypeUser);
  // The computer is given in its "\\name" form here and left empty above; both mean this one.
  ASSERT_TRUE(LookupAccountSidW(u"\\\\" + LocalAccountDomain(), UnixGroupSid(::getegid()).data(),
                                name, domain, &use));
  EXPECT_EQ(name, groupName);
  EXPECT_EQ(use, SidTypeGroup);

  SidBytes sid;
  ASSERT_TRUE(LookupAccountNameW(u"", LocalAccountDomain() + u"\\" + userName, sid, domain, &use));
  EXPECT_EQ(sid, UnixUserSid(::geteuid()));  // users come before groups of the same name
  EXPECT_EQ(UnixUserOf(sid.data()), ::geteuid());
  EXPECT_EQ(UnixGroupOf(sid.data()), std::nullopt);
}

TEST(Accounts, WellKnownSidsHaveTheirWindowsNames) {
  WideString name, domain;
  SID_NAME_USE use = SidTypeUnknown;
  ASSERT_TRUE(LookupAccountSidW(u"", EveryoneSid().data(), name, domain, &use));
  EXPECT_EQ(name, u"Everyone");
  EXPECT_EQ(domain, u"");
  EXPECT_EQ(use, SidTypeWellKnownGroup);
  SidBytes sid;
  // Lower case on purpose: well-known names match in any case.
  ASSERT_TRUE(LookupAccountNameW(u"", u"creator owner", sid, domain, &use));
  EXPECT_EQ(sid, CreatorOwnerSid());
}

TEST(Accounts, UnknownAccountsAndOtherComputersAreNotMapped) {
  WideString name, domain;
  SidBytes sid;
  // The look-ups run while the array is being filled, in the order written, so the last error
  // checked at the end is that of the unknown name.
  struct Case {
    const char* what;
    bool found;
  } cases[] = {
      {"unknown uid",
       LookupAccountSidW(u"", UnixUserSid(3999999999u).data(), name, domain, nullptr)},
      {"foreign SID",
       LookupAccountSidW(u"", MakeSid(5, {21, 1, 2, 3, 500}).data(), name, domain, nullptr)},
      {"other computer",
       LookupAccountSidW(u"\\\\SOMEWHERE-ELSE", EveryoneSid().data(), name, domain, nullptr)},
      {"other domain", LookupAccountNameW(u"", u"SOMEWHERE-ELSE\\Everyone", sid, domain, nullptr)},
      {"unknown name", LookupAccountNameW(u"", u"no such account 42", sid, domain, nullptr)},
  };
  // The text of each case tells which look-up wrongly succeeded.
  for (const auto& c : cases) EXPECT_FALSE(c.found) << c.what;
  EXPECT_EQ(GetLastError(), ERROR_NONE_MAPPED);
}

}  // namespace
}  // namespace platform::win
