// The undo journal of a file updated in place: before a range of the file is
// overwritten (or cut off), its old bytes are appended to "<file>.$vrldundo$"
// and made durable, so that an update cut off at any moment can be undone.
// The journal is removed once the updated file is durable; a journal found
// later belongs to an update that never finished, and rolling it back gives
// the file its old content, size and time again.
//
// Layout: a header (magic, the file's old size and last-write time, its device
// and inode, an MD5 of these) and records (position, length, the old bytes, an
// MD5 of them). A header that does not check out belongs to a journal cut off
// before the file was touched; records are applied up to the first one that
// does not check out, which was cut off before its range was overwritten.
#pragma once

#include <cstdint>
#include <set>
#include <string_view>

#include "platform/win/FileHandles.h"
#include "platform/win/Types.h"

namespace base {

using platform::win::DWORD;
using platform::win::Int64;
using platform::win::WideString;

inline constexpr std::u16string_view kUndoJournalSuffix = u".$vrldundo$";

WideString UndoJournalPath(const WideString& file);
// The name of the file a journal name stands for; empty for any other name.
std::u16string_view UndoJournalOwner(std::u16string_view name);

// The journal of one update, written by the updater. Closing it (or destroying it)
// leaves the journal on the disk: only Discard removes it.
class TUndoJournal {
 public:
  explicit TUndoJournal(WideString file);
  TUndoJournal(const TUndoJournal&) = delete;
  TUndoJournal& operator=(const TUndoJournal&) = delete;

  // Keeps the old bytes of [position, position + count) that lie within the file's old
  // size before they are overwritten; the first call writes the journal's header first.
  // `file` is the updated file, open for reading. Durable when it returns true; false with
  // LastError (the file must then not be written).
  bool SaveOldBytes(platform::win::FileHandle& file, Int64 position, Int64 count);
  // A journal exists on the disk (the file may have been written).
  bool Started() const { return started_; }
  // The update is complete and the file durable: the journal goes.
  bool Discard();
  // Lets go of the journal, leaving it on the disk for a roll-back.
  void Close();
  DWORD LastError() const { return error_; }

 private:
  bool Begin(platform::win::FileHandle& file);
  bool AppendRecord(platform::win::FileHandle& file, Int64 position, Int64 count);
  bool Fail();

  WideString file_, path_;
  platform::win::FileHandle journal_;
  Int64 oldSize_ = 0;
  std::set<Int64> saved_;
  bool started_ = false;
  DWORD error_ = 0;
};

enum class TRollBackResult {
  NoJournal,
  // The file has its old content, size and time again; the journal is gone.
  RolledBack,
  // The journal was cut off before the file was touched, or belongs to a file no longer
  // there under the name; it is gone and the file is as it was.
  JournalDropped,
  // Another update holds the journal: the file is being written now.
  Busy,
  // Reading the journal or writing the file failed (`error`); the journal stays.
  Failed,
};

// Rolls back the update of `file` that its journal tells of, if any.
TRollBackResult RollBackInterruptedUpdate(const WideString& file, DWORD& error);

}  // namespace base
