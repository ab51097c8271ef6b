// The drive table and the translation between Windows-form and host paths.
#include "platform/win/HostPath.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>

#include "platform/win/Errors.h"
#include "platform/win/ProcessEnvironment.h"
#include "platform/win/Text.h"

namespace platform::win {
namespace {

// Not changed once it is shared: readers hold it through a pointer to const, so a thread still
// converting with an old table keeps that table alive after a new one is set.
struct TableState {
  std::vector<DriveMapping> table;
  std::vector<WideString> rejected;
};

std::mutex gTableLock;
// Null until CurrentState first needs it; read and replaced only under gTableLock.
std::shared_ptr<const TableState> gTableState;
// Counts the tables set, so that a thread can tell whether what it keeps is current.
std::atomic<unsigned> gTableGeneration{0};

// Keeps empty parts, so callers can tell "a;;b" (three parts) from "a;b", and a separator at the
// end adds an empty last part. Empty text gives one empty part. The parts view `text`, which must
// outlive them.
std::vector<std::u16string_view> SplitText(std::u16string_view text,
                                           std::u16string_view separators) {
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find_first_of(separators, start), text.size());
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

WideString WithBackslashes(std::u16string_view path) {
  WideString out(path);
  for (auto& c : out) {
    if (c == u'/') c = u'\\';
  }
  return out;
}

// "D", "d:" -> "D:"; "\\server\share" (either separator) -> itself with "\".
std::optional<WideString> DriveNameOf(std::u16string_view text) {
  if (text.size() == 1 && IsAsciiLetter(text[0])) return AsciiUpper(text) + u":";
  if (IsDriveName(text)) return AsciiUpper(text);
  const WideString name = WithBackslashes(text);
  // Five characters is the shortest share name, such as "\\a\b".
  if (name.size() < 5 || name.compare(0, 2, u"\\\\") != 0) return std::nullopt;
  const auto parts = SplitText(std::u16string_view(name).substr(2), u"\\");
  // Exactly two names: "\\server" has too few, and a separator at the end, as in
  // "\\server\share\", gives a third, empty part and is refused too.
  if (parts.size() != 2 || parts[0].empty() || parts[1].empty()) return std::nullopt;
  return name;
}

// HostPathIsBelow expects a "/" right after the root, so a root must not end in one; "/" itself
// stays.
std::string WithoutTrailingSlashes(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

bool SameDriveName(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && StartsWithAsciiIgnoringCase(a, b);
}

std::shared_ptr<const TableState> BuildState(std::vector<DriveMapping> mappings,
                                             std::vector<WideString> rejected) {
  auto state = std::make_shared<TableState>();
  state->rejected = std::move(rejected);
  // The last mapping of a name wins: an earlier one is taken out, whatever the case of its
  // letters, and the new one goes to the end.
  for (auto& mapping : mappings) {
    std::erase_if(state->table,
                  [&](const DriveMapping& m) { return SameDriveName(m.name, mapping.name); });
    state->table.push_back(std::move(mapping));
  }
  const bool namesC = std::any_of(state->table.begin(), state->table.end(),
                                  [](const DriveMapping& m) { return m.name == u"C:"; });
  // Goes in front because WindowsPathThrough keeps the first of equally long roots: with "D=/" in
  // the table, "/x" still comes back as "C:\x".
  if (!namesC) state->table.insert(state->table.begin(), DriveMapping{u"C:", "/"});
  return state;
}

// Reads the environment at most once, under the lock, so that threads starting together share one
// table. After SetDriveTable there is a state already and the variable is not read.
std::shared_ptr<const TableState> CurrentState() {
  std::lock_guard lock(gTableLock);
  if (!gTableState) {
    std::vector<WideString> rejected;
    auto mappings =
        ParseDriveTable(EnvironmentValue(u"PENDRELSYNC_DRIVES").value_or(WideString()), &rejected);
    gTableState = BuildState(std::move(mappings), std::move(rejected));
  }
  return gTableState;
}

// What a thread converted lately: the table it used and the last few folders of the paths
// it converted, in Windows and host form. A copy converts paths in its source folder and
// its destination folder, file after file, so most conversions only add a name to a folder
// kept here.
struct ThreadConversions {
  struct KeptFolder {
    WideString folder;  // "\"-separated, without the long-path prefix; empty for none kept
    std::string hostFolder;
  };
  static constexpr size_t kFolders = 4;

  unsigned generation = ~0u;
  std::shared_ptr<const TableState> state;
  KeptFolder folders[kFolders];
  // The slots are filled in a ring, so the folder kept longest goes first, even if it was used a
  // moment ago.
  size_t nextToReplace = 0;

  const TableState& Current() {
    // The number is read before the table. If a new table is set in between, the thread holds the
    // new table under the old number and merely fetches it again next time; in the other order it
    // could hold an old table under the new number and never notice.
    const unsigned now = gTableGeneration.load(std::memory_order_acquire);
    if (now != generation || !state) {
      state = CurrentState();
      generation = now;
      // The host folders came from the table before this one. Clearing the Windows form is enough,
      // since Find skips slots where it is empty.
      for (KeptFolder& kept : folders) kept.folder.clear();
    }
    return *state;
  }

  // Compares exactly, so "d:\x" and "D:\x" take a slot each; that costs room but gives the same
  // host folder.
  const KeptFolder* Find(std::u16string_view folder) const {
    for (const KeptFolder& kept : folders)
      if (!kept.folder.empty() && kept.folder == folder) return &kept;
    return nullptr;
  }

  // Copies `folder`, which views the caller's text. The returned reference holds until the slot is
  // used again or the table changes.
  const KeptFolder& Keep(std::u16string_view folder, std::string hostFolder) {
    KeptFolder& kept = folders[nextToReplace];
    nextToReplace = (nextToReplace + 1) % kFolders;
    kept.folder.assign(folder);
    kept.hostFolder = std::move(hostFolder);
    return kept;
  }
};

ThreadConversions& Conversions() {
  thread_local ThreadConversions conversions;
  return conversions;
}

const DriveMapping* FindMapping(const TableState& state, std::u16string_view name) {
  for (const auto& mapping : state.table) {
    if (SameDriveName(mapping.name, name)) return &mapping;
  }
  return nullptr;
}

// A long-path prefix makes a path absolute: what follows it that is no drive
// path is taken from the root, never from the current folder. The result views `path`, or
// `storage` where the path had to be rewritten.
std::u16string_view WithoutLongPathPrefix(std::u16string_view path, WideString& storage) {
  // "\\?\UNC\srv\share\x" becomes "\\srv\share\x": the eight characters of the prefix give way to
  // the two that start a share.
  if (path.starts_with(u"\\\\?\\UNC\\")) return storage = u"\\\\" + WideString(path.substr(8));
  if (!path.starts_with(u"\\\\?\\")) return path;
  std::u16string_view rest = path.substr(4);
  if (rest.size() >= 2 && IsAsciiLetter(rest[0]) && rest[1] == u':') return rest;
  while (rest.starts_with(u'\\') || rest.starts_with(u'/')) rest.remove_prefix(1);
  // The separators were stripped first so that exactly one leads: "\\?\\\srv\x" becomes "\srv\x",
  // a rooted path, and is not mistaken for a share.
  return storage = u"\\" + WideString(rest);
}

struct PathHead {
  std::string hostRoot;  // empty for a relative path
  // Views the path given to ResolveHead. It may start with a separator, as AppendHostComponents
  // drops the empty name that makes.
  std::u16string_view rest;
};

// Splits the drive, share or root off a path with "\" separators.
std::optional<PathHead> ResolveHead(const TableState& state, std::u16string_view path) {
  // Shares come before the rooted case below, which their first "\" would match as well. In
  // "\\srv\share\x" the separators at 5 and 11 give the share "\\srv\share" and the rest "\x";
  // without a separator after the server name there is no share to look up.
  if (path.starts_with(u"\\\\")) {
    const size_t serverEnd = path.find(u'\\', 2);
    const size_t shareEnd = serverEnd == path.npos ? path.npos : path.find(u'\\', serverEnd + 1);
    const auto share = path.substr(0, shareEnd);
    const DriveMapping* mapping = serverEnd == path.npos ? nullptr : FindMapping(state, share);
    if (!mapping) {
      SetLastError(ERROR_BAD_NETPATH);
      return std::nullopt;
    }
    return PathHead{mapping->hostRoot, path.substr(share.size())};
  }
  if (path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == u':') {
    const DriveMapping* mapping = FindMapping(state, path.substr(0, 2));
    if (!mapping) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return std::nullopt;
    }
    return PathHead{mapping->hostRoot, path.substr(2)};
  }
  // Rooted paths pass the table by: they start at the host's "/" even when "C:" stands for another
  // folder.
  if (path.starts_with(u"\\")) return PathHead{"/", path.substr(1)};
  return PathHead{"", path};
}

// Appends the "\"-separated names of `rest` to `path`, which holds the root: empty names and
// "." are dropped, and ".." takes the name before it away; an absolute path never climbs
// above its root, a relative one keeps a leading "..". False on a name holding a NUL.
bool AppendHostComponents(std::string& path, std::u16string_view rest, bool absolute) {
  const size_t rootLength = path.size();
  // Counts only real names, so that a kept ".." is not taken away by the next one: "..\..\a\..\b"
  // adds ".." twice, then "a", which the third ".." removes, and ends as "../../b".
  int removable = 0;  // names a ".." may take away
  for (size_t start = 0; start <= rest.size();) {
    const size_t end = std::min(rest.find(u'\\', start), rest.size());
    const std::u16string_view part = rest.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == u".") continue;
    // The host's calls take strings that end at a NUL, so such a name would be cut short and reach
    // a different entry.
    if (part.find(u'\0') != part.npos) {
      SetLastError(ERROR_INVALID_NAME);
      return false;
    }
    const bool up = part == u"..";
    if (up && removable > 0) {
      const size_t slash = path.rfind('/');
      // Never cuts into the root. From "/mnt/data/x" the slash at 9 leaves "/mnt/data"; from
      // "/home" the slash at 0 lies inside the root "/", so its length of 1 is kept; a relative
      // "a" has no slash and becomes empty.
      path.resize(slash == path.npos || slash < rootLength ? rootLength : slash);
      --removable;
      continue;
    }
    if (up && absolute) continue;
    // The root "/" already ends in a slash, and an empty relative path must not gain one, or it
    // would become absolute.
    if (!path.empty() && path.back() != '/') path += '/';
    if (up) {
      path += "..";
    } else {
      AppendHostName(path, part);
      ++removable;
    }
  }
  return true;
}

bool HostPathIsBelow(std::string_view path, std::string_view root) {
  if (root == "/") return true;
  // The character after the root has to end a name: "/mnt/database" starts with "/mnt/data" but is
  // not below it.
  return path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/');
}

WideString WindowsNames(std::string_view hostRest) {
  WideString out;
  size_t start = 0;
  while (start < hostRest.size()) {
    const size_t end = std::min(hostRest.find('/', start), hostRest.size());
    if (end > start) {
      if (!out.empty()) out += u'\\';
      out += HostNameToWide(hostRest.substr(start, end - start));
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

std::vector<DriveMapping> ParseDriveTable(std::u16string_view text,
                                          std::vector<WideString>* rejected) {
  std::vector<DriveMapping> mappings;
  for (const auto entry : SplitText(text, u";")) {
    if (entry.empty()) continue;
    // Splits at the first "=", so a host folder may contain more of them.
    const size_t equals = entry.find(u'=');
    const auto name = equals == entry.npos ? std::nullopt : DriveNameOf(entry.substr(0, equals));
    const std::string root =
        equals == entry.npos ? std::string() : WideToUtf8(entry.substr(equals + 1));
    if (!name || !root.starts_with('/')) {
      if (rejected) rejected->emplace_back(entry);
      continue;
    }
    mappings.push_back(DriveMapping{*name, WithoutTrailingSlashes(root)});
  }
  return mappings;
}

std::vector<DriveMapping> DriveTable() {
  return CurrentState()->table;
}

std::vector<WideString> RejectedDriveTableEntries() {
  return CurrentState()->rejected;
}

void SetDriveTable(std::vector<DriveMapping> mappings) {
  for (auto& mapping : mappings) mapping.hostRoot = WithoutTrailingSlashes(mapping.hostRoot);
  // Built before the lock is taken, so that other threads wait only for the swap. The list of
  // rejected entries becomes empty.
  auto state = BuildState(std::move(mappings), {});
  std::lock_guard lock(gTableLock);
  gTableState = std::move(state);
  // Raised after the table is in place and still under the lock: a thread that sees the new number
  // finds the new table in CurrentState.
  gTableGeneration.fetch_add(1, std::memory_order_release);
}

namespace {

// A name that adds itself to its folder's host path unchanged by the rules for ".", ".."
// and empty names.
bool IsPlainName(std::u16string_view name) {
  return !name.empty() && name != u"." && name != u".." && name.find(u'\0') == name.npos;
}

std::optional<HostPath> ConvertWhole(const TableState& state, std::u16string_view path) {
  const auto head = ResolveHead(state, path);
  if (!head) return std::nullopt;
  const bool absolute = !head->hostRoot.empty();
  HostPath host;
  host.path = head->hostRoot;
  host.path.reserve(host.path.size() + 1 + head->rest.size());
  if (!AppendHostComponents(host.path, head->rest, absolute)) return std::nullopt;
  // An absolute path that adds no name to its root is the root.
  host.isVolumeRoot = absolute && host.path.size() == head->hostRoot.size();
  // A relative path whose names cancel out, such as "a\..", is the current folder; an empty string
  // would name nothing.
  if (host.path.empty()) host.path = ".";
  return host;
}

}  // namespace

// Converts the folder and the last name apart, so that files of one folder share the work on it.
// Whatever does not split that simply goes through ConvertWhole, which also sets the last error.
std::optional<HostPath> ToHostPath(std::u16string_view windowsPath) {
  WideString storage;
  std::u16string_view path = WithoutLongPathPrefix(windowsPath, storage);
  if (path.find(u'/') != path.npos) {
    storage = WithBackslashes(path);
    path = storage;
  }
  // Only empty input gets here empty: a bare "\\?\" has already become "\".
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }
  ThreadConversions& conversions = Conversions();
  const TableState& state = conversions.Current();
  const size_t lastSeparator = path.rfind(u'\\');
  const std::u16string_view name =
      lastSeparator == path.npos ? std::u16string_view() : path.substr(lastSeparator + 1);
  if (!IsPlainName(name)) return ConvertWhole(state, path);
  const std::u16string_view folder = path.substr(0, lastSeparator);
  const ThreadConversions::KeptFolder* kept = conversions.Find(folder);
  if (!kept) {
    // For "C:\a" the folder is the root "C:", for "\home" it is empty and for "\\srv\share" it is
    // no full share; in each case the whole path is converted instead.
    auto host = ConvertWhole(state, folder);
    // Only an absolute folder below its root is kept: a name adds to it as to any path.
    if (!host || !host->path.starts_with('/') || host->isVolumeRoot)
      return ConvertWhole(state, path);
    kept = &conversions.Keep(folder, std::move(host->path));
  }
  HostPath host;
  host.path.reserve(kept->hostFolder.size() + 1 + name.size());
  host.path += kept->hostFolder;
  host.path += '/';
  AppendHostName(host.path, name);
  // isVolumeRoot stays false, since a name was added to a folder that is itself below its root.
  return host;
}

namespace {

WideString WindowsPathThrough(std::string_view hostPath, bool drivesOnly) {
  if (!hostPath.starts_with('/')) return WindowsNames(hostPath);
  // Held to the end of the function, because `best` points into its table.
  const auto state = CurrentState();
  const DriveMapping* best = nullptr;
  for (const auto& mapping : state->table) {
    if (drivesOnly && !IsDriveName(mapping.name)) continue;
    if (HostPathIsBelow(hostPath, mapping.hostRoot) &&
        (!best || mapping.hostRoot.size() > best->hostRoot.size())) {
      best = &mapping;
    }
  }
  WideString path = best ? best->name : WideString();
  // The root "/" cuts nothing off and other roots are cut whole; WindowsNames drops the slash that
  // is left in front. "/mnt/data/x" under "D:" gives "D:" + "\" + "x", and "/mnt/data" itself
  // gives "D:\".
  const size_t rootLength = !best || best->hostRoot == "/" ? 0 : best->hostRoot.size();
  path += u'\\';
  path += WindowsNames(hostPath.substr(rootLength));
  return path;
}

}  // namespace

WideString WindowsPathOf(std::string_view hostPath) {
  return WindowsPathThrough(hostPath, false);
}

WideString DrivePathOf(std::string_view hostPath) {
  return WindowsPathThrough(hostPath, true);
}

WideString WindowsFormOf(std::u16string_view typedPath) {
  // A double slash starts a share name typed with "/", not a Linux path.
  if (!typedPath.starts_with(u"/") || typedPath.starts_with(u"//")) return WideString(typedPath);
  std::string host;
  for (const auto part : SplitText(typedPath, u"/\\")) {
    if (part.empty()) continue;
    host += '/';
    host += WideToHostName(part);
  }
  return WindowsPathOf(host.empty() ? "/" : host);
}

UTF8String DisplayFormOfPath(std::u16string_view windowsPath) {
  // ToHostPath sets the last error when it fails; restoring it lets a caller write a path to the
  // log before it reports its own error.
  const DWORD saved = GetLastError();
  const auto host = ToHostPath(windowsPath);
  SetLastError(saved);
  return host ? HostTextForDisplay(host->path) : WideToDisplayText(windowsPath);
}

std::string HostFolderOf(std::string_view hostPath) {
  const size_t slash = hostPath.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  return std::string(hostPath.substr(0, slash == 0 ? 1 : slash));
}

std::string_view HostNameOf(std::string_view hostPath) {
  const size_t slash = hostPath.find_last_of('/');
  return slash == std::string_view::npos ? hostPath : hostPath.substr(slash + 1);
}

DWORD SetLastErrorForHostPath(int errnoValue, const std::string& hostPath) {
  if (errnoValue == ENOENT) {
    struct stat info {};
    // ENOENT does not say which part of the path is missing, so the folder is looked up. The
    // caller's error comes in as a value because this call may change errno.
    if (::stat(HostFolderOf(hostPath).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return ERROR_PATH_NOT_FOUND;
    }
  }
  return SetLastErrorFromErrno(errnoValue);
}

int HostPath::AtFolder() const {
  return IsLinkFree() ? heldFolderFd : AT_FDCWD;
}

bool IsDriveName(std::u16string_view name) {
  return name.size() == 2 && IsAsciiLetter(name[0]) && name[1] == u':';
}

}  // namespace platform::win
