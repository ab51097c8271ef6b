/*
 * Exercises reading, writing, comparing, translating and reworking file security against real
 * files in a private temp folder and against records built in memory. The fixture points the
 * thread's run log at a file in that folder, so a test can check the logged text as well as the
 * return value and LastError. File makes real files with a known mode, while RecordWithDacl builds
 * the lists for cases that need no disk. The inheritance rework runs over a table of child and
 * parent lists. LogSecurityDetails and the thread's run log outlive a single test, so setup and
 * teardown put them back.
 */
#include "base/FileSecurity.h"

#include <acl/libacl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/ProgramSwitches.h"
#include "base/ThreadRunLog.h"
#include "platform/win/Accounts.h"
#include "platform/win/Errors.h"
#include "platform/win/TempFolder.h"
#include "testing/TempTree.h"

namespace base {
namespace {

namespace win = platform::win;
using win::AceEntry;
using win::BYTE;

constexpr DWORD kRead = win::FILE_GENERIC_READ;
constexpr DWORD kReadWrite = win::FILE_GENERIC_READ | win::FILE_GENERIC_WRITE;
constexpr BYTE kBoth = win::OBJECT_INHERIT_ACE | win::CONTAINER_INHERIT_ACE;
// 1 owner + 2 group + 4 DACL; the SACL bit, 8, is left out.
constexpr DWORD kOwnerGroupDacl = 7;

// A record holding just these DACL entries, as a read would give them.
KZFileSecurityObject RecordWithDacl(const std::vector<AceEntry>& entries,
                                    WORD control = win::SE_DACL_PROTECTED) {
  KZFileSecurityObject record;
  const auto dacl = win::BuildAcl(entries);
  record.Descriptor = win::BuildSelfRelativeSecurityDescriptor(
      control, nullptr, nullptr, nullptr, reinterpret_cast<const ACL*>(dacl.data()));
  bool present = false;
  // Dacl is set to point into Descriptor, as after a read, so the list lives only as long as those
  // bytes and DaclAllocated stays false.
  win::GetSecurityDescriptorDacl(record.Descriptor.data(), &present, &record.Dacl, nullptr);
  record.Control = control;
  // Just the DACL bit is set: owner and group are null here, and a part that either record does
  // not hold counts as equal in the comparisons.
  record.LoadedInfo = win::DACL_SECURITY_INFORMATION;
  record.Path = u"C:\\data\\item";
  return record;
}

// A null Dacl gives an empty vector, so a missing list and a list without entries look the same to
// the tests.
std::vector<AceEntry> EntriesOf(const KZFileSecurityObject& record) {
  return record.Dacl ? win::ReadAcl(record.Dacl) : std::vector<AceEntry>{};
}

AceEntry Allow(const win::SidBytes& sid, DWORD mask, BYTE flags = 0) {
  return {win::ACCESS_ALLOWED_ACE_TYPE, flags, mask, sid};
}
AceEntry Deny(const win::SidBytes& sid, DWORD mask, BYTE flags = 0) {
  return {win::ACCESS_DENIED_ACE_TYPE, flags, mask, sid};
}

class FileSecurity : public ::testing::Test {
 protected:
  void SetUp() override {
    LogSecurityDetails = false;
    // The file needs its name before Rewrite can create it, and Open is set last, once there is a
    // file to log to.
    ThreadRunLog().File.Assign(logPath_);
    ThreadRunLog().File.Rewrite();
    ThreadRunLog().Open = true;
  }
  void TearDown() override {
    // The flag goes down before the file is closed, and both happen before folder_ is destroyed
    // with the log inside it.
    ThreadRunLog().Open = false;
    ThreadRunLog().File.Close();
    LogSecurityDetails = false;
  }

  // Closes the log so that its full text is on disk, reads it, then reopens it for appending. The
  // text is cumulative: a later call returns the earlier lines too, so a check that something is
  // absent has to come before the step that logs it.
  std::string RunLog() {
    ThreadRunLog().File.Close();
    auto text = folder_.ReadFile("run.log").value_or("");
    ThreadRunLog().File.Append();
    return text;
  }

  // The mode is set with chmod after the file is written, because the mode given at creation would
  // be cut by the umask.
  WideString File(const std::string& name, mode_t mode) {
    folder_.WriteFile(name, "x");
    ::chmod(folder_.Host(name).c_str(), mode);
    return folder_.Path(name);
  }

