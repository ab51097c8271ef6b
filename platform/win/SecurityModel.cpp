// SIDs, ACLs, ACEs and self-relative security descriptors in bytes.
#include "platform/win/SecurityModel.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "platform/win/Errors.h"

namespace platform::win {
namespace {

// Load and Store copy fields in the machine's own byte order, which matches the stored layouts on
// little-endian targets alone.
static_assert(std::endian::native == std::endian::little, "the byte layouts are little-endian");

constexpr DWORD kAclHeaderSize = 8;
constexpr DWORD kAceHeaderSize = 4;
constexpr DWORD kSidAceSidOffset = 8;  // header and access mask
constexpr DWORD kDescriptorHeaderSize = 20;
constexpr DWORD kMaxAclSize = 65535;

const BYTE* Bytes(const void* p) {
  return static_cast<const BYTE*>(p);
}
BYTE* Bytes(void* p) {
  return static_cast<BYTE*>(p);
}

// Goes through memcpy because fields sit at byte offsets in raw buffers, where a cast pointer
// could be misaligned or break the aliasing rules.
template <typename T>
T Load(const void* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

template <typename T>
void Store(void* p, T value) {
  std::memcpy(p, &value, sizeof value);
}

// Decides the layout used throughout: these types carry an access mask at byte 4 and a SID at byte
// 8; other types are treated as a header with an opaque body.
bool HasSid(BYTE aceType) {
  return aceType == ACCESS_ALLOWED_ACE_TYPE || aceType == ACCESS_DENIED_ACE_TYPE ||
         aceType == SYSTEM_AUDIT_ACE_TYPE;
}

WORD AclSizeOf(const ACL* acl) {
  return Load<WORD>(Bytes(acl) + 2);
}
WORD AceCountOf(const ACL* acl) {
  return Load<WORD>(Bytes(acl) + 4);
}
void SetAceCount(ACL* acl, WORD count) {
  Store<WORD>(Bytes(acl) + 4, count);
}
WORD AceSizeAt(const BYTE* ace) {
  return Load<WORD>(ace + 2);
}

// Whether the ACE at `ace` with `room` bytes left in its list is well formed.
bool IsValidAceAt(const BYTE* ace, DWORD room) {
  // The order follows what may be read: the header must fit before its size field is loaded.
  // Refusing sizes below 4 also makes the loops that step by entry size move forward.
  if (room < kAceHeaderSize) return false;
  const DWORD size = AceSizeAt(ace);
  if (size < kAceHeaderSize || size % 4 != 0 || size > room) return false;
  if (!HasSid(ace[0])) return true;
  // The shortest SID is 8 bytes, so from 16 bytes on its count can be read; the last test then
  // checks its full length. One sub-authority needs 8 + 12 = 20.
  if (size < kSidAceSidOffset + 8) return false;
  const BYTE* sid = ace + kSidAceSidOffset;
  return IsValidSid(sid) && kSidAceSidOffset + GetLengthSid(sid) <= size;
}

// Bytes used by the entries of a valid list, and the offset of entry `index`.
DWORD OffsetOfAce(const ACL* acl, DWORD index) {
  // Entries vary in size, so the ones before `index` are walked. Passing the entry count gives the
  // end of the last one, header included: entries of 20 and 24 bytes end at 52.
  DWORD offset = kAclHeaderSize;
  for (DWORD i = 0; i < index; ++i) offset += AceSizeAt(Bytes(acl) + offset);
  return offset;
}

// Number of well-formed entries in `length` bytes, or -1.
long CountAces(const BYTE* list, DWORD length) {
  long count = 0;
  for (DWORD offset = 0; offset < length; ++count) {
    if (!IsValidAceAt(list + offset, length - offset)) return -1;
    offset += AceSizeAt(list + offset);
  }
  return count;
}

bool AddSidAce(ACL* acl, BYTE type, DWORD flags, DWORD mask, const void* sid) {
  // Gives a bad SID its own error. Without this test its length would be 0, the entry 8 bytes
  // long, and AddAce would report ERROR_INVALID_PARAMETER.
  if (!IsValidSid(sid)) return FailWith(ERROR_INVALID_SID);
  // Borrows BuildAcl for the entry layout and passes on the bytes after the list header. For
  // S-1-1-0 the SID takes 12 bytes, the entry 20 and the temporary list 28.
  const AclBytes ace = BuildAcl(
      {AceEntry{type, BYTE(flags), mask, SidBytes(Bytes(sid), Bytes(sid) + GetLengthSid(sid))}});
  return AddAce(acl, ACL_REVISION, MAXDWORD, ace.data() + kAclHeaderSize,
                DWORD(ace.size() - kAclHeaderSize));
}

bool IsSelfRelative(const void* descriptor) {
  return descriptor && Bytes(descriptor)[0] == SECURITY_DESCRIPTOR_REVISION &&
         (Load<WORD>(Bytes(descriptor) + 2) & SE_SELF_RELATIVE);
}

// The part at the offset stored at `offsetField` of the header, or null.
void* PartAt(void* descriptor, DWORD offsetField) {
  // Offsets count from the start of the descriptor. Zero would be the header itself, so it can
  // stand for an absent part.
  const DWORD offset = Load<DWORD>(Bytes(descriptor) + offsetField);
  return offset ? Bytes(descriptor) + offset : nullptr;
}

enum : DWORD { kOwnerField = 4, kGroupField = 8, kSaclField = 12, kDaclField = 16 };

bool GetPart(void* descriptor, DWORD field, void** part) {
  if (!IsSelfRelative(descriptor)) return FailWith(ERROR_INVALID_SECURITY_DESCR);
  *part = PartAt(descriptor, field);
  return true;
}

// The present bit decides, not the offset: with the bit clear the list is null whatever the field
// holds. A set bit with offset 0 gives a present but null list, which differs from an empty one:
// in Windows a null DACL grants everyone access, an empty DACL grants none.
bool GetList(void* descriptor, DWORD field, WORD presentBit, WORD defaultedBit, bool* present,
             ACL** list, bool* defaulted) {
  if (!IsSelfRelative(descriptor)) return FailWith(ERROR_INVALID_SECURITY_DESCR);
  const WORD control = Load<WORD>(Bytes(descriptor) + 2);
  *present = (control & presentBit) != 0;
  *list = *present ? static_cast<ACL*>(PartAt(descriptor, field)) : nullptr;
  if (defaulted) *defaulted = (control & defaultedBit) != 0;
  return true;
}

DWORD PartLength(const void* part, bool isSid) {
  if (!part) return 0;
  return isSid ? GetLengthSid(part) : AclSizeOf(static_cast<const ACL*>(part));
}

}  // namespace

// Reads two bytes and no more, so the caller must make sure that the whole length they imply lies
// in the buffer, as IsValidAceAt does.
bool IsValidSid(const void* sid) {
  return sid && Bytes(sid)[0] == SID_REVISION && Bytes(sid)[1] <= SID_MAX_SUB_AUTHORITIES;
}

DWORD GetLengthSid(const void* sid) {
  return IsValidSid(sid) ? 8 + 4 * DWORD(Bytes(sid)[1]) : 0;
}

// False means different or invalid; the last error is set here just for an invalid SID.
bool EqualSid(const void* a, const void* b) {
  if (!IsValidSid(a) || !IsValidSid(b)) return FailWith(ERROR_INVALID_SID);
  const DWORD length = GetLengthSid(a);
  return length == GetLengthSid(b) && std::memcmp(a, b, length) == 0;
}

bool CopySid(DWORD length, void* destination, const void* source) {
  if (!IsValidSid(source)) return FailWith(ERROR_INVALID_SID);
  if (length < GetLengthSid(source)) return FailWith(ERROR_INSUFFICIENT_BUFFER);
  std::memmove(destination, source, GetLengthSid(source));
  return true;
}

UInt64 GetSidIdentifierAuthority(const void* sid) {
  UInt64 authority = 0;
  // The authority is stored high byte first, unlike the little-endian sub-authorities, so it is
  // shifted in bytewise: 0 0 0 0 0 22 reads as 22.
  for (int i = 2; i < 8; ++i) authority = (authority << 8) | Bytes(sid)[i];
  return authority;
}

BYTE GetSidSubAuthorityCount(const void* sid) {
  return Bytes(sid)[1];
}

DWORD GetSidSubAuthority(const void* sid, DWORD index) {
  return Load<DWORD>(Bytes(sid) + 8 + 4 * index);
}

SidBytes MakeSid(UInt64 authority, std::initializer_list<DWORD> subAuthorities) {
  SidBytes sid(8 + 4 * subAuthorities.size());
  sid[0] = SID_REVISION;
  sid[1] = BYTE(subAuthorities.size());
  for (int i = 7; i >= 2; --i, authority >>= 8) sid[size_t(i)] = BYTE(authority & 0xFF);
  std::size_t offset = 8;
  for (const DWORD sub : subAuthorities) {
    Store(sid.data() + offset, sub);
    offset += 4;
  }
  return sid;
}

bool ConvertSidToStringSidA(const void* sid, std::string& text) {
  if (!IsValidSid(sid)) return FailWith(ERROR_INVALID_SID);
  const UInt64 authority = GetSidIdentifierAuthority(sid);
  char number[24];
  // From 2^32 on the authority is written as 12 hex digits, two per stored byte, and below that in
  // decimal. ConvertStringSidToSidA accepts both forms.
  std::snprintf(number, sizeof number, authority >> 32 ? "0x%012llX" : "%llu",
                static_cast<unsigned long long>(authority));
  text = "S-1-";
  text += number;
  for (DWORD i = 0; i < GetSidSubAuthorityCount(sid); ++i) {
    text += '-';
    text += std::to_string(GetSidSubAuthority(sid, i));
  }
  return true;
}

bool ConvertStringSidToSidA(std::string_view text, SidBytes& sid) {
  if (text.size() < 4 || (text[0] != 'S' && text[0] != 's') || text.substr(1, 3) != "-1-") {
    return FailWith(ERROR_INVALID_SID);
  }
  std::vector<UInt64> numbers;
  std::string_view rest = text.substr(4);
  for (;;) {
    const auto dash = rest.find('-');
    const std::string_view part = rest.substr(0, dash);
    // Hex is accepted for the authority alone; an `x` in a sub-authority fails as a bad digit.
    const bool hex =
        numbers.empty() && part.size() > 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X');
    const std::string_view digits = hex ? part.substr(2) : part;
    // The limit keeps `value` from overflowing: 12 hex digits stay below 2^48, 12 decimal ones
    // below 10^12. Refusing an empty part rejects doubled and trailing dashes.
    if (digits.empty() || digits.size() > 12) return FailWith(ERROR_INVALID_SID);
    UInt64 value = 0;
    for (const char c : digits) {
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : !hex                 ? -1
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return FailWith(ERROR_INVALID_SID);
      value = value * (hex ? 16 : 10) + UInt64(digit);
    }
    numbers.push_back(value);
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  if (numbers.size() > 1 + SID_MAX_SUB_AUTHORITIES || numbers[0] >= (UInt64(1) << 48)) {
    return FailWith(ERROR_INVALID_SID);
  }
  // MakeSid sees no sub-authorities here, so the count is patched in afterwards. If a later number
  // exceeds 32 bits, `sid` is left unfinished and callers must not use it.
  sid = MakeSid(numbers[0], {});
  sid[1] = BYTE(numbers.size() - 1);
  for (std::size_t i = 1; i < numbers.size(); ++i) {
    if (numbers[i] > 0xFFFFFFFFull) return FailWith(ERROR_INVALID_SID);
    sid.resize(sid.size() + 4);
    Store(sid.data() + sid.size() - 4, DWORD(numbers[i]));
  }
  return true;
}

bool InitializeAcl(ACL* acl, DWORD length, DWORD revision) {
  if (length < kAclHeaderSize || length > kMaxAclSize || length % 4 != 0 ||
      (revision != ACL_REVISION && revision != ACL_REVISION_DS)) {
    return FailWith(ERROR_INVALID_PARAMETER);
  }
  // Clearing the header sets the entry count to 0; the bytes after it keep their old content as
  // free space.
  std::memset(acl, 0, kAclHeaderSize);
  Bytes(acl)[0] = BYTE(revision);
  Store<WORD>(Bytes(acl) + 2, WORD(length));
  return true;
}

bool IsValidAcl(const ACL* acl) {
  if (!acl || (Bytes(acl)[0] != ACL_REVISION && Bytes(acl)[0] != ACL_REVISION_DS)) return false;
  const DWORD size = AclSizeOf(acl);
  if (size < kAclHeaderSize) return false;
  DWORD offset = kAclHeaderSize;
  // A valid entry fits the remaining room, so `offset` cannot pass `size` and the subtraction
  // cannot wrap. Bytes after the last counted entry are not examined.
  for (DWORD i = 0; i < AceCountOf(acl); ++i) {
    if (!IsValidAceAt(Bytes(acl) + offset, size - offset)) return false;
    offset += AceSizeAt(Bytes(acl) + offset);
  }
  return true;
}

bool GetAclInformation(const ACL* acl, ACL_SIZE_INFORMATION* information) {
  if (!IsValidAcl(acl)) return FailWith(ERROR_INVALID_ACL);
  information->AceCount = AceCountOf(acl);
  information->AclBytesInUse = OffsetOfAce(acl, AceCountOf(acl));
  information->AclBytesFree = AclSizeOf(acl) - information->AclBytesInUse;
  return true;
}

// The list is validated first because OffsetOfAce trusts the stored sizes. The returned pointer
// goes stale once AddAce or DeleteAce moves entries.
bool GetAce(ACL* acl, DWORD index, void** ace) {
  if (!IsValidAcl(acl)) return FailWith(ERROR_INVALID_ACL);
  if (index >= AceCountOf(acl)) return FailWith(ERROR_INVALID_PARAMETER);
  *ace = Bytes(acl) + OffsetOfAce(acl, index);
  return true;
}

// The revision argument is ignored; the list keeps its own. The checks come before the first
// write, so a refused call leaves the list unchanged. `aceList` must not overlap the bytes
// written, as it is copied after the tail has moved.
bool AddAce(ACL* acl, DWORD, DWORD startIndex, const void* aceList, DWORD length) {
  if (!IsValidAcl(acl)) return FailWith(ERROR_INVALID_ACL);
  const long added = CountAces(Bytes(aceList), length);
  if (added < 0) return FailWith(ERROR_INVALID_PARAMETER);
  const DWORD count = AceCountOf(acl);
  const DWORD inUse = OffsetOfAce(acl, count);
  if (inUse + length > AclSizeOf(acl) || count + DWORD(added) > 0xFFFF) {
    return FailWith(ERROR_INSUFFICIENT_BUFFER);
  }
  // Clamping turns MAXDWORD into an append, with 0 bytes to move. For an insert the tail must
  // shift up first, or the new entries would overwrite it.
  const DWORD at = OffsetOfAce(acl, std::min(startIndex, count));
  std::memmove(Bytes(acl) + at + length, Bytes(acl) + at, inUse - at);
  std::memcpy(Bytes(acl) + at, aceList, length);
  SetAceCount(acl, WORD(count + DWORD(added)));
  return true;
}

bool DeleteAce(ACL* acl, DWORD index) {
  void* ace = nullptr;
  if (!GetAce(acl, index, &ace)) return false;
  const DWORD at = DWORD(Bytes(ace) - Bytes(acl));
  const DWORD size = AceSizeAt(Bytes(ace));
  const DWORD inUse = OffsetOfAce(acl, AceCountOf(acl));
  // Closes the gap, then zeroes the freed end. Deleting the first of two entries of 20 and 24
  // bytes moves 24 bytes from offset 28 to 8 and clears 32 to 51; AclSize stays the same.
  std::memmove(Bytes(acl) + at, Bytes(acl) + at + size, inUse - at - size);
  std::memset(Bytes(acl) + inUse - size, 0, size);
  SetAceCount(acl, WORD(AceCountOf(acl) - 1));
  return true;
}

bool AddAccessAllowedAceEx(ACL* acl, DWORD, DWORD flags, DWORD mask, const void* sid) {
  return AddSidAce(acl, ACCESS_ALLOWED_ACE_TYPE, flags, mask, sid);
}

bool AddAccessDeniedAceEx(ACL* acl, DWORD, DWORD flags, DWORD mask, const void* sid) {
  return AddSidAce(acl, ACCESS_DENIED_ACE_TYPE, flags, mask, sid);
}

void* AceSid(void* ace) {
  return Bytes(ace) + kSidAceSidOffset;
}

AclBytes BuildAcl(const std::vector<AceEntry>& entries) {
  AclBytes acl(kAclHeaderSize);
  for (const auto& entry : entries) {
    const std::size_t start = acl.size();
    // IsValidAceAt wants sizes in multiples of 4, so the SID's length is rounded up and resize
    // fills the padding with zeros. A 12-byte SID gives 8 + 12 = 20.
    const std::size_t size =
        (HasSid(entry.type) ? kSidAceSidOffset : kAceHeaderSize) + (entry.sid.size() + 3) / 4 * 4;
    acl.resize(start + size);
    acl[start] = entry.type;
    acl[start + 1] = entry.flags;
    Store<WORD>(acl.data() + start + 2, WORD(size));
    if (!HasSid(entry.type)) continue;
    Store<DWORD>(acl.data() + start + 4, entry.mask);
    std::memcpy(acl.data() + start + kSidAceSidOffset, entry.sid.data(), entry.sid.size());
  }
  acl[0] = ACL_REVISION;
  Store<WORD>(acl.data() + 2, WORD(acl.size()));
  Store<WORD>(acl.data() + 4, WORD(entries.size()));
  return acl;
}

// Checks nothing, so callers must validate first. For types without a SID it keeps just type and
// flags; passing the result to BuildAcl loses their bodies.
std::vector<AceEntry> ReadAcl(const ACL* acl) {
  std::vector<AceEntry> entries;
  DWORD offset = kAclHeaderSize;
  for (DWORD i = 0; i < AceCountOf(acl); ++i) {
    const BYTE* ace = Bytes(acl) + offset;
    AceEntry entry{ace[0], ace[1], 0, {}};
    if (HasSid(entry.type)) {
      entry.mask = Load<DWORD>(ace + 4);
      const BYTE* sid = ace + kSidAceSidOffset;
      entry.sid.assign(sid, sid + GetLengthSid(sid));
    }
    entries.push_back(std::move(entry));
    offset += AceSizeAt(ace);
  }
  return entries;
}

DWORD GetExplicitEntriesFromAcl(const ACL* acl, std::vector<EXPLICIT_ACCESS>& entries) {
  // Cleared before the check, so a damaged list leaves no old entries behind.
  entries.clear();
  if (!IsValidAcl(acl)) return ERROR_INVALID_ACL;
  for (auto& ace : ReadAcl(acl)) {
    if (!HasSid(ace.type)) continue;
    EXPLICIT_ACCESS entry;
    entry.grfAccessPermissions = ace.mask;
    entry.grfAccessMode = ace.type == ACCESS_ALLOWED_ACE_TYPE    ? GRANT_ACCESS
                          : ace.type == ACCESS_DENIED_ACE_TYPE   ? DENY_ACCESS
                          : (ace.flags & FAILED_ACCESS_ACE_FLAG) ? SET_AUDIT_FAILURE
                                                                 : SET_AUDIT_SUCCESS;
    entry.grfInheritance = ace.flags & VALID_INHERIT_FLAGS;
    entry.Trustee.Sid = std::move(ace.sid);
    entries.push_back(std::move(entry));
  }
  return ERROR_SUCCESS;
}

SecurityDescriptorBytes BuildSelfRelativeSecurityDescriptor(WORD control, const void* owner,
                                                            const void* group, const ACL* sacl,
                                                            const ACL* dacl) {
  // Bits already in `control` are kept, so passing SE_DACL_PRESENT with a null `dacl` yields a
  // present but null DACL.
  control |= SE_SELF_RELATIVE;
  if (dacl) control |= SE_DACL_PRESENT;
  if (sacl) control |= SE_SACL_PRESENT;
  SecurityDescriptorBytes descriptor(kDescriptorHeaderSize);
  descriptor[0] = SECURITY_DESCRIPTOR_REVISION;
  Store<WORD>(descriptor.data() + 2, control);
  // The offset is taken before the buffer grows, and data() is read again after resize, which may
  // move the bytes. A null part leaves its field 0.
  const auto append = [&descriptor](DWORD field, const void* part, bool isSid) {
    if (!part) return;
    const DWORD offset = DWORD(descriptor.size());
    const DWORD length = PartLength(part, isSid);
    descriptor.resize(offset + length);
    std::memcpy(descriptor.data() + offset, part, length);
    Store<DWORD>(descriptor.data() + field, offset);
  };
  // Parts are packed in this order without gaps. With no SACL, a 28-byte DACL and 16-byte SIDs,
  // the DACL lands at 20, the owner at 48 and the group at 64, 80 bytes in all.
  append(kSaclField, sacl, false);
  append(kDaclField, dacl, false);
  append(kOwnerField, owner, true);
  append(kGroupField, group, true);
  return descriptor;
}

bool IsValidSelfRelativeSecurityDescriptor(const void* descriptor, DWORD length) {
  if (length < kDescriptorHeaderSize || !IsSelfRelative(descriptor)) return false;
  const auto fits = [&](DWORD field, bool isSid) {
    const DWORD offset = Load<DWORD>(Bytes(descriptor) + field);
    if (offset == 0) return true;
    // The part's fixed header must lie inside the buffer before its own length can be read from
    // it.
    if (offset < kDescriptorHeaderSize || offset + (isSid ? 8 : kAclHeaderSize) > length) {
      return false;
    }
    const BYTE* part = Bytes(descriptor) + offset;
    if (isSid) return IsValidSid(part) && offset + GetLengthSid(part) <= length;
    const auto* acl = reinterpret_cast<const ACL*>(part);
    // The size is compared first because IsValidAcl relies on AclSize when it walks the entries.
    return offset + AclSizeOf(acl) <= length && IsValidAcl(acl);
  };
  return fits(kOwnerField, true) && fits(kGroupField, true) && fits(kSaclField, false) &&
         fits(kDaclField, false);
}

DWORD GetSecurityDescriptorLength(const void* descriptor) {
  if (!IsSelfRelative(descriptor)) return 0;
  // Takes the furthest end, not a sum, so parts may lie in any order or have gaps. Their lengths
  // come from the descriptor itself, which must therefore be valid already.
  DWORD end = kDescriptorHeaderSize;
  const auto extend = [&](DWORD field, bool isSid) {
    const DWORD offset = Load<DWORD>(Bytes(descriptor) + field);
    if (offset) end = std::max(end, offset + PartLength(Bytes(descriptor) + offset, isSid));
  };
  extend(kOwnerField, true);
  extend(kGroupField, true);
  extend(kSaclField, false);
  extend(kDaclField, false);
  return end;
}

bool GetSecurityDescriptorControl(const void* descriptor, WORD* control, DWORD* revision) {
  if (!IsSelfRelative(descriptor)) return FailWith(ERROR_INVALID_SECURITY_DESCR);
  *control = Load<WORD>(Bytes(descriptor) + 2);
  *revision = Bytes(descriptor)[0];
  return true;
}

bool GetSecurityDescriptorOwner(void* descriptor, void** owner, bool* defaulted) {
  if (!GetPart(descriptor, kOwnerField, owner)) return false;
  if (defaulted) *defaulted = (Load<WORD>(Bytes(descriptor) + 2) & SE_OWNER_DEFAULTED) != 0;
  return true;
}

bool GetSecurityDescriptorGroup(void* descriptor, void** group, bool* defaulted) {
  if (!GetPart(descriptor, kGroupField, group)) return false;
  if (defaulted) *defaulted = (Load<WORD>(Bytes(descriptor) + 2) & SE_GROUP_DEFAULTED) != 0;
  return true;
}

// On failure no output is written. `defaulted` may be null, but `present` and `dacl` may not.
bool GetSecurityDescriptorDacl(void* descriptor, bool* present, ACL** dacl, bool* defaulted) {
  return GetList(descriptor, kDaclField, SE_DACL_PRESENT, SE_DACL_DEFAULTED, present, dacl,
                 defaulted);
}

bool GetSecurityDescriptorSacl(void* descriptor, bool* present, ACL** sacl, bool* defaulted) {
  return GetList(descriptor, kSaclField, SE_SACL_PRESENT, SE_SACL_DEFAULTED, present, sacl,
                 defaulted);
}

}  // namespace platform::win
