// The named client certificates for log-ons to FTPS and SFTP servers: a profile's protocol
// settings name an entry, the transports load the files it points to. The list lives in the
// settings store, section "Certificates", as "name1", "cert1", "key1", "name2", ... without
// gaps. Only paths are kept: the files must stay where they are.
#pragma once

#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/win/Types.h"

namespace transports {

using platform::win::AnsiString;

struct TCertificate {
  AnsiString Name;  // the reference name, at most 20 characters as loaded
  AnsiString Cert;  // TLS certificate file, or the SSH private key file
  AnsiString Key;   // TLS private key file, or the SSH public key file
};

// Any thread may look entries up while the main thread edits the list: every operation
// holds the list's lock for the in-memory part only, never while the settings store is
// written (a store write may show a warning and pump messages).
class TCertificates {
 public:
  // Longer stored names are cut to this many characters when loaded.
  static constexpr std::size_t kMaxNameLength = 20;

  // Reads the list from the settings store; it ends at the first missing or empty name.
  void Load();
  // Writes the list and deletes the numbered values after it, at least those of the number
  // that follows the last entry.
  void Save();
  // Appends an entry and saves. An empty name is refused: stored, it would end the list for
  // the next Load and hide every entry after it.
  void Add(const AnsiString& name, const AnsiString& cert, const AnsiString& key);
  // Removes entry `index` (1-based) and saves; an index outside 1..Count() changes nothing.
  void Delete(int index);
  // The 1-based index of the first entry whose name equals `name` ignoring letter case;
  // 0 when there is none.
  int Find(std::string_view name) const;
  // A copy of the entry `Find` would name, taken under the lock, so that a caller on another
  // thread never reads an entry that an edit is moving.
  std::optional<TCertificate> Lookup(std::string_view name) const;

  int Count() const;
  // How many entries the settings store holds as far as this list knows.
  int StoredCount() const;

 private:
  // The 0-based position of the first entry of that name, or -1; the lock is held.
  int FindLocked(std::string_view name) const;

  mutable std::mutex lock_;
  std::vector<TCertificate> entries_;
  int storedCount_ = 0;
};

// The process's list, loaded at start-up with the global settings.
extern TCertificates ClientCertificates;

}  // namespace transports
