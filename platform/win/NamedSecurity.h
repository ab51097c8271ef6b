// Reading and writing the security of a file or folder by name, mapped to its
// owner, group, mode and POSIX ACL.
//
// The mapping:
// - Owner and group are the Unix SIDs S-1-22-1-<uid> and S-1-22-2-<gid>.
// - The access ACL becomes allow entries, one per POSIX entry with any right:
//   the owner, named users, the owning group and named groups (their rights
//   as the ACL mask leaves them) and "other" as Everyone (S-1-1-0). Read,
//   write and execute are FILE_GENERIC_READ, FILE_GENERIC_WRITE and
//   FILE_GENERIC_EXECUTE; on writing, any right that reads, writes or executes
//   gives r, w or x.
// - A folder's default ACL becomes inheritable entries (object and container
//   inherit, inherit only): its owner and owning-group entries are CREATOR
//   OWNER and CREATOR GROUP, as they name whoever creates a file there.
//   Entries that are inheritable and also apply to the folder itself go to
//   both ACLs.
// - POSIX ACLs never follow later changes of the parent folder, so the DACL
//   reads as protected (SE_DACL_PROTECTED). Writing it protected sets exactly
//   the given entries; writing it unprotected drops the given inherited
//   entries and adds what the parent folder's default ACL gives, as a new file
//   there would get it. Without either flag the DACL is written as protected.
//
// What Linux cannot hold is refused: deny entries, entries with other
// inheritance flags, entries of other types and a missing (null) DACL give
// ERROR_NOT_SUPPORTED; SIDs that are not Unix users or groups, Everyone,
// CREATOR OWNER or CREATOR GROUP give ERROR_NONE_MAPPED. There are no audit
// lists: reading the SACL fails with ERROR_PRIVILEGE_NOT_HELD, writing an
// empty one does nothing, writing entries gives ERROR_NOT_SUPPORTED. Changing
// the owner, or a group the process is not in, without the privilege to do so
// gives ERROR_PRIVILEGE_NOT_HELD. Nothing is changed when a write is refused.
#pragma once

#include <string>

#include "platform/win/SecurityModel.h"

namespace platform::win {

enum SE_OBJECT_TYPE { SE_UNKNOWN_OBJECT_TYPE = 0, SE_FILE_OBJECT = 1 };

// The wanted parts of a host path's security as a self-relative descriptor.
// Returns the error code.
DWORD GetNamedSecurityInfo(const std::string& path, SE_OBJECT_TYPE type,
                           SECURITY_INFORMATION wanted, SecurityDescriptorBytes& descriptor);

// Writes the given parts (and the protection flags of `parts`) to a host
// path. Returns the error code.
DWORD SetNamedSecurityInfo(const std::string& path, SE_OBJECT_TYPE type, SECURITY_INFORMATION parts,
                           const void* owner, const void* group, const ACL* dacl, const ACL* sacl);

}  // namespace platform::win
