// Security descriptors of files and folders from and to owner, group, mode
// and POSIX ACLs.
#include "platform/win/NamedSecurity.h"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "platform/win/Accounts.h"
#include "platform/win/Errors.h"

namespace platform::win {
namespace {

// The values of one octal mode digit, so WriteAccessAcl can shift them straight into a file mode.
constexpr unsigned kRead = 4, kWrite = 2, kExecute = 1;
constexpr BYTE kInheritBoth = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
// Entries of a default ACL shape new children and grant nothing on the folder itself, hence
// inherit-only.
constexpr BYTE kDefaultEntryFlags = kInheritBoth | INHERIT_ONLY_ACE;

// acl_free takes any memory libacl hands out; unique_ptr does not call this for null.
struct AclDeleter {
  void operator()(void* acl) const { acl_free(acl); }
};
using AclPtr = std::unique_ptr<std::remove_pointer_t<acl_t>, AclDeleter>;

enum class Tag { Owner, User, OwningGroup, Group, Other };

// An entry without the ACL mask: EntriesOf has already applied it when reading, and PosixAclText
// works out a new one when writing.
struct PosixEntry {
  Tag tag;
  DWORD id;        // uid or gid of named entries
  unsigned perms;  // kRead | kWrite | kExecute
};
using PosixAcl = std::vector<PosixEntry>;

// Which ACL of a folder an entry describes.
enum class Scope { Access, Default };

DWORD MaskOf(unsigned perms) {
  DWORD mask = 0;
  if (perms & kRead) mask |= FILE_GENERIC_READ;
  if (perms & kWrite) mask |= FILE_GENERIC_WRITE;
  if (perms & kExecute) mask |= FILE_GENERIC_EXECUTE;
  return mask;
}

// Looks only at the data and generic bits. The FILE_GENERIC_* masks share bits such as
// READ_CONTROL and SYNCHRONIZE, so testing for any overlap would turn a read-only mask into rwx.
// Either write bit is enough: FILE_APPEND_DATA alone gives kWrite. Rights with no POSIX
// counterpart, such as DELETE, are dropped.
unsigned PermsOf(DWORD mask) {
  unsigned perms = 0;
  if (mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL)) perms |= kRead;
  if (mask & (FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL)) perms |= kWrite;
  if (mask & (FILE_EXECUTE | GENERIC_EXECUTE | GENERIC_ALL)) perms |= kExecute;
  return perms;
}

bool IsNamed(Tag tag) {
  return tag == Tag::User || tag == Tag::Group;
}

// Adds an entry, joining the rights of an entry for the same account.
void Merge(PosixAcl& acl, const PosixEntry& added) {
  // A POSIX ACL may hold just one entry per account, so a second one widens the first: user 1000
  // with r-- and then -w- ends as rw-. The id is compared for named entries only, as the others
  // occur once by nature.
  for (auto& entry : acl) {
    if (entry.tag == added.tag && (!IsNamed(added.tag) || entry.id == added.id)) {
      entry.perms |= added.perms;
      return;
    }
  }
  acl.push_back(added);
}

unsigned PermsOfEntry(acl_entry_t entry) {
  acl_permset_t permset = nullptr;
  if (acl_get_permset(entry, &permset) != 0) return 0;
  // acl_get_perm answers 1 for set, 0 for clear and -1 for an error; comparing with 1 keeps an
  // error from counting as a granted right.
  return (acl_get_perm(permset, ACL_READ) == 1 ? kRead : 0) |
         (acl_get_perm(permset, ACL_WRITE) == 1 ? kWrite : 0) |
         (acl_get_perm(permset, ACL_EXECUTE) == 1 ? kExecute : 0);
}

// For ACL_USER and ACL_GROUP entries only, as other tags carry no qualifier. libacl returns an
// allocated copy, so the id is read out before that is freed.
DWORD QualifierOf(acl_entry_t entry) {
  void* qualifier = acl_get_qualifier(entry);
  if (!qualifier) return 0;
  const DWORD id = *static_cast<const id_t*>(qualifier);
  acl_free(qualifier);
  return id;
}

// The entries of one POSIX ACL with the rights the mask leaves them.
PosixAcl EntriesOf(acl_t acl) {
  PosixAcl entries;
  // Starts with all rights, so an ACL without a mask entry keeps its rights unchanged.
  unsigned mask = kRead | kWrite | kExecute;
  acl_entry_t entry = nullptr;
  for (int got = acl_get_entry(acl, ACL_FIRST_ENTRY, &entry); got == 1;
       got = acl_get_entry(acl, ACL_NEXT_ENTRY, &entry)) {
    acl_tag_t tag = ACL_UNDEFINED_TAG;
    acl_get_tag_type(entry, &tag);
    const unsigned perms = PermsOfEntry(entry);
    switch (tag) {
      case ACL_USER_OBJ:
        entries.push_back({Tag::Owner, 0, perms});
        break;
      case ACL_USER:
        entries.push_back({Tag::User, QualifierOf(entry), perms});
        break;
      case ACL_GROUP_OBJ:
        entries.push_back({Tag::OwningGroup, 0, perms});
        break;
      case ACL_GROUP:
        entries.push_back({Tag::Group, QualifierOf(entry), perms});
        break;
      case ACL_OTHER:
        entries.push_back({Tag::Other, 0, perms});
        break;
      case ACL_MASK:
        // Held back until the loop is over, because the mask can come after entries it limits.
        mask = perms;
        break;
      default:
        break;
    }
  }
  for (auto& e : entries) {
    // The mask caps named users and all groups, but not the owner or others: user 1000 with rwx
    // (7) under a mask of r-x (5) is left with 7 & 5 = 5, r-x.
    if (e.tag != Tag::Owner && e.tag != Tag::Other) e.perms &= mask;
  }
  return entries;
}

bool IsUnsupported(int error) {
  return error == ENOTSUP || error == ENOSYS;
}

// The access or default ACL of a path; a file system without ACLs gives the
// mode as access ACL and no default ACL.
std::optional<PosixAcl> ReadPosixAcl(const std::string& path, acl_type_t type, mode_t mode,
                                     DWORD& error) {
  // An empty result means that there are no entries, while nullopt means failure; error is written
  // only in the second case.
  AclPtr acl(acl_get_file(path.c_str(), type));
  if (!acl) {
    if (!IsUnsupported(errno)) {
      error = ErrorFromErrno(errno);
      return std::nullopt;
    }
    if (type == ACL_TYPE_DEFAULT) return PosixAcl{};
    acl.reset(acl_from_mode(mode));
    if (!acl) {
      error = ErrorFromErrno(errno);
      return std::nullopt;
    }
  }
  return EntriesOf(acl.get());
}

SidBytes SidOf(const PosixEntry& entry, Scope scope, const struct stat& info) {
  switch (entry.tag) {
    case Tag::Owner:
      // In a default ACL the owner and group entries stand for whoever creates the child, not for
      // this folder's owner, so they become the creator SIDs.
      return scope == Scope::Access ? UnixUserSid(info.st_uid) : CreatorOwnerSid();
    case Tag::OwningGroup:
      return scope == Scope::Access ? UnixGroupSid(info.st_gid) : CreatorGroupSid();
    case Tag::User:
      return UnixUserSid(uid_t(entry.id));
    case Tag::Group:
      return UnixGroupSid(gid_t(entry.id));
    case Tag::Other:
      return EveryoneSid();
  }
  return {};
}

void AppendAces(const PosixAcl& acl, Scope scope, const struct stat& info,
                std::vector<AceEntry>& aces) {
  const BYTE flags = scope == Scope::Access ? 0 : kDefaultEntryFlags;
  for (const auto& entry : acl) {
    // An allow entry without rights would grant nothing, so it is left out: mode 0750 yields two
    // entries, for owner and group. On writing, PosixAclText puts missing base entries back with
    // no rights.
    if (entry.perms == 0) continue;
    aces.push_back(
        AceEntry{ACCESS_ALLOWED_ACE_TYPE, flags, MaskOf(entry.perms), SidOf(entry, scope, info)});
  }
}

// The POSIX entry of an allow entry's SID, for a file of that owner and group.
std::optional<PosixEntry> EntryForSid(const SidBytes& sid, unsigned perms, Scope scope, uid_t owner,
                                      gid_t group) {
  // The well-known SIDs are tried first, then Unix users and groups. A SID that matches none of
  // them gives nullopt, which PlanFromDacl reports as ERROR_NONE_MAPPED.
  if (EqualSid(sid.data(), EveryoneSid().data())) return PosixEntry{Tag::Other, 0, perms};
  if (EqualSid(sid.data(), CreatorOwnerSid().data())) return PosixEntry{Tag::Owner, 0, perms};
  if (EqualSid(sid.data(), CreatorGroupSid().data())) {
    return PosixEntry{Tag::OwningGroup, 0, perms};
  }
  if (const auto uid = UnixUserOf(sid.data())) {
    // With owner 1000, the SID of user 1000 becomes the owner entry in the access ACL. In the
    // default ACL it stays a named user, since a future child may belong to someone else.
    if (scope == Scope::Access && *uid == owner) return PosixEntry{Tag::Owner, 0, perms};
    return PosixEntry{Tag::User, DWORD(*uid), perms};
  }
  if (const auto gid = UnixGroupOf(sid.data())) {
    if (scope == Scope::Access && *gid == group) return PosixEntry{Tag::OwningGroup, 0, perms};
    return PosixEntry{Tag::Group, DWORD(*gid), perms};
  }
  return std::nullopt;
}

// The POSIX ACLs a DACL asks for.
struct AclPlan {
  PosixAcl access;
  PosixAcl defaults;  // folders only
};

// Which ACLs of a file or folder an allow entry with these flags goes to.
DWORD ScopesOf(BYTE flags, bool isFolder, bool& toAccess, bool& toDefault) {
  // The inherited mark tells only where an entry came from, not what it applies to.
  flags &= BYTE(~INHERITED_ACE);
  if (!isFolder) {  // inheritance means nothing for a file
    toAccess = !(flags & INHERIT_ONLY_ACE);
    toDefault = false;
    return ERROR_SUCCESS;
  }
  // A default ACL serves new files and new folders alike, so an entry must inherit to both or to
  // neither. No flags means access only, both inherit flags mean access and default, and adding
  // INHERIT_ONLY_ACE leaves default only. CONTAINER_INHERIT_ACE alone, for example, is refused.
  if (flags == 0 || flags == kInheritBoth || flags == kDefaultEntryFlags) {
    toAccess = !(flags & INHERIT_ONLY_ACE);
    toDefault = (flags & kInheritBoth) != 0;
    return ERROR_SUCCESS;
  }
  return ERROR_NOT_SUPPORTED;
}

DWORD PlanFromDacl(const ACL* dacl, bool isFolder, bool inheritFromParent, uid_t owner, gid_t group,
                   AclPlan& plan) {
  for (const auto& ace : ReadAcl(dacl)) {
    // POSIX ACLs have no deny entries. One such entry refuses the whole DACL, even when it is
    // marked as inherited, because this test comes before the skip below.
    if (ace.type != ACCESS_ALLOWED_ACE_TYPE) return ERROR_NOT_SUPPORTED;
    // These are left out because InheritFromParent derives them afresh from the parent's default
    // ACL.
    if (inheritFromParent && (ace.flags & INHERITED_ACE)) continue;
    bool toAccess = false, toDefault = false;
    if (const DWORD code = ScopesOf(ace.flags, isFolder, toAccess, toDefault)) return code;
    const unsigned perms = PermsOf(ace.mask);
    // One entry can go to both ACLs, and its SID is mapped anew for each, since the owner's own
    // SID means different entries in the two.
    for (const Scope scope : {Scope::Access, Scope::Default}) {
      if (!(scope == Scope::Access ? toAccess : toDefault)) continue;
      const auto entry = EntryForSid(ace.sid, perms, scope, owner, group);
      if (!entry) return ERROR_NONE_MAPPED;
      Merge(scope == Scope::Access ? plan.access : plan.defaults, *entry);
    }
  }
  return ERROR_SUCCESS;
}

// Trailing slashes are passed over first: "/a/b/" gives "/a", "/a" gives "/", and a bare "b" gives
// ".".
std::string ParentFolderOf(const std::string& path) {
  const auto end = path.find_last_not_of('/');
  const auto slash = end == std::string::npos ? std::string::npos : path.rfind('/', end);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Adds what the parent folder's default ACL gives a new item there.
void InheritFromParent(const std::string& path, bool isFolder, AclPlan& plan) {
  // A parent whose default ACL cannot be read adds nothing, and the caller carries on. The mode of
  // 0 is never used, as ReadPosixAcl needs it for access ACLs only.
  DWORD ignored = 0;
  const auto inherited = ReadPosixAcl(ParentFolderOf(path), ACL_TYPE_DEFAULT, 0, ignored);
  if (!inherited) return;
  for (const auto& entry : *inherited) {
    Merge(plan.access, entry);
    // A new folder also hands the parent's default entries on to its own children; a file has no
    // default ACL.
    if (isFolder) Merge(plan.defaults, entry);
  }
}

// The ACL with the entries POSIX requires and the mask that keeps every
// named entry's rights, as "u::rwx,u:1000:r--,..." text.
std::string PosixAclText(PosixAcl acl) {
  // The kernel refuses an ACL that lacks any of these three. Merging in no rights leaves an
  // existing entry as it is and adds a missing one as "---".
  for (const Tag required : {Tag::Owner, Tag::OwningGroup, Tag::Other}) {
    Merge(acl, PosixEntry{required, 0, 0});
  }
  // The mask is the union of the rights it would cap, so it takes nothing away. Owner rw- and user
  // 1000 r-- become "u::rw-,u:1000:r--,g::---,o::---,m::r--".
  unsigned mask = 0;
  bool named = false;
  for (const auto& e : acl) {
    if (e.tag == Tag::User || e.tag == Tag::Group || e.tag == Tag::OwningGroup) mask |= e.perms;
    named = named || IsNamed(e.tag);
  }
  std::string text;
  const auto add = [&text](const char* kind, const std::string& qualifier, unsigned perms) {
    if (!text.empty()) text += ",";
    text += std::string(kind) + ":" + qualifier + ":" + (perms & kRead ? "r" : "-") +
            (perms & kWrite ? "w" : "-") + (perms & kExecute ? "x" : "-");
  };
  for (const auto& e : acl) {
    const std::string id = IsNamed(e.tag) ? std::to_string(e.id) : "";
    const char* kind = e.tag == Tag::Owner || e.tag == Tag::User          ? "u"
                       : e.tag == Tag::OwningGroup || e.tag == Tag::Group ? "g"
                                                                          : "o";
    add(kind, id, e.perms);
  }
  // A mask is required once there are named entries. Without them it is left out, which keeps the
  // ACL equivalent to a plain mode, as the fallback in WriteAccessAcl needs.
  if (named) add("m", "", mask);
  return text;
}

unsigned PermsFor(const PosixAcl& acl, Tag tag) {
  for (const auto& e : acl) {
    if (e.tag == tag) return e.perms;
  }
  // The plan's entries may lack a base entry, which PosixAclText adds to its own copy only; absent
  // means no rights here too.
  return 0;
}

DWORD WriteAccessAcl(const std::string& path, const PosixAcl& entries) {
  const AclPtr acl(acl_from_text(PosixAclText(entries).c_str()));
  if (!acl) return ErrorFromErrno(errno);
  if (acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl.get()) == 0) return ERROR_SUCCESS;
  // Kept because acl_equiv_mode may change errno before the error is reported.
  const int error = errno;
  // Falls back to chmod only if the mode can express the ACL exactly. With named entries the call
  // fails rather than dropping them silently.
  if (!IsUnsupported(error) || acl_equiv_mode(acl.get(), nullptr) != 0) {
    return ErrorFromErrno(error);
  }
  // Without ACL support the mode holds a minimal ACL.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return ErrorFromErrno(errno);
  // Keeps the set-user-id, set-group-id and sticky bits and replaces the rest: owner 6, group 4
  // and others 0 give 6 << 6 | 4 << 3 | 0, which is 0640.
  const mode_t mode = (info.st_mode & 07000) | (PermsFor(entries, Tag::Owner) << 6) |
                      (PermsFor(entries, Tag::OwningGroup) << 3) | PermsFor(entries, Tag::Other);
  return ::chmod(path.c_str(), mode) == 0 ? ERROR_SUCCESS : ErrorFromErrno(errno);
}

DWORD WriteDefaultAcl(const std::string& path, const PosixAcl& entries) {
  // No entries means no default ACL. Writing the text form instead would give "---" to owner,
  // group and others, and so shut everyone out of new children. A file system without ACLs has
  // nothing to delete, which counts as success.
  if (entries.empty()) {
    if (acl_delete_def_file(path.c_str()) == 0 || IsUnsupported(errno)) return ERROR_SUCCESS;
    return ErrorFromErrno(errno);
  }
  const AclPtr acl(acl_from_text(PosixAclText(entries).c_str()));
  if (!acl) return ErrorFromErrno(errno);
  if (acl_set_file(path.c_str(), ACL_TYPE_DEFAULT, acl.get()) == 0) return ERROR_SUCCESS;
  // There is no fallback here as for the access ACL, since a mode cannot hold default entries.
  return ErrorFromErrno(errno);
}

DWORD ChangeOwnership(const std::string& path, const struct stat& info, uid_t owner, gid_t group) {
  // Without a real change chown is not called, so naming the present owner and group needs no
  // privilege.
  if (owner == info.st_uid && group == info.st_gid) return ERROR_SUCCESS;
  // An id of -1 tells chown to leave that half alone.
  if (::chown(path.c_str(), owner == info.st_uid ? uid_t(-1) : owner,
              group == info.st_gid ? gid_t(-1) : group) == 0) {
    return ERROR_SUCCESS;
  }
  return errno == EPERM ? ERROR_PRIVILEGE_NOT_HELD : ErrorFromErrno(errno);
}

// Audit entries cannot be stored, so only a null or empty SACL is accepted; there is then nothing
// to write.
DWORD CheckSacl(const ACL* sacl) {
  if (!sacl) return ERROR_SUCCESS;
  ACL_SIZE_INFORMATION information;
  if (!GetAclInformation(sacl, &information)) return ERROR_INVALID_ACL;
  return information.AceCount == 0 ? ERROR_SUCCESS : ERROR_NOT_SUPPORTED;
}

// Checks and plans everything requested before the first change, so a refused SID or entry leaves
// the file untouched. The writes then run as ownership, access ACL, default ACL; a failure among
// them does not undo the earlier ones.
DWORD SetSecurity(const std::string& path, SECURITY_INFORMATION parts, const void* owner,
                  const void* group, const ACL* dacl, const ACL* sacl) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return ErrorFromErrno(errno);
  // Starting from the present ids keeps whatever the caller did not ask to change.
  uid_t newOwner = info.st_uid;
  gid_t newGroup = info.st_gid;
  if (parts & OWNER_SECURITY_INFORMATION) {
    const auto uid = owner ? UnixUserOf(owner) : std::nullopt;
    if (!uid) return ERROR_INVALID_OWNER;
    newOwner = *uid;
  }
  if (parts & GROUP_SECURITY_INFORMATION) {
    const auto gid = group ? UnixGroupOf(group) : std::nullopt;
    if (!gid) return ERROR_INVALID_PRIMARY_GROUP;
    newGroup = *gid;
  }
  if (parts & SACL_SECURITY_INFORMATION) {
    if (const DWORD code = CheckSacl(sacl)) return code;
  }
  const bool isFolder = S_ISDIR(info.st_mode);
  std::optional<AclPlan> plan;
  if (parts & DACL_SECURITY_INFORMATION) {
    // A null DACL means unrestricted access in Windows and is refused. An empty one is different:
    // it gives an empty plan, written as no rights for owner, group and others.
    if (!dacl) return ERROR_NOT_SUPPORTED;
    if (!IsValidAcl(dacl)) return ERROR_INVALID_ACL;
    const bool inherit = (parts & UNPROTECTED_DACL_SECURITY_INFORMATION) != 0;
    plan.emplace();
    // Takes the new owner and group, not those in info, so that an entry for the incoming owner
    // lands in the owner entry.
    if (const DWORD code = PlanFromDacl(dacl, isFolder, inherit, newOwner, newGroup, *plan)) {
      return code;
    }
    if (inherit) InheritFromParent(path, isFolder, *plan);
  }
  if (const DWORD code = ChangeOwnership(path, info, newOwner, newGroup)) return code;
  if (!plan) return ERROR_SUCCESS;
  if (const DWORD code = WriteAccessAcl(path, plan->access)) return code;
  return isFolder ? WriteDefaultAcl(path, plan->defaults) : ERROR_SUCCESS;
}

