/*
 * Checks how security descriptors and POSIX ACLs turn into each other on real files and folders in
 * a scratch folder, with libacl as the second opinion. The fixture sets ACLs from short text and
 * reads them back as long text, while the functions under test take and give descriptors and lists
 * of entries. Some tests read what libacl set, some write a DACL and look at the ACL text it
 * leaves, and one copies whole descriptors between items. What may be done to an owner depends on
 * running as root, so those tests branch on the effective user id.
 */
#include "platform/win/NamedSecurity.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win/Accounts.h"
#include "platform/win/Errors.h"
#include "testing/TempTree.h"

namespace platform::win {
namespace {

constexpr DWORD kReadWrite = FILE_GENERIC_READ | FILE_GENERIC_WRITE;
constexpr DWORD kAll = kReadWrite | FILE_GENERIC_EXECUTE;
// The flags of an entry that stands for a default ACL entry. Without INHERIT_ONLY_ACE it would
// also count for the folder itself and so belong to the access ACL too.
constexpr BYTE kInheritable = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE;

class NamedSecurity : public ::testing::Test {
 protected:
  std::string File(const std::string& name, mode_t mode) {
    const std::string path = folder_ / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    EXPECT_GE(fd, 0);
    ::close(fd);
    // The umask may have cut the mode given to open, and a default ACL on the parent folder would
    // have been inherited. Setting the ACL afterwards leaves exactly the three entries of the mode
    // in both cases.
    SetAcl(path, ACL_TYPE_ACCESS, ModeAclText(mode));
    return path;
  }

  std::string Folder(const std::string& name, mode_t mode) {
    const std::string path = folder_ / name;
    EXPECT_EQ(::mkdir(path.c_str(), mode), 0);
    // mkdir applies the umask to its mode, chmod does not, so the folder gets the exact bits.
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }

  // Each digit is shifted down and only its low three bits are looked at, so higher bits do no
  // harm: 0640 gives "u::rw-,g::r--,o::---".
  static std::string ModeAclText(mode_t mode) {
    const auto perms = [](unsigned bits) {
      return std::string(bits & 4 ? "r" : "-") + (bits & 2 ? "w" : "-") + (bits & 1 ? "x" : "-");
    };
    return "u::" + perms(mode >> 6) + ",g::" + perms(mode >> 3) + ",o::" + perms(mode);
  }

  // A failed assertion leaves only this helper, not the calling test. ACL_TYPE_DEFAULT works for
  // folders only, and a text with named users or groups needs an "m::" entry to be valid.
  static void SetAcl(const std::string& path, acl_type_t type, const std::string& text) {
    acl_t acl = acl_from_text(text.c_str());
    ASSERT_NE(acl, nullptr) << text;
    ASSERT_EQ(acl_set_file(path.c_str(), type, acl), 0) << text;
    acl_free(acl);
  }

  static std::string AclText(const std::string& path, acl_type_t type) {
    acl_t acl = acl_get_file(path.c_str(), type);
    if (!acl) return "<none>";
    char* text = acl_to_any_text(acl, nullptr, ',', 0);
    std::string result = text ? text : "";
    acl_free(text);
    acl_free(acl);
    return result;
  }

  static SecurityDescriptorBytes Read(const std::string& path, SECURITY_INFORMATION wanted) {
    SecurityDescriptorBytes sd;
    EXPECT_EQ(GetNamedSecurityInfo(path, SE_FILE_OBJECT, wanted, sd), DWORD(ERROR_SUCCESS));
    return sd;
  }

  // The DACL pointer leads into the bytes of the descriptor, so these must stay alive while it is
  // read. A null DACL comes back as an empty list, just as one without entries does.
  static std::vector<AceEntry> DaclOf(SecurityDescriptorBytes& sd) {
    bool present = false;
    ACL* dacl = nullptr;
    EXPECT_TRUE(GetSecurityDescriptorDacl(sd.data(), &present, &dacl, nullptr));
    return dacl ? ReadAcl(dacl) : std::vector<AceEntry>{};
  }

  // Protected is the default here, so that the given entries alone decide the result and the
  // parent folder plays no part.
  static DWORD WriteDacl(const std::string& path, const std::vector<AceEntry>& entries,
                         SECURITY_INFORMATION protection = PROTECTED_DACL_SECURITY_INFORMATION) {
    AclBytes dacl = BuildAcl(entries);
    return SetNamedSecurityInfo(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | protection,
                                nullptr, nullptr, reinterpret_cast<ACL*>(dacl.data()), nullptr);
  }

