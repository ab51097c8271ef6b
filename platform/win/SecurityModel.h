// Windows security structures in their byte form: security identifiers
// (SIDs), access-control lists (ACLs) with their entries (ACEs), and
// self-relative security descriptors, with the functions that read and edit
// them. The layouts are Windows' own (little-endian); buffers hold exactly the
// bytes Windows would. Functions that fail return false (or 0) and set the
// thread's last error, as Windows does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win/Types.h"

namespace platform::win {

using SECURITY_INFORMATION = DWORD;
enum : SECURITY_INFORMATION {
  OWNER_SECURITY_INFORMATION = 0x1,
  GROUP_SECURITY_INFORMATION = 0x2,
  DACL_SECURITY_INFORMATION = 0x4,
  SACL_SECURITY_INFORMATION = 0x8,
  UNPROTECTED_SACL_SECURITY_INFORMATION = 0x10000000,
  UNPROTECTED_DACL_SECURITY_INFORMATION = 0x20000000,
  PROTECTED_SACL_SECURITY_INFORMATION = 0x40000000,
  PROTECTED_DACL_SECURITY_INFORMATION = 0x80000000,
};

// Control bits of a security descriptor.
enum : WORD {
  SE_OWNER_DEFAULTED = 0x0001,
  SE_GROUP_DEFAULTED = 0x0002,
  SE_DACL_PRESENT = 0x0004,
  SE_DACL_DEFAULTED = 0x0008,
  SE_SACL_PRESENT = 0x0010,
  SE_SACL_DEFAULTED = 0x0020,
  SE_DACL_AUTO_INHERITED = 0x0400,
  SE_SACL_AUTO_INHERITED = 0x0800,
  SE_DACL_PROTECTED = 0x1000,
  SE_SACL_PROTECTED = 0x2000,
  SE_SELF_RELATIVE = 0x8000,
};

// ACE types and flags.
enum : BYTE {
  ACCESS_ALLOWED_ACE_TYPE = 0,
  ACCESS_DENIED_ACE_TYPE = 1,
  SYSTEM_AUDIT_ACE_TYPE = 2,
};
enum : BYTE {
  OBJECT_INHERIT_ACE = 0x01,
  CONTAINER_INHERIT_ACE = 0x02,
  NO_PROPAGATE_INHERIT_ACE = 0x04,
  INHERIT_ONLY_ACE = 0x08,
  INHERITED_ACE = 0x10,
  VALID_INHERIT_FLAGS = 0x1F,
  SUCCESSFUL_ACCESS_ACE_FLAG = 0x40,
  FAILED_ACCESS_ACE_FLAG = 0x80,
};

// Access rights of files and folders.
enum : DWORD {
  FILE_READ_DATA = 0x0001,
  FILE_WRITE_DATA = 0x0002,
  FILE_APPEND_DATA = 0x0004,
  FILE_EXECUTE = 0x0020,
  DELETE = 0x00010000,
  READ_CONTROL = 0x00020000,
  WRITE_DAC = 0x00040000,
  WRITE_OWNER = 0x00080000,
  SYNCHRONIZE = 0x00100000,
  FILE_GENERIC_READ = 0x00120089,
  FILE_GENERIC_WRITE = 0x00120116,
  FILE_GENERIC_EXECUTE = 0x001200A0,
  FILE_ALL_ACCESS = 0x001F01FF,
  GENERIC_ALL = 0x10000000,
  GENERIC_EXECUTE = 0x20000000,
  GENERIC_WRITE = 0x40000000,
  GENERIC_READ = 0x80000000,
};

enum : DWORD {
  SID_REVISION = 1,
  SID_MAX_SUB_AUTHORITIES = 15,
  ACL_REVISION = 2,
  ACL_REVISION_DS = 4,
  SECURITY_DESCRIPTOR_REVISION = 1,
  MAXDWORD = 0xFFFFFFFF,
};

// The 8-byte header of an ACL; its entries follow it.
struct ACL {
  BYTE AclRevision;
  BYTE Sbz1;
  WORD AclSize;  // bytes of the whole list, including free space
  WORD AceCount;
  WORD Sbz2;
};
using PACL = ACL*;

// The 4-byte header of every ACE.
struct ACE_HEADER {
  BYTE AceType;
  BYTE AceFlags;
  WORD AceSize;
};

// An allow, deny or audit ACE: header, access mask, then the SID (from byte 8).
struct ACCESS_ALLOWED_ACE {
  ACE_HEADER Header;
  DWORD Mask;
  DWORD SidStart;
};
using ACCESS_DENIED_ACE = ACCESS_ALLOWED_ACE;
static_assert(sizeof(ACL) == 8 && sizeof(ACE_HEADER) == 4 && sizeof(ACCESS_ALLOWED_ACE) == 12);

// A SID or an ACL of its own, as a byte buffer.
using SidBytes = std::vector<BYTE>;
using AclBytes = std::vector<BYTE>;
using SecurityDescriptorBytes = std::vector<BYTE>;

// --- SIDs (opaque pointers to their bytes) ---
bool IsValidSid(const void* sid);
DWORD GetLengthSid(const void* sid);
bool EqualSid(const void* a, const void* b);
// ERROR_INSUFFICIENT_BUFFER when `length` is less than the SID's length.
bool CopySid(DWORD length, void* destination, const void* source);
UInt64 GetSidIdentifierAuthority(const void* sid);
BYTE GetSidSubAuthorityCount(const void* sid);
DWORD GetSidSubAuthority(const void* sid, DWORD index);
// A SID of the given authority and sub-authorities (at most 15).
SidBytes MakeSid(UInt64 authority, std::initializer_list<DWORD> subAuthorities);
// "S-1-5-21-..." and back.
bool ConvertSidToStringSidA(const void* sid, std::string& text);
bool ConvertStringSidToSidA(std::string_view text, SidBytes& sid);

// --- ACLs and ACEs ---
struct ACL_SIZE_INFORMATION {
  DWORD AceCount = 0;
  DWORD AclBytesInUse = 0;
  DWORD AclBytesFree = 0;
};

// An empty list of `length` bytes (at least 8, a multiple of 4, at most 65535).
bool InitializeAcl(ACL* acl, DWORD length, DWORD revision);
// Whether the header and every entry lie within AclSize and are well formed.
bool IsValidAcl(const ACL* acl);
bool GetAclInformation(const ACL* acl, ACL_SIZE_INFORMATION* information);
// The entry at `index` (from 0), pointing into the list.
bool GetAce(ACL* acl, DWORD index, void** ace);
// Inserts the entries of `aceList` (`length` bytes) before entry `startIndex`
// (MAXDWORD or any index past the end: at the end). ERROR_INSUFFICIENT_BUFFER
// when the list's free space is too small.
bool AddAce(ACL* acl, DWORD revision, DWORD startIndex, const void* aceList, DWORD length);
bool DeleteAce(ACL* acl, DWORD index);
// Appends an allow or deny entry for a SID.
bool AddAccessAllowedAceEx(ACL* acl, DWORD revision, DWORD flags, DWORD mask, const void* sid);
bool AddAccessDeniedAceEx(ACL* acl, DWORD revision, DWORD flags, DWORD mask, const void* sid);
// The SID of an allow, deny or audit entry.
void* AceSid(void* ace);

// One entry in plain form, for building and reading whole lists.
struct AceEntry {
  BYTE type = ACCESS_ALLOWED_ACE_TYPE;
  BYTE flags = 0;
  DWORD mask = 0;
  SidBytes sid;  // empty for entry types without a SID
  friend bool operator==(const AceEntry&, const AceEntry&) = default;
};
// A list of exactly these entries, without free space.
AclBytes BuildAcl(const std::vector<AceEntry>& entries);
// The entries of a valid list.
std::vector<AceEntry> ReadAcl(const ACL* acl);

// --- Explicit entries, as the access-control API reports them ---
enum ACCESS_MODE {
  NOT_USED_ACCESS = 0,
  GRANT_ACCESS = 1,
  SET_ACCESS = 2,
  DENY_ACCESS = 3,
  REVOKE_ACCESS = 4,
  SET_AUDIT_SUCCESS = 5,
  SET_AUDIT_FAILURE = 6,
};
enum TRUSTEE_FORM { TRUSTEE_IS_SID = 0, TRUSTEE_IS_NAME = 1 };
struct TRUSTEE {
  TRUSTEE_FORM TrusteeForm = TRUSTEE_IS_SID;
  SidBytes Sid;     // with TRUSTEE_IS_SID
  WideString Name;  // with TRUSTEE_IS_NAME
};
struct EXPLICIT_ACCESS {
  DWORD grfAccessPermissions = 0;
  ACCESS_MODE grfAccessMode = NOT_USED_ACCESS;
  DWORD grfInheritance = 0;  // the entry's inheritance flags; INHERITED_ACE marks inherited ones
  TRUSTEE Trustee;
};
// Every allow, deny and audit entry of the list in order, with its SID as the
// trustee. Returns the error code (ERROR_INVALID_ACL for a damaged list).
DWORD GetExplicitEntriesFromAcl(const ACL* acl, std::vector<EXPLICIT_ACCESS>& entries);

// --- Self-relative security descriptors ---
// A descriptor holding the given parts (each may be null); SE_SELF_RELATIVE
// and the PRESENT bits of the given lists are added to `control`.
SecurityDescriptorBytes BuildSelfRelativeSecurityDescriptor(WORD control, const void* owner,
                                                            const void* group, const ACL* sacl,
                                                            const ACL* dacl);
// Whether `length` bytes hold a self-relative descriptor whose parts are all
// valid and inside it.
bool IsValidSelfRelativeSecurityDescriptor(const void* descriptor, DWORD length);
DWORD GetSecurityDescriptorLength(const void* descriptor);
bool GetSecurityDescriptorControl(const void* descriptor, WORD* control, DWORD* revision);
// The parts point into the descriptor; null when absent.
bool GetSecurityDescriptorOwner(void* descriptor, void** owner, bool* defaulted);
bool GetSecurityDescriptorGroup(void* descriptor, void** group, bool* defaulted);
bool GetSecurityDescriptorDacl(void* descriptor, bool* present, ACL** dacl, bool* defaulted);
bool GetSecurityDescriptorSacl(void* descriptor, bool* present, ACL** sacl, bool* defaulted);

}  // namespace platform::win
