// File security records: read, write, compare, translate, inherit, list.
#include "base/FileSecurity.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/HexTexts.h"
#include "base/ProgramSwitches.h"
#include "base/SystemUtils.h"
#include "base/ThreadRunLog.h"
#include "platform/win/Accounts.h"
#include "platform/win/Errors.h"
#include "platform/win/HostPath.h"
#include "platform/win/Locale.h"
#include "platform/win/NamedSecurity.h"
#include "platform/win/SideFolders.h"
#include "platform/win/Text.h"

namespace base {

std::atomic<bool> FileSecurityAvailable{true};

namespace win = platform::win;
using win::BYTE;
using win::SidBytes;

namespace {

constexpr DWORD kAllParts = win::OWNER_SECURITY_INFORMATION | win::GROUP_SECURITY_INFORMATION |
                            win::DACL_SECURITY_INFORMATION | win::SACL_SECURITY_INFORMATION;
// The fallback set for reading. Access to the SACL needs a special privilege on Windows, so a
// request that includes it can fail where owner, group and DACL are still readable.
constexpr DWORD kPartsWithoutSacl = kAllParts & ~DWORD(win::SACL_SECURITY_INFORMATION);
// Upper limit for the list sizes that the duplicate removal and the inheritance rework accept;
// larger lists are left alone there.
constexpr DWORD kMaxReworkedEntries = 1000;
// Spare bytes added when a DACL is moved to a larger buffer, so that further inserted entries find
// room without another move.
constexpr DWORD kAclGrowth = 1000;
// The size field in an ACL header has 16 bits, so a longer list cannot be described.
constexpr DWORD kMaxAclSize = 65535;

// --- Texts -------------------------------------------------------------------------

WideString W(std::string_view text) {
  return win::AnsiToWide(text);
}
WideString Number(long long value) {
  return W(std::to_string(value));
}
WideString Hex8(DWORD value) {
  return W(DWordToHex(value));
}
WideString TrueFalse(bool value) {
  return value ? u"TRUE" : u"FALSE";
}
WideString MessageOf(DWORD code) {
  return W(SystemErrorTextForCodeA("", "", true, code));
}

void Log(const WideString& line) {
  RunLogLineW(line);
}
void LogDetail(const WideString& line) {
  if (LogSecurityDetails) Log(line);
}

// --- Entries -------------------------------------------------------------------------

const BYTE* Bytes(const void* p) {
  return static_cast<const BYTE*>(p);
}
// These accessors read the common entry layout directly: type in byte 0, flags in byte 1, total
// size in bytes 2 and 3, access mask from byte 4. They check nothing, so the pointer must lead to
// a real entry.
BYTE AceType(const void* ace) {
  return Bytes(ace)[0];
}
BYTE AceFlags(const void* ace) {
  return Bytes(ace)[1];
}
void SetAceFlags(void* ace, BYTE flags) {
  static_cast<BYTE*>(ace)[1] = flags;
}
WORD AceSize(const void* ace) {
  WORD size;
  // Copied bytewise because the entry is reached through an untyped pointer; this avoids alignment
  // and aliasing trouble.
  std::memcpy(&size, Bytes(ace) + 2, sizeof size);
  return size;
}
DWORD AceMask(const void* ace) {
  DWORD mask;
  std::memcpy(&mask, Bytes(ace) + 4, sizeof mask);
  return mask;
}
// In these two types the SID follows directly after the mask. Other types may carry further fields
// there, so callers test this before they use SidOf.
bool IsAllowOrDeny(const void* ace) {
  return AceType(ace) == win::ACCESS_ALLOWED_ACE_TYPE ||
         AceType(ace) == win::ACCESS_DENIED_ACE_TYPE;
}
void* SidOf(void* ace) {
  return win::AceSid(ace);
}
const void* SidOf(const void* ace) {
  return win::AceSid(const_cast<void*>(ace));
}

// The number of entries, or nothing when the list cannot be read.
std::optional<DWORD> EntryCount(const ACL* acl) {
  win::ACL_SIZE_INFORMATION information;
  if (!acl || !win::GetAclInformation(acl, &information)) return std::nullopt;
  return information.AceCount;
}

// Gives null when the index is out of range or the list cannot be read. The pointer leads into the
// list itself, so deleting or inserting entries makes it stale.
void* EntryAt(ACL* acl, DWORD index) {
  void* ace = nullptr;
  return win::GetAce(acl, index, &ace) ? ace : nullptr;
}
const void* EntryAt(const ACL* acl, DWORD index) {
  return EntryAt(const_cast<ACL*>(acl), index);
}

// --- Accounts ------------------------------------------------------------------------

// The computer whose names the entry texts of a listing use.
thread_local WideString tListingComputer;

struct Account {
  WideString name;
  WideString domain;
  win::SID_NAME_USE use = win::SidTypeUnknown;
};

// A null or malformed SID is turned away before the lookup. An empty result therefore means either
// a bad SID or an account that the given computer cannot name.
std::optional<Account> AccountOf(const void* sid, const WideString& computer) {
  Account account;
  if (!sid || !win::IsValidSid(sid) ||
      !win::LookupAccountSidW(computer, sid, account.name, account.domain, &account.use)) {
    return std::nullopt;
  }
  return account;
}

// Builds text such as "DOM\anna  (valid=1, length=28)". When the account has no name to show, the
// text starts with a lone backslash, but validity and length still tell a deleted account from a
// damaged SID.
WideString SidText(const void* sid, const WideString& computer) {
  const auto account = AccountOf(sid, computer);
  WideString text = account ? account->domain + u"\\" + account->name : WideString(u"\\");
  const bool valid = sid && win::IsValidSid(sid);
  text += u"  (valid=" + Number(valid ? 1 : 0);
  if (valid) text += u", length=" + Number(win::GetLengthSid(sid));
  return text + u")";
}

// For types other than plain allow and deny, the type number stands in for the account, since the
// position of a SID is not known there.
WideString EntryText(const void* ace) {
  WideString text;
  if (IsAllowOrDeny(ace)) {
    text = (AceType(ace) == win::ACCESS_ALLOWED_ACE_TYPE ? u"ALLOW " : u"DENY ") +
           SidText(SidOf(ace), tListingComputer);
  } else {
    text = u"UNKNOWN ACE TYPE " + Number(AceType(ace));
  }
  return text + u" Access Mask: " + Hex8(AceMask(ace)) + u" ACE Flags: " + Hex8(AceFlags(ace));
}

// The well-known SID is compared first, which needs no lookup. The name check that follows covers
// the English and German names and asks the computer stored by the latest LogAclListing call on
// this thread.
bool IsEveryone(const void* sid) {
  if (win::EqualSid(sid, win::EveryoneSid().data())) return true;
  const auto account = AccountOf(sid, tListingComputer);
  if (!account) return false;
  const WideString upper = win::CharUpperW(account->name);
  return upper == u"EVERYONE" || upper == u"JEDER";
}

// --- Where a path lives --------------------------------------------------------------

std::optional<WideString> UncFormOfMappedDrive(const WideString& path) {
  // Works on a copy because the conversion rewrites its argument; the caller still needs the
  // original path for logging.
  WideString unc = path;
  if (!MappedDriveToUnc(unc, false)) return std::nullopt;
  return unc;
}

bool HasDriveLetter(const WideString& path) {
  return path.size() >= 2 && path[1] == u':';
}

// --- Pointers into the record ----------------------------------------------------------

template <typename T>
T* Rebased(T* pointer, const std::vector<BYTE>& from, std::vector<BYTE>& to) {
  // Moves a pointer from one buffer to the same offset in another: a part 20 bytes into `from` is
  // found 20 bytes into `to`. The result is null for a pointer outside `from`, so a copy cannot
  // end up pointing into someone else's memory. Both buffers must already have the same contents.
  if (!pointer || from.empty()) return nullptr;
  const auto* p = reinterpret_cast<const BYTE*>(pointer);
  if (p < from.data() || p >= from.data() + from.size()) return nullptr;
  return reinterpret_cast<T*>(to.data() + (p - from.data()));
}

// Where a part of `source` lives, found again in `target` (a copy of it).
template <typename T>
T* PartInCopy(T* part, const KZFileSecurityObject& source, KZFileSecurityObject& target,
              const std::vector<BYTE>& ownSource, std::vector<BYTE>& ownTarget) {
  // The part's own buffer is tried first, because a translated SID or a grown DACL lives there and
  // no longer in the descriptor.
  if (T* own = Rebased(part, ownSource, ownTarget)) return own;
  return Rebased(part, source.Descriptor, target.Descriptor);
}

// --- Reading -------------------------------------------------------------------------

void TakeDescriptor(KZFileSecurityObject& security, win::SecurityDescriptorBytes descriptor,
                    DWORD wanted) {
  // The bytes must be in their final place before the calls below, since Owner, Group, Dacl and
  // Sacl become pointers into this buffer. Replacing or resizing Descriptor later leaves those
  // pointers dangling.
  security.Descriptor = std::move(descriptor);
  // Records what was asked for, not what was found: a part can be marked as loaded and still have
  // a null pointer. Holds tests both for that reason.
  security.LoadedInfo = wanted;
  void* sd = security.Descriptor.data();
  win::GetSecurityDescriptorControl(sd, &security.Control, &security.Revision);
  security.Length = win::GetSecurityDescriptorLength(sd);
  bool defaulted = false, present = false;
  win::GetSecurityDescriptorOwner(sd, &security.Owner, &defaulted);
  win::GetSecurityDescriptorGroup(sd, &security.Group, &defaulted);
  win::GetSecurityDescriptorDacl(sd, &present, &security.Dacl, &defaulted);
  win::GetSecurityDescriptorSacl(sd, &present, &security.Sacl, &defaulted);
}

// Entries that grant or deny nothing only confuse comparisons.
void RemoveEmptyEntries(ACL* dacl) {
  const auto count = EntryCount(dacl);
  if (!count) return;
  int removed = 0;
  // Runs from the end, so a deletion shifts just those entries that were already visited.
  for (DWORD i = *count; i-- > 0;) {
    const void* ace = EntryAt(dacl, i);
    if (ace && IsAllowOrDeny(ace) && AceMask(ace) == 0 && win::DeleteAce(dacl, i)) ++removed;
  }
  if (removed > 0) Log(u"Number of invalid entries removed from ACL: " + Number(removed));
}

DWORD GetSecurityOfPath(const WideString& path, DWORD wanted,
                        win::SecurityDescriptorBytes& descriptor) {
  const auto host = win::ToHostPath(path);
  if (!host) return win::GetLastError();
  return win::GetNamedSecurityInfo(host->path, win::SE_FILE_OBJECT, wanted, descriptor);
}

DWORD SetSecurityOfPath(const WideString& path, DWORD parts, const KZFileSecurityObject& s) {
  // Changes use a different path conversion from reads. A path that cannot be converted is
  // reported through the same kind of error code as a failed system call.
  const auto host = win::ToHostPathForChange(path);
  if (!host) return win::GetLastError();
  return win::SetNamedSecurityInfo(host->path, win::SE_FILE_OBJECT, parts, s.Owner, s.Group, s.Dacl,
                                   s.Sacl);
}

// --- Writing -------------------------------------------------------------------------

DWORD WithInheritanceFlags(DWORD parts, WORD control) {
  // The system needs to be told explicitly whether a list is cut off from its parent. A protected
  // DACL in the record keeps that state at the target; otherwise the parent's inheritable entries
  // are merged in when the DACL is written.
  if ((parts & win::DACL_SECURITY_INFORMATION) && (control & win::SE_DACL_PROTECTED)) {
    parts |= win::PROTECTED_DACL_SECURITY_INFORMATION;
  } else {
    parts |= win::UNPROTECTED_DACL_SECURITY_INFORMATION;
  }
  if ((parts & win::SACL_SECURITY_INFORMATION) && (control & win::SE_SACL_PROTECTED)) {
    parts |= win::PROTECTED_SACL_SECURITY_INFORMATION;
  } else {
    parts |= win::UNPROTECTED_SACL_SECURITY_INFORMATION;
  }
  return parts;
}

void LogWriteFailure(const WideString& path, DWORD code) {
  Log(u"ERROR writing security to " + path);
  Log(u"Error Number " + Number(code) + u" Message = " + MessageOf(code));
  if (HasDriveLetter(path)) {
    Log(u"Please try specifying the destination path as a network (UNC) path instead of using a "
        u"drive letter.");
  }
}

void ListWrittenSecurity(const WideString& path) {
  // Reads the item back instead of listing the record in memory, so the log shows what the system
  // stored, including entries that it added through inheritance.
  KZFileSecurityObject written;
  ReadFileSecurity(written, path);
  LogAclListing(written.Dacl, written.Computer, u"Wrote security settings to " + path);
}

// Removes from `list` every entry equal to an entry of `model` except the last.
bool RemoveDuplicatesOf(const ACL* model, ACL* list) {
  const auto modelCount = EntryCount(model);
  const auto listCount = EntryCount(list);
  // Empty lists, unreadable lists and lists above the limit are left untouched, which the caller
  // sees as "nothing removed".
  if (!modelCount || !listCount || *modelCount < 1 || *modelCount > kMaxReworkedEntries ||
      *listCount < 1 || *listCount > kMaxReworkedEntries) {
    return false;
  }
  bool removed = false;
  for (DWORD m = 0; m < *modelCount; ++m) {
    const void* wanted = EntryAt(model, m);
    bool lastKept = false;
    // The count is fetched anew for each model entry because earlier rounds may have shortened the
    // list. Going backwards meets the entry to keep first. With equal entries at 1, 4 and 6,
    // number 6 stays, then 4 and 1 are deleted. Windows puts inherited entries after explicit
    // ones, so an inherited copy outlives its explicit twin.
    for (DWORD i = *EntryCount(list); i-- > 0;) {
      if (!AcesEqual(EntryAt(list, i), wanted)) continue;
      if (!lastKept) {
        lastKept = true;
      } else if (win::DeleteAce(list, i)) {
        removed = true;
      }
    }
  }
  return removed;
}

void RecheckWrittenDacl(const KZFileSecurityObject& security, const WideString& path, DWORD parts) {
  KZFileSecurityObject written;
  // After a write that allows inheritance, the system may have added parent entries that the
  // record also holds as explicit ones. They can only be seen in a fresh read, and a second write
  // is made only if duplicates were really dropped.
  if (!ReadFileSecurity(written, path) || !written.Dacl) return;
  if (RemoveDuplicatesOf(security.Dacl, written.Dacl)) WriteFileSecurity(written, path, parts);
}

// --- Comparing -----------------------------------------------------------------------

bool Holds(const KZFileSecurityObject& s, DWORD part, const void* pointer) {
  return (s.LoadedInfo & part) && pointer;
}

bool SidPartsEqual(const char16_t* title, const KZFileSecurityObject& a, const void* sidA,
                   const KZFileSecurityObject& b, const void* sidB, DWORD part) {
  // A part that either side did not load, or does not have, counts as equal: without both values
  // there is no difference to report.
  const bool equal = !(Holds(a, part, sidA) && Holds(b, part, sidB)) || win::EqualSid(sidA, sidB);
  if (LogSecurityDetails && RunLogOpen()) {
    Log(title + a.Path + u":");
    Log(SidText(sidA, a.Computer) + u" / " + SidText(sidB, b.Computer) + u" = " + TrueFalse(equal));
  }
  return equal;
}

WideString TrusteeText(const win::TRUSTEE& trustee) {
  return trustee.TrusteeForm == win::TRUSTEE_IS_SID ? SidText(trustee.Sid.data(), {})
                                                    : trustee.Name;
}

// Two SIDs are compared directly. In mixed or named forms the texts are compared instead, so a SID
// and a name match only if SidText happens to produce the very same string.
bool TrusteesEqual(const win::TRUSTEE& a, const win::TRUSTEE& b) {
  if (a.TrusteeForm == win::TRUSTEE_IS_SID && b.TrusteeForm == win::TRUSTEE_IS_SID) {
    return win::EqualSid(a.Sid.data(), b.Sid.data());
  }
  return TrusteeText(a) == TrusteeText(b);
}

bool ExplicitEntriesEqual(const win::EXPLICIT_ACCESS& a, const win::EXPLICIT_ACCESS& b,
                          bool compareInheritance) {
  // The bit that tells where an entry came from is left out even when inheritance is compared.
  // Flags 0x13 and 0x03 thus count as equal: both pass on to files and folders, and just the first
  // was itself inherited.
  const DWORD inheritedBit = win::INHERITED_ACE;
  return TrusteesEqual(a.Trustee, b.Trustee) && a.grfAccessPermissions == b.grfAccessPermissions &&
         a.grfAccessMode == b.grfAccessMode &&
         (!compareInheritance ||
          (a.grfInheritance & ~inheritedBit) == (b.grfInheritance & ~inheritedBit));
}

WideString ExplicitEntryText(const win::EXPLICIT_ACCESS& entry) {
  return Number(entry.grfAccessPermissions) + u"/" + Number(entry.grfAccessMode) + u"/" +
         Number(entry.grfInheritance) + u" for " + TrusteeText(entry.Trustee);
}

// The entry comparison of two access lists; true when identical.
bool AclEntriesEqual(const ACL* a, const ACL* b, const WideString& path, bool compareInheritance) {
  // A missing list cannot be judged and counts as equal, whereas a list that exists but cannot be
  // read counts as different further down.
  if (!a || !b) return true;
  std::vector<win::EXPLICIT_ACCESS> entriesA, entriesB;
  const DWORD codeA = win::GetExplicitEntriesFromAcl(a, entriesA);
  if (codeA != win::ERROR_SUCCESS) win::SetLastError(codeA);
  const DWORD codeB = win::GetExplicitEntriesFromAcl(b, entriesB);
  if (codeA != win::ERROR_SUCCESS || codeB != win::ERROR_SUCCESS) return false;
  if (entriesA.size() != entriesB.size()) {
    Log(u"Access Control List Different for " + path + u": " + Number(long(entriesA.size())) +
        u"<>" + Number(long(entriesB.size())) + u" ACL entries.");
    LogAclListing(a, {}, u"ACL A, " + path);
    LogAclListing(b, {}, u"ACL B, " + path);
    return false;
  }
  bool identical = true;
  const std::size_t count = std::min<std::size_t>(entriesA.size(), kMaxReworkedEntries);
  // Entries are compared position by position, so the same entries in another order are reported
  // as different. Order matters to Windows as well, since it evaluates an access list from the
  // top.
  for (std::size_t i = 0; i < count; ++i) {
    if (ExplicitEntriesEqual(entriesA[i], entriesB[i], compareInheritance)) continue;
    if (identical) Log(u"Access Control List Different for " + path + u":");
    identical = false;
    // One difference settles the result. The loop goes on only while a log is open, to list the
    // remaining differing entries.
    if (!RunLogOpen()) break;
    Log(u"Entry " + Number(long(i + 1)) + u" A: " + ExplicitEntryText(entriesA[i]));
    Log(u"        B: " + ExplicitEntryText(entriesB[i]));
  }
  if (!identical) Log(u"");
  return identical;
}

// --- Translating accounts --------------------------------------------------------------

struct SidTranslation {
  // These are references, so the strings must outlive this struct; it is meant for the duration of
  // one translation call.
  const WideString& sourceComputer;
  const WideString& targetComputer;
  const WideString& targetDomain;
};

// The SID of the same account on the target computer, or nothing.
std::optional<SidBytes> TranslatedSid(const void* sid, const SidTranslation& t) {
  // The SID is first resolved without naming a computer, which covers well-known and domain
  // accounts; accounts local to the source machine need the second try there.
  auto account = AccountOf(sid, {});
  if (!account) account = AccountOf(sid, t.sourceComputer);
  if (!account) return std::nullopt;
  // With a target domain the name is qualified, so "anna" becomes "DOM\anna". Without one, the
  // target computer decides which account the bare name means.
  const WideString lookedUp =
      t.targetDomain.empty() ? account->name : t.targetDomain + u"\\" + account->name;
  SidBytes translated;
  WideString domain;
  win::SID_NAME_USE use;
  bool found = win::LookupAccountNameW(t.targetComputer, lookedUp, translated, domain, &use);
  // A user and a group may share a name here; a group never becomes a user.
  if (found && (use == win::SidTypeUser) != (account->use == win::SidTypeUser)) {
    found = false;
    win::SetLastError(win::ERROR_NONE_MAPPED);
  }
  // Saved at once, because the logging calls that follow may overwrite the thread's last error; it
  // is put back before the failure is reported.
  const DWORD error = found ? win::ERROR_SUCCESS : win::GetLastError();
  LogDetail(u"Looking for " + lookedUp + u", OK=" + TrueFalse(found) + u" result code=" +
            Number(win::GetLastError()));
  if (!found) {
    win::SetLastError(error);
    Log(u"Not translated SID " + SidText(sid, t.sourceComputer) + u" for PC " + t.targetComputer +
        u", from domain " + account->domain + u" to domain " + t.targetDomain);
    Log(MessageOf(error));
    return std::nullopt;
  }
  LogDetail(u"Translated SID " + account->name + u" from " + t.sourceComputer + u" to " +
            t.targetComputer + u": " + SidText(sid, t.sourceComputer) + u" to " +
            SidText(translated.data(), t.targetComputer) + u", equal=" +
            TrueFalse(win::EqualSid(sid, translated.data())));
  return translated;
}

// Puts a translated SID in place of the old one when it fits there.
bool ReplaceInPlace(void* sid, const SidBytes& translated) {
  // The room is the length of the old SID, since whatever follows it in the buffer belongs to
  // something else. A 16-byte built-in group fits over a 28-byte domain account, but not the other
  // way round.
  const DWORD room = win::GetLengthSid(sid);
  return translated.size() <= room && win::CopySid(room, sid, translated.data());
}

// Tries the existing place first and falls back to a buffer owned by the record, to which the
// pointer is then redirected. If the account has no counterpart on the target, the old SID stays
// in use.
void TranslateOwnerOrGroup(void*& sid, bool& allocated, SidBytes& own, const SidTranslation& t) {
  if (!sid) return;
  auto translated = TranslatedSid(sid, t);
  if (!translated || ReplaceInPlace(sid, *translated)) return;
  own = std::move(*translated);
  sid = own.data();
  allocated = true;
}

void TranslateDaclEntries(ACL* dacl, const SidTranslation& t) {
  const auto count = EntryCount(dacl);
  for (DWORD i = 0; count && i < *count; ++i) {
    void* ace = EntryAt(dacl, i);
    if (!ace || !IsAllowOrDeny(ace)) continue;
    const auto translated = TranslatedSid(SidOf(ace), t);
    // Unlike an owner or group, an entry has a fixed size inside the list, so a longer SID cannot
    // be moved elsewhere. The old SID then remains in the entry.
    if (translated && !ReplaceInPlace(SidOf(ace), *translated)) {
      Log(u"WARNING: SID translation in ACL not effective due to size mismatch");
    }
  }
}

// --- Inheritance -----------------------------------------------------------------------

// Inserts an entry at the start of the record's DACL, growing the list into a
// buffer of the record's own when it is full.
bool InsertAtStart(KZFileSecurityObject& s, const std::vector<BYTE>& ace) {
  // Expects a raw entry without a list header. A full list is the one failure that is handled by
  // growing; other errors are passed on as false.
  const DWORD length = DWORD(ace.size());
  if (win::AddAce(s.Dacl, win::ACL_REVISION, 0, ace.data(), length)) return true;
  if (win::GetLastError() != win::ERROR_INSUFFICIENT_BUFFER) return false;
  WORD oldSize;
  // Reads the list's total size from bytes 2 and 3 of its header.
  std::memcpy(&oldSize, reinterpret_cast<const BYTE*>(s.Dacl) + 2, sizeof oldSize);
  // Rounds up to a multiple of 4, as access lists require. With 200 bytes in use and a 28-byte
  // entry, 200 + 28 + 1000 + 3 = 1231 becomes 1228.
  const DWORD newSize = (DWORD(oldSize) + length + kAclGrowth + 3) / 4 * 4;
  if (newSize > kMaxAclSize) return false;
  std::vector<BYTE> grown(newSize, 0);
  std::memcpy(grown.data(), s.Dacl, oldSize);
  const WORD size16 = WORD(newSize);
  // The copied header still states the old size; without this the system would not use the new
  // room and the second insertion would fail again.
  std::memcpy(grown.data() + 2, &size16, sizeof size16);
  // The copy above must come first: after an earlier growth, Dacl points into the very OwnDacl
  // buffer that is replaced here.
  s.OwnDacl = std::move(grown);
  s.Dacl = reinterpret_cast<ACL*>(s.OwnDacl.data());
  s.DaclAllocated = true;
  return win::AddAce(s.Dacl, win::ACL_REVISION, 0, ace.data(), length);
}

// Copies account, mask and inheritance flags of an allow entry into a deny entry. The inherited
// bit is dropped because the new entry is set on the item itself.
std::vector<BYTE> DenyEntryLike(const void* allow) {
  win::AceEntry entry{win::ACCESS_DENIED_ACE_TYPE, BYTE(AceFlags(allow) & ~win::INHERITED_ACE),
                      AceMask(allow), SidBytes()};
  const auto* sid = Bytes(SidOf(allow));
  entry.sid.assign(sid, sid + win::GetLengthSid(sid));
  const auto list = win::BuildAcl({entry});
  // Building a complete one-entry list leaves the byte layout to BuildAcl; cutting off the list
  // header yields the bare entry that InsertAtStart expects.
  return std::vector<BYTE>(list.begin() + sizeof(ACL), list.end());
}

// Working state for deciding whether a child's DACL can be expressed as inheritance from its
// parent plus some explicit entries. It owns neither list. The missing entries point into the
// parent's list, so they stay valid while the child's list is edited or moved.
struct Rework {
  ACL* child = nullptr;
  const ACL* parent = nullptr;
  DWORD childCount = 0;
  DWORD parentCount = 0;
  BYTE inheritBit = 0;
  std::vector<bool> marked;               // child entries that the parent gives
  std::vector<const void*> missingAllow;  // parent entries the child lacks
  std::vector<const void*> missingDeny;
  // Counts what needs no further action: matches, parent entries that do not pass on, and canceled
  // pairs. ReworkForInheritance weighs it against the parent's entry count.
  DWORD matched = 0;
  bool parentHasNonInherited = false;
};

bool MarkChildEntriesEqualTo(Rework& r, const void* parentAce) {
  bool any = false;
  for (DWORD c = 0; c < r.childCount; ++c) {
    // A child entry that is already marked is passed over, so it cannot be counted for two parent
    // entries. AcesEqual ignores the flags, hence an explicit child entry also matches what the
    // parent would hand down.
    if (r.marked[c] || !AcesEqual(EntryAt(r.child, c), parentAce)) continue;
    r.marked[c] = true;
    ++r.matched;
    any = true;
    Log(u"Found inherited, can remove: " + EntryText(parentAce));
  }
  return any;
}

void MatchParentEntries(Rework& r) {
  for (DWORD p = 0; p < r.parentCount; ++p) {
    const void* ace = EntryAt(r.parent, p);
    // An entry without the bit for this kind of item has no effect on the child: one that passes
    // on to files alone is irrelevant to a folder. It counts as matched so that it does not stand
    // in the way of inheriting.
    if (!(AceFlags(ace) & r.inheritBit)) {
      ++r.matched;
      r.parentHasNonInherited = true;
      Log(u"Found non-inherited in parent, ignoring: " + EntryText(ace));
      continue;
    }
    if (MarkChildEntriesEqualTo(r, ace)) continue;
    // An allow entry that the child lacks can later be offset by a deny entry. For Everyone that
    // would lock out all accounts, so such an entry enters neither list, and the final count then
    // falls short and inheritance is refused.
    if (AceType(ace) == win::ACCESS_ALLOWED_ACE_TYPE && !IsEveryone(SidOf(ace))) {
      r.missingAllow.push_back(ace);
    } else if (AceType(ace) == win::ACCESS_DENIED_ACE_TYPE) {
      r.missingDeny.push_back(ace);
    }
    Log(u"Found in parent, missing in child: " + EntryText(ace));
  }
}

bool CancelOut(const void* allow, const void* deny) {
  // The inherited bit says nothing about an entry's effect, so it is masked out. Account, mask and
  // the other flags must agree for a pair to cancel.
  const BYTE ignored = win::INHERITED_ACE;
  return (AceFlags(allow) & ~ignored) == (AceFlags(deny) & ~ignored) &&
         AceMask(allow) == AceMask(deny) && win::EqualSid(SidOf(allow), SidOf(deny));
}

void CancelAllowDenyPairs(Rework& r) {
  for (auto allow = r.missingAllow.begin(); allow != r.missingAllow.end();) {
    auto deny = r.missingDeny.begin();
    while (deny != r.missingDeny.end() && !CancelOut(*allow, *deny)) ++deny;
    if (deny == r.missingDeny.end()) {
      ++allow;
      continue;
    }
    Log(u"Deny/Allow canceled out: " + EntryText(*deny));
    // Both entries of the pair belong to the parent's list, so both are settled. With 5 parent
    // entries, 3 matched and one such pair, the count becomes 5 and nothing is left to override.
    r.matched += 2;
    r.missingDeny.erase(deny);
    // Erasing returns the next element, so the loop must not advance here as well; otherwise it
    // would skip one entry.
    allow = r.missingAllow.erase(allow);
  }
}

// The parent entry without inheritance flags that an explicit child entry repeats.
const void* NonInheritedParentEntryLike(const Rework& r, const void* childAce) {
  for (DWORD p = 0; p < r.parentCount; ++p) {
    const void* ace = EntryAt(r.parent, p);
    // Flags of zero, apart from the inherited bit, mean that the parent entry applies to the
    // parent alone and is not handed down.
    if ((AceFlags(ace) & ~win::INHERITED_ACE) == 0 && AcesEqual(ace, childAce)) return ace;
  }
  return nullptr;
}

void DropInheritedEntries(Rework& r, bool& recheck) {
  // Runs backwards so that the indexes in `marked` still fit the shrinking list. Marked entries go
  // because the parent supplies them again; the rest lose their inherited bit and become explicit,
  // so that they are not lost when the system recomputes inheritance.
  for (DWORD c = r.childCount; c-- > 0;) {
    if (r.marked[c]) {
      win::DeleteAce(r.child, c);
      continue;
    }
    void* ace = EntryAt(r.child, c);
    SetAceFlags(ace, BYTE(AceFlags(ace) & ~win::INHERITED_ACE));
    if (recheck || !r.parentHasNonInherited) continue;
    if (const void* repeated = NonInheritedParentEntryLike(r, ace)) {
      recheck = true;
      Log(u"Non-inherited in parent will be double-checked: " + EntryText(repeated));
    }
  }
}

bool OverrideMissingAllowEntries(KZFileSecurityObject& s, const Rework& r) {
  for (const void* allow : r.missingAllow) {
    Log(u"Overriding: " + EntryText(allow));
    // The deny entry goes to the front because Windows evaluates entries in order: it then takes
    // effect before the allow entry that the parent will hand down.
    if (!InsertAtStart(s, DenyEntryLike(allow))) return false;
    // Fetched through s.Dacl, not through the rework state, because the insertion may have moved
    // the list to a new buffer.
    Log(u"   with: " + EntryText(EntryAt(s.Dacl, 0)));
  }
  return true;
}

bool ReworkForInheritance(KZFileSecurityObject& s, const ACL* parent, bool isFolder,
                          int maxAddedDenyEntries, bool& recheck) {
  const auto childCount = EntryCount(s.Dacl);
  const auto parentCount = EntryCount(parent);
  const auto inRange = [](const std::optional<DWORD>& n) {
    return n && *n >= 1 && *n <= kMaxReworkedEntries;
  };
  // A missing or empty list on either side ends the attempt, since there is nothing to match
  // entries against.
  if (!inRange(childCount) || !inRange(parentCount)) return false;
  Rework r;
  r.child = s.Dacl;
  r.parent = parent;
  r.childCount = *childCount;
  r.parentCount = *parentCount;
  r.inheritBit = isFolder ? win::CONTAINER_INHERIT_ACE : win::OBJECT_INHERIT_ACE;
  r.marked.assign(r.childCount, false);
  MatchParentEntries(r);
  if (!r.missingAllow.empty() && !r.missingDeny.empty()) CancelAllowDenyPairs(r);
  // Each parent entry must be settled or be an allow entry that can be overridden. With 5 parent
  // entries, 3 matched and 1 missing allow, the sum is 4: a deny entry, for example, is still open
  // and inheriting would change access. The second condition limits the added deny entries; a
  // negative limit counts as 0. Both are tested before the child's list is changed.
  if (r.matched + r.missingAllow.size() != r.parentCount ||
      r.missingAllow.size() > std::size_t(std::max(maxAddedDenyEntries, 0))) {
    return false;
  }
  DropInheritedEntries(r, recheck);
  return OverrideMissingAllowEntries(s, r);
}

// Needed when an item stops inheriting: its entries must then stand on their own instead of being
// marked as coming from the parent.
void MakeExplicit(ACL* dacl) {
  const auto count = EntryCount(dacl);
  for (DWORD i = 0; count && i < *count; ++i) {
    void* ace = EntryAt(dacl, i);
    SetAceFlags(ace, BYTE(AceFlags(ace) & ~win::INHERITED_ACE));
  }
}

}  // namespace

// --- The record --------------------------------------------------------------------------

KZFileSecurityObject::KZFileSecurityObject(const KZFileSecurityObject& other) {
  *this = other;
}

KZFileSecurityObject& KZFileSecurityObject::operator=(const KZFileSecurityObject& other) {
  if (this == &other) return *this;
  // The buffers are copied first and the pointers rebuilt afterwards. Plain pointer copies would
  // lead into the other record and dangle once that one is freed or reloaded.
  Descriptor = other.Descriptor;
  OwnOwner = other.OwnOwner;
  OwnGroup = other.OwnGroup;
  OwnDacl = other.OwnDacl;
  Owner = PartInCopy(other.Owner, other, *this, other.OwnOwner, OwnOwner);
  Group = PartInCopy(other.Group, other, *this, other.OwnGroup, OwnGroup);
  Dacl = PartInCopy(other.Dacl, other, *this, other.OwnDacl, OwnDacl);
  // The SACL has no buffer of its own, so it can only lie in the descriptor.
  Sacl = Rebased(other.Sacl, other.Descriptor, Descriptor);
  Control = other.Control;
  OwnerAllocated = other.OwnerAllocated;
  GroupAllocated = other.GroupAllocated;
  DaclAllocated = other.DaclAllocated;
  Length = other.Length;
  LastError = other.LastError;
  LoadedInfo = other.LoadedInfo;
  Revision = other.Revision;
  Computer = other.Computer;
  Path = other.Path;
  RecheckAfterWrite = other.RecheckAfterWrite;
  return *this;
}

// Forgets the loaded parts but keeps the buffers, the path, the computer and the last error. Use
// FreeFileSecurity to drop the contents as well.
void ClearFileSecurity(KZFileSecurityObject& security) {
  security.Owner = nullptr;
  security.Group = nullptr;
  security.Dacl = nullptr;
  security.Sacl = nullptr;
  security.OwnerAllocated = false;
  security.GroupAllocated = false;
  security.DaclAllocated = false;
  security.RecheckAfterWrite = false;
  security.Length = 0;
  security.LoadedInfo = 0;
}

void FreeFileSecurity(KZFileSecurityObject& security) {
  security.Descriptor = {};
  security.OwnOwner = {};
  security.OwnGroup = {};
  security.OwnDacl = {};
  ClearFileSecurity(security);
}

bool FileSecurityIsEmpty(const KZFileSecurityObject& security) {
  // Judged by the parts that were requested in a successful read, so a cleared record counts as
  // empty even while its descriptor bytes still exist.
  return security.LoadedInfo == 0;
}

bool ReadSecurityInfo(KZFileSecurityObject& security, const WideString& path, DWORD wanted,
                      bool logErrors) {
  // Pointers and flags are reset before the read, so that a failure cannot leave parts of a
  // previously loaded item behind.
  security.Path = path;
  security.LoadedInfo = 0;
  security.OwnerAllocated = security.GroupAllocated = security.DaclAllocated = false;
  security.Owner = security.Group = nullptr;
  security.Dacl = security.Sacl = nullptr;
  win::SecurityDescriptorBytes descriptor;
  security.LastError = GetSecurityOfPath(path, wanted, descriptor);
  const bool ok = security.LastError == win::ERROR_SUCCESS;
  if (ok) {
    TakeDescriptor(security, std::move(descriptor), wanted);
  } else {
    // An empty descriptor is what WriteFileSecurity recognizes as "nothing loaded", so a failed
    // read cannot be written to another item.
    security.Descriptor.clear();
    if (logErrors) {
      Log(u"Unable to read security information for item " + path);
      Log(u"Error Code = " + Number(security.LastError) + u" Message = " +
          MessageOf(security.LastError));
    }
  }
  security.Computer = GetMachineOfPath(path);
  if (ok && security.Dacl) RemoveEmptyEntries(security.Dacl);
  return ok;
}

bool ReadFileSecurity(KZFileSecurityObject& security, const WideString& path) {
  // The first attempt includes the SACL and stays silent, because failing there is normal without
  // the privilege. The second does without it and logs its errors. LoadedInfo shows afterwards
  // which set succeeded.
  if (ReadSecurityInfo(security, path, kAllParts, false)) return true;
  return ReadSecurityInfo(security, path, kPartsWithoutSacl, true);
}

bool WriteFileSecurity(KZFileSecurityObject& security, const WideString& path, DWORD parts) {
  if (security.Descriptor.empty()) {
    Log(u"ERROR writing security to " + path);
    Log(u"No security descriptor loaded.");
    return false;
  }
  LogAclListing(security.Dacl, security.Computer, u"Trying to write security to " + path);
  // With no part selected there is nothing to write, which counts as success; LastError keeps its
  // earlier value.
  if ((parts & kAllParts) == 0) return true;
  const DWORD flagged = WithInheritanceFlags(parts, security.Control);
  security.LastError = SetSecurityOfPath(path, flagged, security);
  LogDetail(u"Wrote security to " + path + u": " + Number(security.LastError) + u" " +
            MessageOf(security.LastError));
  // A right that is missing when going through a mapped drive letter may be granted by the server
  // when it is addressed directly. If the drive has no network form, the first error stands.
  if (security.LastError == win::ERROR_PRIVILEGE_NOT_HELD && HasDriveLetter(path)) {
    if (const auto unc = UncFormOfMappedDrive(path)) {
      security.LastError = SetSecurityOfPath(*unc, flagged, security);
    }
  }
  if (security.LastError != win::ERROR_SUCCESS) {
    LogWriteFailure(path, security.LastError);
    return false;
  }
  if (LogSecurityDetails && RunLogOpen()) ListWrittenSecurity(path);
  // The flag comes from TryToInherit. The check makes sense only if this call actually wrote the
  // DACL.
  if (security.RecheckAfterWrite && security.Dacl && (parts & win::DACL_SECURITY_INFORMATION)) {
    RecheckWrittenDacl(security, path, parts);
  }
  return true;
}

// Flags are left out on purpose of the comparison: an inherited and an explicit entry with the
// same type, account and mask are equal here. Callers that care about flags must compare them
// separately.
bool AcesEqual(const void* a, const void* b) {
  if (AceType(a) != AceType(b)) return false;
  if (IsAllowOrDeny(a)) return win::EqualSid(SidOf(a), SidOf(b)) && AceMask(a) == AceMask(b);
  // Other types are compared as raw bytes after the 4-byte header, so two 20-byte entries compare
  // 16 bytes. The size test must come before the subtraction, which would wrap around for sizes
  // below 4.
  return AceSize(a) == AceSize(b) && AceSize(a) >= 4 &&
         std::memcmp(Bytes(a) + 4, Bytes(b) + 4, AceSize(a) - 4u) == 0;
}

bool OwnersEqual(const KZFileSecurityObject& a, const KZFileSecurityObject& b) {
  return SidPartsEqual(u"Owner comparison for ", a, a.Owner, b, b.Owner,
                       win::OWNER_SECURITY_INFORMATION);
}

bool GroupsEqual(const KZFileSecurityObject& a, const KZFileSecurityObject& b) {
  return SidPartsEqual(u"Group comparison for ", a, a.Group, b, b.Group,
                       win::GROUP_SECURITY_INFORMATION);
}

bool AclsEqual(const KZFileSecurityObject& a, const KZFileSecurityObject& b,
               bool compareInheritance) {
  bool daclsEqual =
      !(a.Dacl && b.Dacl) || AclEntriesEqual(a.Dacl, b.Dacl, a.Path, compareInheritance);
  // The exclusive-or leaves the bits in which both control words differ: 0x9004 and 0x8004 give
  // 0x1000, the protected bit. This counts as a difference whatever compareInheritance says,
  // because identical entries still behave differently once the parent changes.
  if (daclsEqual && ((a.Control ^ b.Control) & win::SE_DACL_PROTECTED)) {
    daclsEqual = false;
    Log(u"Inheritance different for " + a.Path + u":");
    Log(Hex8(a.Control) + u"<>" + Hex8(b.Control));
  }
  const bool saclsEqual =
      !(a.Sacl && b.Sacl) || AclEntriesEqual(a.Sacl, b.Sacl, a.Path, compareInheritance);
  const bool equal = daclsEqual && saclsEqual;
  if (LogSecurityDetails && RunLogOpen()) {
    Log((equal ? u"ACLs identical for " : u"ACLs different for ") + a.Path);
    LogAclListing(a.Dacl, a.Computer, u"ACL A");
    LogAclListing(b.Dacl, a.Computer, u"ACL B");
  }
  return equal;
}

bool DaclsEqual(const void* descriptorA, const void* descriptorB, const WideString& path,
                bool compareInheritance) {
  // Works on bare descriptors without a record. A missing descriptor, or one from which no DACL
  // can be obtained, counts as equal, in line with AclsEqual.
  if (!descriptorA || !descriptorB) return true;
  ACL* daclA = nullptr;
  ACL* daclB = nullptr;
  bool presentA = false, presentB = false, defaulted = false;
  if (!win::GetSecurityDescriptorDacl(const_cast<void*>(descriptorA), &presentA, &daclA,
                                      &defaulted) ||
      !win::GetSecurityDescriptorDacl(const_cast<void*>(descriptorB), &presentB, &daclB,
                                      &defaulted) ||
      !daclA || !daclB) {
    return true;
  }
  return AclEntriesEqual(daclA, daclB, path, compareInheritance);
}

bool TranslateFileSecuritySids(KZFileSecurityObject& security, const WideString& targetPath,
                               const WideString& targetDomain) {
  const WideString targetComputer = GetMachineOfPath(targetPath);
  // On the same computer and with no other domain requested, the SIDs already name the right
  // accounts. A given target domain forces translation even there.
  if (targetDomain.empty() && win::CompareStringW(win::NORM_IGNORECASE, targetComputer,
                                                  security.Computer) == win::CSTR_EQUAL) {
    return true;
  }
  const SidTranslation t{security.Computer, targetComputer, targetDomain};
  if (security.LoadedInfo & win::OWNER_SECURITY_INFORMATION) {
    TranslateOwnerOrGroup(security.Owner, security.OwnerAllocated, security.OwnOwner, t);
  }
  if (security.LoadedInfo & win::GROUP_SECURITY_INFORMATION) {
    TranslateOwnerOrGroup(security.Group, security.GroupAllocated, security.OwnGroup, t);
  }
  if (security.LoadedInfo & win::DACL_SECURITY_INFORMATION) {
    TranslateDaclEntries(security.Dacl, t);
  }
  // The result does not tell whether each account was found; accounts without a counterpart keep
  // their old SID and are named in the log.
  return true;
}

bool TryToInherit(KZFileSecurityObject& security, const KZFileSecurityObject& parent, bool isFolder,
                  int maxAddedDenyEntries) {
  // This call also sets the computer whose account names IsEveryone looks up during the rework, so
  // it matters even when no listing is written.
  LogAclListing(security.Dacl, security.Computer,
                u"TryToInherit for " + security.Path + u", isContainer: " +
                    (isFolder ? u"1" : u"0") + u", Descriptor=" + Hex8(security.Control));
  LogAclListing(parent.Dacl, security.Computer, u"TryToInherit Target PARENT for " + security.Path);
  bool recheck = false;
  const bool inherits =
      ReworkForInheritance(security, parent.Dacl, isFolder, maxAddedDenyEntries, recheck);
  if (inherits) {
    // WriteFileSecurity reads this bit: cleared, it lets the system merge in the parent's entries,
    // which replace those removed from the list above.
    security.Control &= WORD(~win::SE_DACL_PROTECTED);
    LogAclListing(security.Dacl, security.Computer,
                  u"TryToInherit SUCCESSFUL RESULT for " + security.Path);
    // The flag is only ever raised here, so a request from an earlier call on the same record is
    // not withdrawn.
    if (recheck) security.RecheckAfterWrite = true;
  } else {
    // Both steps belong together: protection keeps the parent's entries out, and making the
    // entries explicit keeps those that the item had received by inheritance.
    security.Control |= win::SE_DACL_PROTECTED;
    MakeExplicit(security.Dacl);
    LogAclListing(security.Dacl, security.Computer,
                  u"TryToInherit not possible, RESULT for " + security.Path);
  }
  return inherits;
}

void LogAclListing(const ACL* acl, const WideString& computer, const WideString& title) {
  // Set before the early return because IsEveryone and EntryText depend on it whether or not a
  // listing is written. It keeps this value until the next call on the same thread.
  tListingComputer = computer;
  if (!LogSecurityDetails || !RunLogOpen()) return;
  const WideString dashes(65, u'-');
  Log(u"");
  Log(dashes);
  Log(u"ACL Listing: " + title);
  if (!acl) {
    Log(u"ACL is nil.");
    Log(dashes);
    return;
  }
  const auto count = EntryCount(acl);
  if (!count) {
    Log(u"Error " + MessageOf(win::GetLastError()));
    Log(dashes);
    return;
  }
  for (DWORD i = 0; i < *count; ++i) Log(Number(i) + u": " + EntryText(EntryAt(acl, i)));
  Log(dashes);
  Log(u"");
}

}  // namespace base
