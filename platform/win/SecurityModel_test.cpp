/*
 * Checks the byte-level security functions by building SIDs, lists and descriptors in memory and
 * reading them back. SIDs are written as text and parsed by a helper, so the list and descriptor
 * tests also depend on the parser. Lists come either from InitializeAcl and the Add functions,
 * which work in a fixed buffer, or from BuildAcl, which sizes its own. Failure cases also check
 * the reported error code where callers need to tell causes apart.
 */
#include "platform/win/SecurityModel.h"

#include <gtest/gtest.h>

#include "platform/win/Errors.h"

namespace platform::win {
namespace {

// A failed parse is recorded without stopping the test, so the cause shows up with its text beside
// any later failures.
SidBytes Sid(std::string_view text) {
  SidBytes sid;
  EXPECT_TRUE(ConvertStringSidToSidA(text, sid)) << text;
  return sid;
}

ACL* AsAcl(AclBytes& bytes) {
  return reinterpret_cast<ACL*>(bytes.data());
}

TEST(Sids, TextFormRoundTripsAndBadTextsAreRefused) {
  // Includes an authority above 32 bits, which must come back in hex, and a SID without
  // sub-authorities.
  for (const char* text :
       {"S-1-1-0", "S-1-22-1-1000", "S-1-5-21-3623811015-3361044348-30300820-1013",
        "S-1-0x123456789ABC-7", "S-1-5"}) {
    std::string back;
    ASSERT_TRUE(ConvertSidToStringSidA(Sid(text).data(), back));
    EXPECT_EQ(back, text);
  }
  EXPECT_EQ(Sid("S-1-22-2-5"), MakeSid(22, {2, 5}));
  EXPECT_EQ(GetLengthSid(Sid("S-1-22-2-5").data()), 16u);
  // In order: too short, wrong revision, empty number, bad digit, wrong letter, a sub-authority of
  // 2^32, and 16 sub-authorities where 15 is the limit.
  for (const char* bad : {"", "S-2-1-0", "S-1--0", "S-1-1-x", "X-1-1-0", "S-1-1-4294967296",
                          "S-1-1-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16"}) {
    SidBytes sid;
    EXPECT_FALSE(ConvertStringSidToSidA(bad, sid)) << bad;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SID);
  }
}

TEST(Sids, CompareAndCopy) {
  const SidBytes a = Sid("S-1-22-1-1000"), b = Sid("S-1-22-2-1000");
  EXPECT_TRUE(EqualSid(a.data(), Sid("S-1-22-1-1000").data()));
  EXPECT_FALSE(EqualSid(a.data(), b.data()));
  SidBytes target(a.size());
  // One byte short must be refused; an exact fit must pass.
  EXPECT_FALSE(CopySid(DWORD(a.size() - 1), target.data(), a.data()));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_TRUE(CopySid(DWORD(target.size()), target.data(), a.data()));
  EXPECT_EQ(target, a);
}

TEST(Acls, EntriesAreAddedInsertedAndDeletedWithinTheListSize) {
  const SidBytes everyone = Sid("S-1-1-0"), user = Sid("S-1-22-1-1000");
  // The SIDs take 12 and 16 bytes, and 8 bytes of header and mask bring the entries to 20 and 24.
  AclBytes bytes(8 + 20 + 24);  // room for exactly the two entries below
  ACL* acl = AsAcl(bytes);
  ASSERT_TRUE(InitializeAcl(acl, DWORD(bytes.size()), ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAceEx(acl, ACL_REVISION, 0, FILE_GENERIC_READ, everyone.data()));
  ASSERT_TRUE(AddAccessDeniedAceEx(acl, ACL_REVISION, CONTAINER_INHERIT_ACE, DELETE, user.data()));
  EXPECT_FALSE(AddAccessAllowedAceEx(acl, ACL_REVISION, 0, 1, user.data()));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  ACL_SIZE_INFORMATION info;
  ASSERT_TRUE(GetAclInformation(acl, &info));
  EXPECT_EQ(info.AceCount, 2u);
  EXPECT_EQ(info.AclBytesInUse, 52u);
  EXPECT_EQ(info.AclBytesFree, 0u);

  ASSERT_TRUE(DeleteAce(acl, 0));
  // The new entry is as long as the deleted one, so it fits exactly if DeleteAce gave back all 20
  // bytes. Adding 8 skips the list header, which AddAce does not expect.
  const AclBytes single = BuildAcl({AceEntry{ACCESS_ALLOWED_ACE_TYPE, 0, 7, everyone}});
  ASSERT_TRUE(AddAce(acl, ACL_REVISION, 0, single.data() + 8, DWORD(single.size() - 8)));
  EXPECT_EQ(ReadAcl(acl),
            (std::vector<AceEntry>{{ACCESS_ALLOWED_ACE_TYPE, 0, 7, everyone},
                                   {ACCESS_DENIED_ACE_TYPE, CONTAINER_INHERIT_ACE, DELETE, user}}));
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(acl, 1, &ace));
  auto* denied = static_cast<ACCESS_DENIED_ACE*>(ace);
  EXPECT_EQ(denied->Header.AceType, ACCESS_DENIED_ACE_TYPE);
  EXPECT_EQ(denied->Mask, DWORD(DELETE));
  EXPECT_TRUE(EqualSid(AceSid(ace), user.data()));
  // Two entries remain, so index 2 is the first one out of range.
  EXPECT_FALSE(GetAce(acl, 2, &ace));
}

TEST(Acls, DamagedListsAreNotValid) {
  AclBytes bytes = BuildAcl({AceEntry{ACCESS_ALLOWED_ACE_TYPE, 0, 1, Sid("S-1-1-0")}});
  EXPECT_TRUE(IsValidAcl(AsAcl(bytes)));
  AclBytes shortSize = bytes;
  // After the 8-byte header 4 bytes are left, while the entry states 20.
  AsAcl(shortSize)->AclSize = 12;  // the entry no longer fits
  EXPECT_FALSE(IsValidAcl(AsAcl(shortSize)));
  AclBytes badSid = bytes;
  // The first 8 skips the list header, the second the entry's header and mask.
  badSid[8 + 8] = 9;  // SID revision
  EXPECT_FALSE(IsValidAcl(AsAcl(badSid)));
  std::vector<EXPLICIT_ACCESS> entries;
  EXPECT_EQ(GetExplicitEntriesFromAcl(AsAcl(badSid), entries), DWORD(ERROR_INVALID_ACL));
}

TEST(Acls, ExplicitEntriesCarryModeInheritanceAndTrustee) {
  const SidBytes user = Sid("S-1-22-1-7");
  AclBytes bytes = BuildAcl({
      {ACCESS_ALLOWED_ACE_TYPE, INHERITED_ACE | OBJECT_INHERIT_ACE, FILE_GENERIC_READ, user},
      {ACCESS_DENIED_ACE_TYPE, 0, FILE_GENERIC_WRITE, user},
      {SYSTEM_AUDIT_ACE_TYPE, FAILED_ACCESS_ACE_FLAG, DELETE, user},
  });
  std::vector<EXPLICIT_ACCESS> entries;
  ASSERT_EQ(GetExplicitEntriesFromAcl(AsAcl(bytes), entries), DWORD(ERROR_SUCCESS));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].grfAccessMode, GRANT_ACCESS);
  EXPECT_EQ(entries[0].grfInheritance, DWORD(INHERITED_ACE | OBJECT_INHERIT_ACE));
  EXPECT_EQ(entries[0].grfAccessPermissions, DWORD(FILE_GENERIC_READ));
  EXPECT_EQ(entries[0].Trustee.TrusteeForm, TRUSTEE_IS_SID);
  EXPECT_EQ(entries[0].Trustee.Sid, user);
  EXPECT_EQ(entries[1].grfAccessMode, DENY_ACCESS);
  EXPECT_EQ(entries[2].grfAccessMode, SET_AUDIT_FAILURE);
}