  test_support::ScratchFolder folder_;
};

TEST_F(NamedSecurity, OwnerGroupAndPosixEntriesReadAsUnixSidsAndAllowEntries) {
  const std::string path = File("file", 0640);
  // The mask r-- cuts the rwx of user 4242 to r--, but does not touch the owner, who keeps rw-.
  // The mask gets no entry of its own, so five ACL entries become four in the DACL.
  SetAcl(path, ACL_TYPE_ACCESS, "u::rw-,u:4242:rwx,g::r--,m::r--,o::r--");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);

  SecurityDescriptorBytes sd = Read(
      path, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
  ASSERT_TRUE(IsValidSelfRelativeSecurityDescriptor(sd.data(), DWORD(sd.size())));
  void* owner = nullptr;
  void* group = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorOwner(sd.data(), &owner, nullptr));
  ASSERT_TRUE(GetSecurityDescriptorGroup(sd.data(), &group, nullptr));
  EXPECT_TRUE(EqualSid(owner, UnixUserSid(info.st_uid).data()));
  EXPECT_TRUE(EqualSid(group, UnixGroupSid(info.st_gid).data()));
  WORD control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(sd.data(), &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  EXPECT_EQ(DaclOf(sd),
            (std::vector<AceEntry>{
                {ACCESS_ALLOWED_ACE_TYPE, 0, kReadWrite, UnixUserSid(info.st_uid)},
                {ACCESS_ALLOWED_ACE_TYPE, 0, FILE_GENERIC_READ, UnixUserSid(4242)},
                {ACCESS_ALLOWED_ACE_TYPE, 0, FILE_GENERIC_READ, UnixGroupSid(info.st_gid)},
                {ACCESS_ALLOWED_ACE_TYPE, 0, FILE_GENERIC_READ, EveryoneSid()},
            }));
}

TEST_F(NamedSecurity, AFoldersDefaultAclReadsAsInheritableEntries) {
  const std::string path = Folder("folder", 0750);
  SetAcl(path, ACL_TYPE_DEFAULT, "u::rwx,g::r-x,g:4343:rwx,m::rwx,o::---");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  SecurityDescriptorBytes sd = Read(path, DACL_SECURITY_INFORMATION);
  // Mode 0750 and "o::---" leave others without rights, so neither ACL yields an entry for
  // Everyone. The access entries come first with the real owner and group, then the inheritable
  // ones with the creator SIDs. Group 4343 keeps its own SID, as it is named and does not depend
  // on who creates a file.
  EXPECT_EQ(DaclOf(sd), (std::vector<AceEntry>{
                            {ACCESS_ALLOWED_ACE_TYPE, 0, kAll, UnixUserSid(info.st_uid)},
                            {ACCESS_ALLOWED_ACE_TYPE, 0, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE,
                             UnixGroupSid(info.st_gid)},
                            {ACCESS_ALLOWED_ACE_TYPE, kInheritable, kAll, CreatorOwnerSid()},
                            {ACCESS_ALLOWED_ACE_TYPE, kInheritable,
                             FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, CreatorGroupSid()},
                            {ACCESS_ALLOWED_ACE_TYPE, kInheritable, kAll, UnixGroupSid(4343)},
                        }));
}

TEST_F(NamedSecurity, SecurityCopiedToAnotherItemGivesItTheSameAcls) {
  const bool privileged = ::geteuid() == 0;
  const std::string source = File("source", 0640);
  // A DACL has no place for the mask, so the copy can match only if the mask is the union of the
  // rights it limits. Here r--, r-- and rw- give rw-, and in the folder's default ACL below r-x
  // and --- give r-x.
  SetAcl(source, ACL_TYPE_ACCESS, "u::rw-,u:4242:r--,g::r--,g:4343:rw-,m::rw-,o::---");
  const std::string sourceFolder = Folder("sourceFolder", 0750);
  SetAcl(sourceFolder, ACL_TYPE_DEFAULT, "u::rwx,u:4242:r-x,g::---,m::r-x,o::---");
  // Only root can give files away. Otherwise source and target belong to the same user anyway, and
  // the owner is written back unchanged.
  if (privileged) {
    ASSERT_EQ(::chown(source.c_str(), 4545, 4646), 0);
    ASSERT_EQ(::chown(sourceFolder.c_str(), 4545, 4646), 0);
  }
  const SECURITY_INFORMATION all =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

  for (const auto& [from, to] : {std::pair(source, File("target", 0600)),
                                 std::pair(sourceFolder, Folder("targetFolder", 0700))}) {
    SecurityDescriptorBytes sd = Read(from, all);
    void* owner = nullptr;
    void* group = nullptr;
    bool present = false;
    ACL* dacl = nullptr;
    GetSecurityDescriptorOwner(sd.data(), &owner, nullptr);
    GetSecurityDescriptorGroup(sd.data(), &group, nullptr);
    GetSecurityDescriptorDacl(sd.data(), &present, &dacl, nullptr);
    // Owner, group and DACL go in one call because the DACL names the owner by SID. As root, the
    // entry for user 4545 has to end up as "user::" of a target that belonged to the process until
    // now, not as a named user.
    ASSERT_EQ(SetNamedSecurityInfo(to, SE_FILE_OBJECT, all | PROTECTED_DACL_SECURITY_INFORMATION,
                                   owner, group, dacl, nullptr),
              DWORD(ERROR_SUCCESS));
    EXPECT_EQ(AclText(to, ACL_TYPE_ACCESS), AclText(from, ACL_TYPE_ACCESS));
    struct stat a {
    }, b{};
    ::stat(from.c_str(), &a);
    ::stat(to.c_str(), &b);
    EXPECT_EQ(a.st_mode, b.st_mode);
    EXPECT_EQ(a.st_uid, b.st_uid);
    EXPECT_EQ(a.st_gid, b.st_gid);
    SecurityDescriptorBytes back = Read(to, all);
    // Comparing the whole descriptors covers the control flags and the order of the entries as
    // well.
    EXPECT_EQ(back, sd);
  }
  // Only the folder pair has a default ACL, so this is checked once, after the loop.
  EXPECT_EQ(AclText(folder_ / "targetFolder", ACL_TYPE_DEFAULT),
            AclText(sourceFolder, ACL_TYPE_DEFAULT));
}

TEST_F(NamedSecurity, AnUnprotectedDaclGetsWhatTheParentFolderPassesOn) {
  const std::string parent = Folder("parent", 0755);
  SetAcl(parent, ACL_TYPE_DEFAULT, "u::rwx,u:4242:r-x,g::r-x,m::r-x,o::---");
  // The new file would inherit the parent's default ACL, but File replaces it with plain 0600.
  // What shows up later therefore comes from the writes below.
  const std::string file = File("parent/file", 0600);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  const AceEntry ownerOnly{ACCESS_ALLOWED_ACE_TYPE, 0, kReadWrite, UnixUserSid(info.st_uid)};
  const AceEntry inheritedBefore{ACCESS_ALLOWED_ACE_TYPE, INHERITED_ACE, FILE_GENERIC_READ,
                                 UnixUserSid(4343)};

  // A protected write takes the entry marked as inherited like any other: user 4343 gets r--, and
  // the mask follows from it.
  ASSERT_EQ(WriteDacl(file, {ownerOnly, inheritedBefore}), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(AclText(file, ACL_TYPE_ACCESS),
            "user::rw-,user:4343:r--,group::---,mask::r--,other::---");

  // The same entries written unprotected lose the one for 4343 and gain the parent's default ACL.
  // The owner's rw- joins the inherited rwx to give rwx, user 4242 and the group get r-x, and the
  // mask becomes r-x.
  ASSERT_EQ(WriteDacl(file, {ownerOnly, inheritedBefore}, UNPROTECTED_DACL_SECURITY_INFORMATION),
            DWORD(ERROR_SUCCESS));
  EXPECT_EQ(AclText(file, ACL_TYPE_ACCESS),
            "user::rwx,user:4242:r-x,group::r-x,mask::r-x,other::---");
}

TEST_F(NamedSecurity, WhatLinuxCannotHoldIsRefusedAndChangesNothing) {
  const std::string file = File("file", 0640);
  const std::string folder = Folder("folder", 0750);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  const SidBytes me = UnixUserSid(info.st_uid);
  // One refused DACL each, with the item to write it to. The inheritance cases use a folder, as a
  // file has nothing to pass on.
  struct Case {
    const char* what;
    std::string path;
    std::vector<AceEntry> dacl;
    DWORD expected;
  } cases[] = {
      {"deny entry",
       file,
       {{ACCESS_DENIED_ACE_TYPE, 0, FILE_GENERIC_WRITE, EveryoneSid()}},
       ERROR_NOT_SUPPORTED},
      {"foreign SID",
       file,
       {{ACCESS_ALLOWED_ACE_TYPE, 0, kAll, MakeSid(5, {21, 1, 2, 3, 500})}},
       ERROR_NONE_MAPPED},
      {"files only",
       folder,
       {{ACCESS_ALLOWED_ACE_TYPE, OBJECT_INHERIT_ACE, kAll, me}},
       ERROR_NOT_SUPPORTED},
      {"no propagation",
       folder,
       {{ACCESS_ALLOWED_ACE_TYPE,
         CONTAINER_INHERIT_ACE | OBJECT_INHERIT_ACE | NO_PROPAGATE_INHERIT_ACE, kAll, me}},
       ERROR_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WriteDacl(c.path, c.dacl), c.expected) << c.what;
    // The code is returned and also left as the last error, and both have to agree.
    EXPECT_EQ(GetLastError(), c.expected) << c.what;
  }

  AclBytes audit = BuildAcl({{SYSTEM_AUDIT_ACE_TYPE, SUCCESSFUL_ACCESS_ACE_FLAG, DELETE, me}});
  // A list without entries, which is not the same as a null pointer: it asks for no auditing and
  // can be granted.
  AclBytes empty = BuildAcl({});
  const auto writeSacl = [&](AclBytes& sacl) {
    return SetNamedSecurityInfo(file, SE_FILE_OBJECT, SACL_SECURITY_INFORMATION, nullptr, nullptr,
                                nullptr, reinterpret_cast<ACL*>(sacl.data()));
  };
  EXPECT_EQ(writeSacl(audit), DWORD(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(writeSacl(empty), DWORD(ERROR_SUCCESS));
  // The DACL is named among the parts but its pointer is null, which in Windows means unrestricted
  // access rather than an empty list.
  EXPECT_EQ(SetNamedSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                 nullptr, nullptr),
            DWORD(ERROR_NOT_SUPPORTED));
  // Everyone is a SID the mapping knows, but no user, so as an owner it gets a code of its own
  // instead of ERROR_NONE_MAPPED.
  EXPECT_EQ(SetNamedSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                 EveryoneSid().data(), nullptr, nullptr, nullptr),
            DWORD(ERROR_INVALID_OWNER));

  SecurityDescriptorBytes sd;
  // 15 asks for owner (1), group (2), DACL (4) and SACL (8), and the SACL alone makes the whole
  // read fail. The next call leaves it out with 7, so that the missing file is what gets reported.
  EXPECT_EQ(GetNamedSecurityInfo(file, SE_FILE_OBJECT, 15, sd), DWORD(ERROR_PRIVILEGE_NOT_HELD));
  EXPECT_EQ(GetNamedSecurityInfo(folder_ / "missing", SE_FILE_OBJECT, 7, sd),
            DWORD(ERROR_FILE_NOT_FOUND));
  // Still the ACL of mode 0640, after all the refused writes and the empty SACL.
  EXPECT_EQ(AclText(file, ACL_TYPE_ACCESS), "user::rw-,group::r--,other::---");
  EXPECT_EQ(AclText(folder, ACL_TYPE_DEFAULT), "");
}

TEST_F(NamedSecurity, ChangingTheOwnerNeedsThePrivilegeToDoSo) {
  const std::string file = File("file", 0600);
  const DWORD code = SetNamedSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                          UnixUserSid(4242).data(), nullptr, nullptr, nullptr);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  if (::geteuid() == 0) {
    EXPECT_EQ(code, DWORD(ERROR_SUCCESS));
    EXPECT_EQ(info.st_uid, 4242u);
  } else {
    // The refusal has to leave the owner as it was, which is the process's own user since the file
    // was created here.
    EXPECT_EQ(code, DWORD(ERROR_PRIVILEGE_NOT_HELD));
    EXPECT_EQ(info.st_uid, ::geteuid());
  }
}

TEST_F(NamedSecurity, AChangedModeChangesTheDacl) {
  const std::string file = File("file", 0600);
  SecurityDescriptorBytes before = Read(file, DACL_SECURITY_INFORMATION);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  SecurityDescriptorBytes after = Read(file, DACL_SECURITY_INFORMATION);
  EXPECT_NE(DaclOf(before), DaclOf(after));
  // 0600 gives an entry for the owner only. 0640 adds one for the owning group, and others still
  // have no rights and so no entry.
  EXPECT_EQ(DaclOf(after).size(), 2u);
}

}  // namespace
}  // namespace platform::win