DWORD GetSecurity(const std::string& path, SECURITY_INFORMATION wanted,
                  SecurityDescriptorBytes& descriptor) {
  // Refused before the path is touched, even if other parts were requested along with the SACL.
  if (wanted & SACL_SECURITY_INFORMATION) return ERROR_PRIVILEGE_NOT_HELD;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return ErrorFromErrno(errno);
  // A part that was not requested stays empty and is passed on as a null pointer below.
  const SidBytes owner =
      wanted & OWNER_SECURITY_INFORMATION ? UnixUserSid(info.st_uid) : SidBytes();
  const SidBytes group =
      wanted & GROUP_SECURITY_INFORMATION ? UnixGroupSid(info.st_gid) : SidBytes();
  AclBytes dacl;
  if (wanted & DACL_SECURITY_INFORMATION) {
    DWORD error = 0;
    const auto access = ReadPosixAcl(path, ACL_TYPE_ACCESS, info.st_mode, error);
    if (!access) return error;
    std::vector<AceEntry> aces;
    AppendAces(*access, Scope::Access, info, aces);
    if (S_ISDIR(info.st_mode)) {
      const auto defaults = ReadPosixAcl(path, ACL_TYPE_DEFAULT, info.st_mode, error);
      if (!defaults) return error;
      AppendAces(*defaults, Scope::Default, info, aces);
    }
    dacl = BuildAcl(aces);
  }
  const auto* daclHeader = dacl.empty() ? nullptr : reinterpret_cast<const ACL*>(dacl.data());
  // The entries carry no inherited mark, and the DACL is presented as protected to match. The
  // descriptor is assigned only here, so a failure leaves the caller's value as it was.
  descriptor = BuildSelfRelativeSecurityDescriptor(
      daclHeader ? SE_DACL_PROTECTED : 0, owner.empty() ? nullptr : owner.data(),
      group.empty() ? nullptr : group.data(), nullptr, daclHeader);
  return ERROR_SUCCESS;
}

}  // namespace

DWORD GetNamedSecurityInfo(const std::string& path, SE_OBJECT_TYPE type,
                           SECURITY_INFORMATION wanted, SecurityDescriptorBytes& descriptor) {
  const DWORD code =
      type == SE_FILE_OBJECT ? GetSecurity(path, wanted, descriptor) : ERROR_INVALID_PARAMETER;
  // Set on success as well, which replaces an older error with ERROR_SUCCESS; the return value and
  // the last error agree.
  SetLastError(code);
  return code;
}

DWORD SetNamedSecurityInfo(const std::string& path, SE_OBJECT_TYPE type, SECURITY_INFORMATION parts,
                           const void* owner, const void* group, const ACL* dacl, const ACL* sacl) {
  // Object types other than files and folders are refused before the path is looked at.
  const DWORD code = type == SE_FILE_OBJECT ? SetSecurity(path, parts, owner, group, dacl, sacl)
                                            : ERROR_INVALID_PARAMETER;
  SetLastError(code);
  return code;
}

}  // namespace platform::win
