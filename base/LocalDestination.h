// A local file in the writing that takes its final name only once it is complete: it is
// written without a name (where the file system makes such files) or under a partial name
// beside the final one, and its commit names it or renames it over the final one in one
// step. A file that carries a name is never emptied to make a partial one. The copier's
// block copy and the local side's outputs (base/SideStreams.h) both write through it.
//
// The final file itself may also be opened, for an update in place, which has no partial
// name and nothing to rename. Nothing here throws: a step that fails returns false with
// File().LastError (platform::win codes).
#pragma once

#include <functional>
#include <string_view>
#include <utility>

#include "base/KZFile.h"
#include "platform/win/Types.h"

namespace base {

using platform::win::DWORD;
using platform::win::WideString;

// The first partial name ends in ".$$$", which the listing knows as the copier's own: a file
// cut off by a crash is never taken for one of the user's. Further names add a "$" each.
inline constexpr std::u16string_view kPartialSuffix = u".$$$";

// How a finished file takes its final name.
struct TLocalCommit {
  // Writes the file's bytes through to the disk before it is named.
  bool Flush = false;
  // A file under the final name is replaced. Without, the name is taken only while it is free:
  // a file or folder there fails the commit with 183 and stays as it was, unless
  // OnNameTaken prepares it (returning 0) to be replaced after all.
  bool ReplaceExisting = true;
  // A file came under the final name after the caller looked: 0 replaces it, any other code
  // fails the commit with that code.
  std::function<DWORD()> OnNameTaken;
  // Makes the new name durable in its folder.
  bool FlushFolder = false;
};

// The step at which a commit stopped; kDone once the file carries its final name.
enum class TCommitStep { kDone, kFlush, kName, kClose, kPlace, kFolderFlush };

class tLocalDestination {
 public:
  explicit tLocalDestination(WideString finalPath);
  tLocalDestination(const tLocalDestination&) = delete;
  tLocalDestination& operator=(const tLocalDestination&) = delete;
  // Closes the file; a partial file stays (Discard removes it).
  ~tLocalDestination();

  // The open file, for block writes, kernel range copies and reads of what it holds.
  tWinFile64& File() { return file_; }
  const WideString& FinalPath() const { return finalPath_; }
  // The final name moved (a numbered name) before the file was named.
  void SetFinalPath(WideString finalPath) { finalPath_ = std::move(finalPath); }
  // The name the file lies under until its commit; empty while it is the final file itself.
  // For a file without a name: the first partial name it takes should the final name be
  // taken when it is named.
  const WideString& PartialPath() const { return partialPath_; }
  bool Unnamed() const { return unnamed_; }

  // --- Creating and opening: false with File().LastError ---------------------------------
  // Creates a new file under the first free name of `firstName`, then the final name with
  // ".$$$$", ".$$$$$"...: a name taken (a leftover, or the user's own) is never emptied.
  bool CreateUnderFreeName(const WideString& firstName);
  // A new file without a name in `folder` (50 where its file system makes none): nobody else
  // can open it, and it is gone when closed unless named. `spareName` is the first partial
  // name it takes where it cannot take its final one.
  bool CreateUnnamedIn(const WideString& folder, const WideString& spareName);
  // Creates the file under `name`, emptying a file there: the final name itself, or a name
  // that is the copy's own (an unfinished copy kept for resuming).
  bool CreateAt(const WideString& name);
  // Opens the file under `name` for reading and writing: the final file for an update in
  // place, or a partial file to go on with (an unfinished copy, a copy of the destination).
  bool OpenAt(const WideString& name);
  // The file lies complete under `name` already, closed: its commit only renames it.
  void TakeClosedFile(const WideString& name);
  // Gives the open unnamed file the first free name from its spare name on (as
  // CreateUnderFreeName picks them): it can then be reopened and renamed like any partial file.
  bool NameUnderFreeName();

  // --- Finishing -------------------------------------------------------------------------
  // Flushes when asked, names an unnamed file (the final name while free, else a free
  // partial name), closes, renames the partial file over the final name, flushes the folder
  // when asked. Once done the file is closed under its final name; before, it is where the
  // failed step left it (a failed close or rename leaves the partial file closed).
  TCommitStep Commit(const TLocalCommit& how);
  // Closes the file and removes a partial file; an unnamed file goes with its handle.
  void Discard() noexcept;

 private:
  bool UnderFreeName(const WideString& firstName,
                     const std::function<bool(const WideString&)>& take);
  bool NameUnnamed();
  bool Place(const TLocalCommit& how);
  // The file now lies under `name`: the final name, or a partial one.
  void LieUnder(const WideString& name);
  void FailWithLastError();

  tWinFile64 file_;
  WideString finalPath_;
  WideString partialPath_;
  bool unnamed_ = false;
};

}  // namespace base
