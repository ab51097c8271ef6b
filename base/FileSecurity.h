// The security of one file or folder (owner, group, access lists) as a record:
// reading, writing, comparing, translating accounts between computers,
// reworking a list to inherit from the parent, and listings in the run log.
#pragma once

#include <atomic>

#include "platform/win/SecurityModel.h"
#include "platform/win/Types.h"

namespace base {

using platform::win::ACL;
using platform::win::DWORD;
using platform::win::WideString;
using platform::win::WORD;

// The security of one file or folder. Owner, Group, Dacl and Sacl point into
// Descriptor, or into the record's own buffers when the *Allocated flags say
// so; copies point into their own bytes.
struct KZFileSecurityObject {
  void* Owner = nullptr;
  void* Group = nullptr;
  ACL* Dacl = nullptr;
  ACL* Sacl = nullptr;
  platform::win::SecurityDescriptorBytes Descriptor;
  WORD Control = 0;
  bool OwnerAllocated = false;
  bool GroupAllocated = false;
  bool DaclAllocated = false;
  DWORD Length = 0;
  DWORD LastError = 0;
  // Which parts are held: the SECURITY_INFORMATION bits 1 owner, 2 group, 4 DACL, 8 SACL.
  DWORD LoadedInfo = 0;
  DWORD Revision = 0;
  WideString Computer;
  WideString Path;
  // After writing, read the list back and remove duplicated entries.
  bool RecheckAfterWrite = false;

  // The buffers behind Owner, Group and Dacl when their flags are set.
  platform::win::SidBytes OwnOwner;
  platform::win::SidBytes OwnGroup;
  platform::win::AclBytes OwnDacl;

  KZFileSecurityObject() = default;
  KZFileSecurityObject(const KZFileSecurityObject& other);
  KZFileSecurityObject& operator=(const KZFileSecurityObject& other);
  KZFileSecurityObject(KZFileSecurityObject&&) noexcept = default;
  KZFileSecurityObject& operator=(KZFileSecurityObject&&) noexcept = default;
};

// File security can be used on this system. Always on here; tests turn it off to see what
// profiles do without it.
extern std::atomic<bool> FileSecurityAvailable;

// Pointers nil, flags false, Length and LoadedInfo zero.
void ClearFileSecurity(KZFileSecurityObject& security);
// Releases the descriptor and the record's own buffers, then clears.
void FreeFileSecurity(KZFileSecurityObject& security);
bool FileSecurityIsEmpty(const KZFileSecurityObject& security);

// Reads the wanted parts of a path's security; false with LastError set on failure.
bool ReadSecurityInfo(KZFileSecurityObject& security, const WideString& path, DWORD wanted,
                      bool logErrors);
// Owner, group, DACL and SACL; without the right to read the SACL, the first three.
bool ReadFileSecurity(KZFileSecurityObject& security, const WideString& path);
bool WriteFileSecurity(KZFileSecurityObject& security, const WideString& path, DWORD parts);

// True unless both records hold the part and it differs.
bool OwnersEqual(const KZFileSecurityObject& a, const KZFileSecurityObject& b);
bool GroupsEqual(const KZFileSecurityObject& a, const KZFileSecurityObject& b);
bool AclsEqual(const KZFileSecurityObject& a, const KZFileSecurityObject& b,
               bool compareInheritance);
// The DACLs of two self-relative descriptors; true when either is missing or
// has no readable DACL.
bool DaclsEqual(const void* descriptorA, const void* descriptorB, const WideString& path,
                bool compareInheritance);

// Maps the owner, group and DACL accounts to those of the same names on the
// computer that holds the target path (or in the target domain). Accounts
// that cannot be found there stay as they are.
bool TranslateFileSecuritySids(KZFileSecurityObject& security, const WideString& targetPath,
                               const WideString& targetDomain);

// Reworks the DACL so that it inherits from the parent's where the result is
// the same: entries that would be inherited are dropped and the DACL is to be
// written unprotected. Otherwise the DACL becomes protected and explicit.
bool TryToInherit(KZFileSecurityObject& security, const KZFileSecurityObject& parent, bool isFolder,
                  int maxAddedDenyEntries);

// A listing of an access list in the run log (only with LogSecurityDetails).
void LogAclListing(const ACL* acl, const WideString& computer, const WideString& title);

// Two entries are equal when their types are, and for allow and deny entries
// their SIDs and access masks (their flags are not compared); other entries
// when all their bytes after the header are.
bool AcesEqual(const void* a, const void* b);

}  // namespace base