  // Must stay above logPath_, whose initializer uses it: members are initialized in the order of
  // their declaration.
  test_support::TempTree folder_{win::PrivateTempFolder()};
  WideString logPath_ = folder_.Path("run.log");
  const win::SidBytes user_ = win::UnixUserSid(4711);
  const win::SidBytes other_ = win::UnixUserSid(4712);
};

TEST_F(FileSecurity, ReadsOwnerGroupAndDaclWhenTheSaclIsOutOfReach) {
  const WideString path = File("a.txt", 0640);
  KZFileSecurityObject security;
  ASSERT_TRUE(ReadFileSecurity(security, path));
  EXPECT_EQ(security.LoadedInfo, kOwnerGroupDacl);
  EXPECT_FALSE(FileSecurityIsEmpty(security));
  // Falling back to the first three parts counts as success, so no error from the SACL attempt may
  // remain here.
  EXPECT_EQ(security.LastError, 0u);
  EXPECT_EQ(security.Path, path);
  EXPECT_FALSE(security.Computer.empty());
  EXPECT_EQ(security.Length, security.Descriptor.size());
  EXPECT_TRUE(win::EqualSid(security.Owner, win::UnixUserSid(::geteuid()).data()));
  EXPECT_TRUE(win::EqualSid(security.Group, win::UnixGroupSid(::getegid()).data()));
  EXPECT_EQ(security.Sacl, nullptr);
  ASSERT_EQ(EntriesOf(security).size(), 2u);  // owner rw, group r; nothing for others
}

TEST_F(FileSecurity, AFailedReadLeavesTheRecordEmptyAndLogsTheError) {
  KZFileSecurityObject security;
  EXPECT_FALSE(ReadFileSecurity(security, folder_.Path("missing")));
  EXPECT_TRUE(FileSecurityIsEmpty(security));
  EXPECT_EQ(security.LastError, DWORD(win::ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(security.Descriptor.empty());
  const std::string log = RunLog();
  EXPECT_NE(log.find("Unable to read security information for item "), std::string::npos);
  EXPECT_NE(log.find("Error Code = 2 Message = The system cannot find the file specified."),
            std::string::npos);
}

TEST_F(FileSecurity, WritingCopiesOwnerGroupAndAclAndTheComparisonsSeeAChangedMode) {
  const WideString source = File("source", 0640);
  // The named user 4711 gives the source an entry that the target, made with mode 0600, lacks;
  // equal lists afterwards therefore prove that the write carried it over.
  acl_t acl = acl_from_text("u::rw-,u:4711:r--,g::r--,m::r--,o::---");
  ASSERT_EQ(acl_set_file(folder_.Host("source").c_str(), ACL_TYPE_ACCESS, acl), 0);
  acl_free(acl);
  const WideString target = File("target", 0600);

  KZFileSecurityObject copied;
  ASSERT_TRUE(ReadFileSecurity(copied, source));
  ASSERT_TRUE(WriteFileSecurity(copied, target, kOwnerGroupDacl)) << copied.LastError;

  KZFileSecurityObject a, b;
  ASSERT_TRUE(ReadFileSecurity(a, source));
  ASSERT_TRUE(ReadFileSecurity(b, target));
  EXPECT_TRUE(OwnersEqual(a, b));
  EXPECT_TRUE(GroupsEqual(a, b));
  EXPECT_TRUE(AclsEqual(a, b, true));
  EXPECT_EQ(EntriesOf(b), EntriesOf(a));

  ::chmod(folder_.Host("target").c_str(), 0644);
  // On a file with a mask, chmod's group digit sets the mask. 0644 thus leaves owner rw and mask r
  // as they were and changes only others, from nothing to read; that one difference must show.
  ASSERT_TRUE(ReadFileSecurity(b, target));
  EXPECT_FALSE(AclsEqual(a, b, true));
  EXPECT_FALSE(DaclsEqual(a.Descriptor.data(), b.Descriptor.data(), source, true));
  EXPECT_TRUE(DaclsEqual(a.Descriptor.data(), nullptr, source, true));
  EXPECT_NE(RunLog().find("Access Control List Different for "), std::string::npos);
}

TEST_F(FileSecurity, TheOwnerChangesWithThePrivilegeAndIsRefusedWithoutIt) {
  const WideString path = File("owned", 0600);
  KZFileSecurityObject security;
  ASSERT_TRUE(ReadFileSecurity(security, path));
  // The three assignments belong together: the buffer holds the SID, Owner points to it, and the
  // flag tells that Owner no longer points into Descriptor.
  security.OwnOwner = win::UnixUserSid(4711);
  security.Owner = security.OwnOwner.data();
  security.OwnerAllocated = true;

  const bool written = WriteFileSecurity(security, path, win::OWNER_SECURITY_INFORMATION);
  struct stat info {};
  ::stat(folder_.Host("owned").c_str(), &info);
  // Linux lets only a privileged process give a file to another user, so the expected outcome
  // depends on whether the test runs as root.
  if (::geteuid() == 0) {
    EXPECT_TRUE(written);
    EXPECT_EQ(info.st_uid, 4711u);
  } else {
    EXPECT_FALSE(written);
    EXPECT_EQ(security.LastError, DWORD(win::ERROR_PRIVILEGE_NOT_HELD));
  }
}

TEST_F(FileSecurity, WritesThatCannotSucceedSayWhyInTheRunLog) {
  KZFileSecurityObject empty;
  EXPECT_FALSE(WriteFileSecurity(empty, u"C:\\nowhere", kOwnerGroupDacl));

  // Linux keeps no deny entries.
  KZFileSecurityObject deny = RecordWithDacl({Deny(user_, kRead)});
  const WideString path = File("deny", 0600);
  EXPECT_FALSE(WriteFileSecurity(deny, path, win::DACL_SECURITY_INFORMATION));
  EXPECT_EQ(deny.LastError, DWORD(win::ERROR_NOT_SUPPORTED));

  const std::string log = RunLog();
  EXPECT_NE(log.find("ERROR writing security to C:\\nowhere\r\nNo security descriptor loaded."),
            std::string::npos);
  EXPECT_NE(log.find("Error Number 50 Message = "), std::string::npos);
  EXPECT_NE(log.find("Please try specifying the destination path as a network (UNC) path"),
            std::string::npos);
}

TEST_F(FileSecurity, ACopyOwnsItsBytesAndNothingIsWrittenWithoutParts) {
  KZFileSecurityObject copy;
  {
    KZFileSecurityObject original = RecordWithDacl({Allow(user_, kRead)});
    // The group lives in the record's own buffer and the DACL in its descriptor, so the copy has
    // to redirect both kinds of pointer.
    original.OwnGroup = win::UnixGroupSid(99);
    original.Group = original.OwnGroup.data();
    original.GroupAllocated = true;
    copy = original;
    // Freed before the copy is looked at: a pointer still aimed at the original's bytes would no
    // longer find them.
    FreeFileSecurity(original);
    EXPECT_TRUE(FileSecurityIsEmpty(original));
  }
  EXPECT_EQ(EntriesOf(copy), std::vector<AceEntry>{Allow(user_, kRead)});
  EXPECT_TRUE(win::EqualSid(copy.Group, win::UnixGroupSid(99).data()));
  EXPECT_TRUE(WriteFileSecurity(copy, u"C:\\does\\not\\matter", 0));
}

TEST_F(FileSecurity, ProtectionDifferencesMakeAclsDifferent) {
  // The entries are identical and only the control word differs, 0x1000 against 0. The lists are
  // unequal even with compareInheritance false, and the log shows both values in hex.
  const auto a = RecordWithDacl({Allow(user_, kRead)}, win::SE_DACL_PROTECTED);
  const auto b = RecordWithDacl({Allow(user_, kRead)}, 0);
  EXPECT_FALSE(AclsEqual(a, b, false));
  EXPECT_NE(RunLog().find("Inheritance different for C:\\data\\item:\r\n00001000<>00000000"),
            std::string::npos);
  // Flags count only when asked, and the inherited bit never.
  const auto c = RecordWithDacl({Allow(user_, kRead, kBoth)});
  const auto d = RecordWithDacl({Allow(user_, kRead, kBoth | win::INHERITED_ACE)});
  const auto e = RecordWithDacl({Allow(user_, kRead)});
  EXPECT_TRUE(AclsEqual(c, d, true));
  EXPECT_FALSE(AclsEqual(c, e, true));
  EXPECT_TRUE(AclsEqual(c, e, false));
}

TEST_F(FileSecurity, AccountsAreTranslatedByNameAndStayWhenTheTargetLacksThem) {
  const WideString path = File("t", 0600);
  KZFileSecurityObject security;
  ASSERT_TRUE(ReadFileSecurity(security, path));
  const auto before = security.Descriptor;
  EXPECT_TRUE(TranslateFileSecuritySids(security, path, u""));  // the same computer
  EXPECT_EQ(security.Descriptor, before);
  EXPECT_EQ(RunLog().find("SID"), std::string::npos);

  LogSecurityDetails = true;
  // Naming the domain, even the local one, makes the lookup run, unlike the empty name above. Each
  // account maps to itself, so the log tells of equality and the descriptor keeps its bytes.
  EXPECT_TRUE(TranslateFileSecuritySids(security, path, win::LocalAccountDomain()));
  EXPECT_EQ(security.Descriptor, before);
  EXPECT_NE(RunLog().find(", equal=TRUE"), std::string::npos);

  // Accounts unknown in the target are no failure: the call returns true, and the owner stays in
  // the descriptor instead of moving to a buffer of its own.
  EXPECT_TRUE(TranslateFileSecuritySids(security, path, u"ELSEWHERE"));
  EXPECT_EQ(security.Descriptor, before);
  EXPECT_FALSE(security.OwnerAllocated);
  EXPECT_NE(RunLog().find("Not translated SID "), std::string::npos);
}

// One row of the rework table. The inherits field is both the expected return value and the
// opposite of the protected bit afterwards; result is the child's list after the call.
struct ReworkCase {
  const char* name;
  std::vector<AceEntry> child;
  std::vector<AceEntry> parent;
  int maxAddedDenyEntries;
  bool inherits;
  std::vector<AceEntry> result;
};

class InheritanceRework : public FileSecurity, public ::testing::WithParamInterface<ReworkCase> {};

// At namespace scope because the table below is built outside any fixture object and cannot use
// user_ or other_.
const win::SidBytes kAnn = win::UnixUserSid(4711);
const win::SidBytes kBob = win::UnixUserSid(4712);
const win::SidBytes kEveryone = win::EveryoneSid();
constexpr BYTE kInherited = win::INHERITED_ACE;

// Bob inherits from the parent but is missing in the child. With a limit of 0 the child turns
// explicit, and Ann's entry loses its inherited flag; with 1, a deny for Bob goes in front and
// Ann's inheritable entry is dropped. Everyone cannot be handled so, even with a limit of 7:
// denying it would shut out Ann as well. A parent's deny and allow for Bob with the same mask need
// no added entry. Bob's entry without inherit flags stays in the child, since the parent does not
// pass it on.
INSTANTIATE_TEST_SUITE_P(
    Cases, InheritanceRework,
    ::testing::Values(
        ReworkCase{"InheritedCopiesGoExplicitOnesStay",
                   {Allow(kAnn, kRead, kBoth | kInherited), Allow(kBob, kReadWrite)},
                   {Allow(kAnn, kRead, kBoth)},
                   0,
                   true,
                   {Allow(kBob, kReadWrite)}},
        ReworkCase{"EveryoneMissingInTheChild",
                   {Allow(kAnn, kRead, kBoth)},
                   {Allow(kAnn, kRead, kBoth), Allow(kEveryone, kRead, kBoth)},
                   7,
                   false,
                   {Allow(kAnn, kRead, kBoth)}},
        ReworkCase{"AnotherAccountMissingWithoutDenyEntriesAllowed",
                   {Allow(kAnn, kRead, kBoth | kInherited)},
                   {Allow(kAnn, kRead, kBoth), Allow(kBob, kRead, kBoth)},
                   0,
                   false,
                   {Allow(kAnn, kRead, kBoth)}},
        ReworkCase{"AnotherAccountMissingIsDeniedFirst",
                   {Allow(kAnn, kRead, kBoth | kInherited), Allow(kAnn, kReadWrite)},
                   {Allow(kAnn, kRead, kBoth), Allow(kBob, kRead, kBoth | kInherited)},
                   1,
                   true,
                   {Deny(kBob, kRead, kBoth), Allow(kAnn, kReadWrite)}},
        ReworkCase{"DenyAndAllowOfTheParentCancelOut",
                   {Allow(kAnn, kRead, kBoth)},
                   {Allow(kAnn, kRead, kBoth), Deny(kBob, kRead, kBoth), Allow(kBob, kRead, kBoth)},
                   0,
                   true,
                   {}},
        ReworkCase{"ParentEntriesThatDoNotInheritAreIgnored",
                   {Allow(kAnn, kRead, kBoth), Allow(kBob, kRead)},
                   {Allow(kAnn, kRead, kBoth), Allow(kBob, kRead)},
                   0,
                   true,
                   {Allow(kBob, kRead)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(InheritanceRework, DropsWhatTheParentGivesOrMakesTheListExplicit) {
  const auto& c = GetParam();
  auto child = RecordWithDacl(c.child);
  const auto parent = RecordWithDacl(c.parent);
  EXPECT_EQ(TryToInherit(child, parent, true, c.maxAddedDenyEntries), c.inherits);
  EXPECT_EQ(EntriesOf(child), c.result);
  // Both records start out protected, so a cleared bit can only come from the rework.
  EXPECT_EQ((child.Control & win::SE_DACL_PROTECTED) != 0, !c.inherits);
}

// Bob's entry is in both lists but has no inherit flags, so it is kept in the child and the record
// is marked to have duplicates removed after writing.
TEST_F(FileSecurity, RepeatedNonInheritedParentEntriesAreCheckedAgainAfterWriting) {
  auto child = RecordWithDacl({Allow(kAnn, kRead, kBoth), Allow(kBob, kRead)});
  const auto parent = RecordWithDacl({Allow(kAnn, kRead, kBoth), Allow(kBob, kRead)});
  ASSERT_TRUE(TryToInherit(child, parent, true, 0));
  EXPECT_TRUE(child.RecheckAfterWrite);
  EXPECT_NE(RunLog().find("Non-inherited in parent will be double-checked: ALLOW "),
            std::string::npos);
}

TEST_F(FileSecurity, ListsTooLongAreNeverReworked) {
  // Each entry equals the one the parent passes on, so it is the length of the list that prevents
  // the rework; the list must come back untouched.
  std::vector<AceEntry> many(1001, Allow(kAnn, kRead, kBoth));
  auto child = RecordWithDacl(many);
  const auto parent = RecordWithDacl({Allow(kAnn, kRead, kBoth)});
  EXPECT_FALSE(TryToInherit(child, parent, false, 7));
  EXPECT_EQ(EntriesOf(child).size(), 1001u);
}

TEST_F(FileSecurity, DenyEntriesGrowAFullListIntoABufferOfItsOwn) {
  std::vector<AceEntry> parentEntries;
  // Seven accounts, 5000 to 5006, that the child lacks: exactly the limit of 7 passed below. With
  // Ann's own entry the result has 8.
  for (DWORD uid = 5000; uid < 5007; ++uid) {
    parentEntries.push_back(Allow(win::UnixUserSid(uid), kRead, kBoth));
  }
  auto child = RecordWithDacl({Allow(kAnn, kRead)});
  const auto parent = RecordWithDacl(parentEntries);
  ASSERT_TRUE(TryToInherit(child, parent, true, 7));
  // The descriptor was built for a single entry, so the grown list has to live in OwnDacl.
  EXPECT_TRUE(child.DaclAllocated);
  const auto entries = EntriesOf(child);
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_EQ(entries.front(), Deny(win::UnixUserSid(5006), kRead, kBoth));  // last inserted first
  EXPECT_EQ(entries.back(), Allow(kAnn, kRead));
}

TEST_F(FileSecurity, ListingsNameEveryEntryOnlyWithDetailsSwitchedOn) {
  const auto record = RecordWithDacl({Allow(kAnn, kRead), Deny(kBob, kReadWrite, kBoth)});
  // Called while the switch is still off, so its title must not appear in the log.
  LogAclListing(record.Dacl, u"", u"Quiet");
  LogSecurityDetails = true;
  LogAclListing(record.Dacl, u"", u"Loud");
  LogAclListing(nullptr, u"", u"Nothing");
  const std::string log = RunLog();
  const std::string dashes(65, '-');
  EXPECT_EQ(log.find("Quiet"), std::string::npos);
  EXPECT_NE(log.find("\r\n" + dashes + "\r\nACL Listing: Loud\r\n0: ALLOW "), std::string::npos);
  // A SID takes 8 bytes plus 4 for each sub-authority, so 16 means two. The mask 00120089 is
  // kRead, and the flags 00000003 on the second entry are the two inherit bits of kBoth, 1 + 2.
  EXPECT_NE(log.find("(valid=1, length=16) Access Mask: 00120089 ACE Flags: 00000000\r\n1: DENY "),
            std::string::npos);
  EXPECT_NE(log.find("ACE Flags: 00000003\r\n" + dashes + "\r\n\r\n"), std::string::npos);
  EXPECT_NE(log.find("ACL Listing: Nothing\r\nACL is nil.\r\n" + dashes), std::string::npos);
}

}  // namespace
}  // namespace base