TEST(SecurityDescriptors, PartsAreFoundAtTheirOffsets) {
  const SidBytes owner = Sid("S-1-22-1-1000"), group = Sid("S-1-22-2-100");
  AclBytes dacl = BuildAcl({AceEntry{ACCESS_ALLOWED_ACE_TYPE, 0, 1, Sid("S-1-1-0")}});
  SecurityDescriptorBytes sd = BuildSelfRelativeSecurityDescriptor(
      SE_DACL_PROTECTED, owner.data(), group.data(), nullptr, AsAcl(dacl));
  EXPECT_TRUE(IsValidSelfRelativeSecurityDescriptor(sd.data(), DWORD(sd.size())));
  // The group is stored last and ends at the final byte, so cutting 4 bytes leaves it partly
  // outside.
  EXPECT_FALSE(IsValidSelfRelativeSecurityDescriptor(sd.data(), DWORD(sd.size() - 4)));
  EXPECT_EQ(GetSecurityDescriptorLength(sd.data()), sd.size());

  WORD control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(sd.data(), &control, &revision));
  // The self-relative and DACL bits were added by the builder; no SACL was given, so its bit must
  // be missing.
  EXPECT_EQ(control, SE_SELF_RELATIVE | SE_DACL_PRESENT | SE_DACL_PROTECTED);
  EXPECT_EQ(revision, 1u);
  void* part = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorOwner(sd.data(), &part, nullptr));
  EXPECT_TRUE(EqualSid(part, owner.data()));
  ASSERT_TRUE(GetSecurityDescriptorGroup(sd.data(), &part, nullptr));
  EXPECT_TRUE(EqualSid(part, group.data()));
  bool present = false;
  ACL* list = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(sd.data(), &present, &list, nullptr));
  EXPECT_TRUE(present);
  EXPECT_EQ(ReadAcl(list), ReadAcl(AsAcl(dacl)));
  // `present` and `list` still hold the DACL's values, so this also shows that both are
  // overwritten for an absent list.
  ASSERT_TRUE(GetSecurityDescriptorSacl(sd.data(), &present, &list, nullptr));
  EXPECT_FALSE(present);
  EXPECT_EQ(list, nullptr);
}

}  // namespace
}  // namespace platform::win
