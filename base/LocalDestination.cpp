// The local file in the writing: created without a name or under a free partial name,
// then named or renamed over its final name in one step by its commit.
#include "base/LocalDestination.h"

#include <utility>

#include "base/WideFiles.h"
#include "platform/win/Errors.h"
#include "platform/win/FileHandles.h"
#include "platform/win/FileOperations.h"

namespace base {

namespace win = platform::win;

namespace {

// How many names are tried before a partial file is given up: the first, then the final
// name with kPartialSuffix and one "$" more each time.
constexpr int kPartialNameAttempts = 16;

bool NameIsTaken(Int64 error) {
  return error == win::ERROR_FILE_EXISTS || error == win::ERROR_ALREADY_EXISTS;
}

}  // namespace

tLocalDestination::tLocalDestination(WideString finalPath) : finalPath_(std::move(finalPath)) {
  file_.FileName = finalPath_;
}

tLocalDestination::~tLocalDestination() {
  file_.Close();
}

bool tLocalDestination::CreateUnderFreeName(const WideString& firstName) {
  unnamed_ = false;
  return UnderFreeName(firstName, [this](const WideString& name) {
    file_.FileName = name;
    return file_.CreateExclusive();
  });
}

bool tLocalDestination::CreateUnnamedIn(const WideString& folder, const WideString& spareName) {
  file_.FileName = spareName;
  if (!file_.CreateUnnamedIn(folder)) return false;
  unnamed_ = true;
  partialPath_ = spareName;
  return true;
}

bool tLocalDestination::CreateAt(const WideString& name) {
  unnamed_ = false;
  file_.FileName = name;
  if (!file_.CreateNew()) return false;
  LieUnder(name);
  return true;
}

bool tLocalDestination::OpenAt(const WideString& name) {
  unnamed_ = false;
  file_.FileName = name;
  if (!file_.OpenReadWrite()) return false;
  LieUnder(name);
  return true;
}

void tLocalDestination::TakeClosedFile(const WideString& name) {
  file_.Close();
  unnamed_ = false;
  file_.FileName = name;
  LieUnder(name);
}

void tLocalDestination::LieUnder(const WideString& name) {
  partialPath_ = name == finalPath_ ? WideString() : name;
}

bool tLocalDestination::NameUnderFreeName() {
  const WideString firstName = partialPath_;
  if (!UnderFreeName(firstName, [this](const WideString& name) { return file_.NameUnnamed(name); }))
    return false;
  unnamed_ = false;
  return true;
}

bool tLocalDestination::UnderFreeName(const WideString& firstName,
                                      const std::function<bool(const WideString&)>& take) {
  WideString name = firstName;
  WideString suffix = WideString(kPartialSuffix) + u'$';
  for (int attempt = 0; attempt < kPartialNameAttempts; ++attempt) {
    if (take(name)) {
      partialPath_ = name;
      return true;
    }
    if (!NameIsTaken(file_.LastError)) return false;
    name = finalPath_ + suffix;
    suffix += u'$';
  }
  return false;
}

// The final name while it is free; else a partial name, from which the commit replaces the
// file found there as it replaces any.
bool tLocalDestination::NameUnnamed() {
  if (file_.NameUnnamed(finalPath_)) {
    unnamed_ = false;
    partialPath_.clear();
    return true;
  }
  return file_.LastError == win::ERROR_ALREADY_EXISTS && NameUnderFreeName();
}

TCommitStep tLocalDestination::Commit(const TLocalCommit& how) {
  if (how.Flush && file_.IsOpen() && !win::FlushFileBuffers(file_.Handle)) {
    FailWithLastError();
    return TCommitStep::kFlush;
  }
  const bool writtenUnnamed = unnamed_;
  if (unnamed_ && !NameUnnamed()) return TCommitStep::kName;
  // A file written unnamed is complete once named (the local file systems that make such
  // files report nothing on closing): the next file need not wait for its closing.
  if (writtenUnnamed) {
    file_.CloseSoon();
  } else if (!file_.Close()) {
    return TCommitStep::kClose;
  }
  if (!partialPath_.empty()) {
    if (!Place(how)) {
      FailWithLastError();
      return TCommitStep::kPlace;
    }
    file_.FileName = finalPath_;
    partialPath_.clear();
  }
  if (how.FlushFolder && !win::FlushFolderOf(finalPath_)) {
    FailWithLastError();
    return TCommitStep::kFolderFlush;
  }
  return TCommitStep::kDone;
}

bool tLocalDestination::Place(const TLocalCommit& how) {
  if (how.ReplaceExisting) return win::ReplaceWithOwnFile(partialPath_, finalPath_);
  if (win::PlaceOwnFile(partialPath_, finalPath_)) return true;
  if (win::GetLastError() != win::ERROR_ALREADY_EXISTS || !how.OnNameTaken) return false;
  const DWORD prepared = how.OnNameTaken();
  if (prepared != 0) {
    win::SetLastError(prepared);
    return false;
  }
  return win::ReplaceWithOwnFile(partialPath_, finalPath_);
}

void tLocalDestination::FailWithLastError() {
  file_.LastError = win::GetLastError();
}

void tLocalDestination::Discard() noexcept {
  file_.Close();
  if (!unnamed_ && !partialPath_.empty()) WideDeleteFile(partialPath_);
  partialPath_.clear();
  unnamed_ = false;
}

}  // namespace base
