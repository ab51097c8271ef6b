// The client certificate list and its numbered values in the settings store.
#include "transports/Certificates.h"

#include <algorithm>
#include <string>

#include "base/SettingsStore.h"
#include "platform/win/AnsiCase.h"

namespace transports {

TCertificates ClientCertificates;

namespace {

constexpr const char* kSection = "Certificates";

AnsiString Numbered(const char* word, int number) {
  // Numbers start at 1, so ("cert", 2) gives "cert2".
  return word + std::to_string(number);
}

AnsiString ReadNumbered(const char* word, int number) {
  return base::ReadSetting(Numbered(word, number), kSection, false);
}

void WriteNumbered(const char* word, int number, const AnsiString& value) {
  base::WriteSetting(Numbered(word, number), value, kSection);
}

void DeleteNumbered(int number) {
  for (const char* word : {"name", "cert", "key"})
    base::DeleteSetting(Numbered(word, number), kSection);
}

}  // namespace

void TCertificates::Load() {
  std::vector<TCertificate> loaded;
  for (int number = 1;; ++number) {
    // The name is cut before the test for the end of the list. The cut applies to the name alone;
    // the two paths are kept whole.
    AnsiString name = ReadNumbered("name", number).substr(0, kMaxNameLength);
    if (name.empty()) break;
    loaded.push_back({std::move(name), ReadNumbered("cert", number), ReadNumbered("key", number)});
  }
  // The store was read into a local list, so other threads see the old entries until the complete
  // new ones replace them under the lock.
  std::lock_guard guard(lock_);
  entries_ = std::move(loaded);
  storedCount_ = int(entries_.size());
}

void TCertificates::Save() {
  std::vector<TCertificate> entries;
  int stored = 0;
  {
    std::lock_guard guard(lock_);
    entries = entries_;
    stored = storedCount_;
  }
  const int count = int(entries.size());
  for (int number = 1; number <= count; ++number) {
    const TCertificate& entry = entries[number - 1];
    WriteNumbered("name", number, entry.Name);
    WriteNumbered("cert", number, entry.Cert);
    WriteNumbered("key", number, entry.Key);
  }
  // The upper bound covers both a list that shrank and one that was never loaded. With 5 stored
  // and 2 left, numbers 3 to 5 go; with 2 stored and 2 left, number 3 still goes, so that a stale
  // name there cannot be read as a third entry by the next Load.
  for (int number = count + 1; number <= std::max(stored, count + 1); ++number)
    DeleteNumbered(number);
  std::lock_guard guard(lock_);
  // Set after the writes: if one of them throws, the old count stays and a later Save still
  // deletes up to it.
  storedCount_ = count;
}

void TCertificates::Add(const AnsiString& name, const AnsiString& cert, const AnsiString& key) {
  if (name.empty()) return;
  {
    std::lock_guard guard(lock_);
    entries_.push_back({name, cert, key});
  }
  // Save takes the same non-recursive mutex, so the block above must have released it.
  Save();
}

void TCertificates::Delete(int index) {
  {
    std::lock_guard guard(lock_);
    if (index < 1 || index > int(entries_.size())) return;
    // Index 2 erases position 1. The entries behind it move down one, and Save then rewrites them
    // under their new numbers and deletes the number left over.
    entries_.erase(entries_.begin() + (index - 1));
  }
  Save();
}

int TCertificates::Find(std::string_view name) const {
  std::lock_guard guard(lock_);
  // Position -1 becomes 0, the answer for a name that is not listed.
  return FindLocked(name) + 1;
}

std::optional<TCertificate> TCertificates::Lookup(std::string_view name) const {
  std::lock_guard guard(lock_);
  const int position = FindLocked(name);
  if (position < 0) return std::nullopt;
  return entries_[position];
}

int TCertificates::Count() const {
  std::lock_guard guard(lock_);
  return int(entries_.size());
}

int TCertificates::StoredCount() const {
  std::lock_guard guard(lock_);
  return storedCount_;
}

int TCertificates::FindLocked(std::string_view name) const {
  const auto found = std::find_if(entries_.begin(), entries_.end(), [name](const TCertificate& e) {
    return platform::win::SameAnsiText(e.Name, name);
  });
  return found == entries_.end() ? -1 : int(found - entries_.begin());
}

}  // namespace transports
