// The list-building worker thread: lists the base level (or one folder) while its
// creator waits, adds the profile's include items, and hands its trace lines and
// any failure back to the waiting thread.
#include <cinttypes>
#include <cstdio>

#include "base/MainThread.h"
#include "base/PackedWideText.h"
#include "base/Paths.h"
#include "base/ThreadRunLog.h"
#include "base/WidePathParts.h"
#include "platform/win/Text.h"
#include "scan/ListBuilding.h"

namespace scan {

using platform::win::WideToUtf8;

namespace {

// Runs a traversal of the profile on a worker thread, or in place on the waiting thread when a
// side is an HTTP listing. Launch creates the worker and WaitForTraverseThread runs or awaits it,
// replays its trace lines and raises its failure again. The thread-local TraceBuffer decides where
// TraceLine writes: into the buffer of the current thread, or else into the run log. Include items
// follow the base level, and a folder among them is listed by a nested worker that shares the same
// Profile.
thread_local std::vector<AnsiString>* TraceBuffer = nullptr;

// Pads to at least eight digits: 0x1A2B becomes "00001A2B". The 24 characters leave room for the
// 16 digits of a 64-bit address.
AnsiString HexAddress(std::uintptr_t address) {
  char text[24];
  std::snprintf(text, sizeof text, "%08" PRIXPTR, address);
  return text;
}

}  // namespace

void TraceLine(std::string_view line) {
  if (TraceBuffer) {
    TraceBuffer->emplace_back(line);
  } else if (base::RunLogOpen()) {
    base::RunLogLine(line);
  }
}

bool TraceOn() {
  return TraceBuffer || base::RunLogOpen();
}

// Remembers the buffer that was active, so scopes on one thread can nest and the destructor puts
// the outer one back. The vector must outlive the scope.
ScopedTraceBuffer::ScopedTraceBuffer(std::vector<AnsiString>& lines) : previous_(TraceBuffer) {
  TraceBuffer = &lines;
}

ScopedTraceBuffer::~ScopedTraceBuffer() {
  TraceBuffer = previous_;
}

// LogOpen is settled here, on the creator's thread. TraceBuffer is thread-local, so the worker
// itself could not see that its creator is buffering. The two bool pointers are written by Work
// and must stay valid until the thread has been waited for.
TTraverseThread::TTraverseThread(bool createSuspended, tSyncProfilePrep& profile,
                                 tSyncProfilePrep::TTraverseLevel level, bool* somethingSkipped,
                                 bool* levelHasFiles)
    : TKZThread(createSuspended),
      LogOpen(TraceOn()),
      Profile(profile),
      Level(std::move(level)),
      SomethingSkipped(somethingSkipped),
      LevelHasFiles(levelHasFiles) {}

base::TKZThreadPtr<TTraverseThread> TTraverseThread::Launch(
    tSyncProfilePrep& profile, const tSyncProfilePrep::TTraverseLevel& level,
    bool* somethingSkipped, bool* levelHasFiles) {
  const bool inPlace = profile.LeftIsHttpListing || profile.RightIsHttpListing;
  return base::TKZThread::Create<TTraverseThread>(inPlace, profile, level, somethingSkipped,
                                                  levelHasFiles);
}

void TTraverseThread::Execute() {
  // A thread that ran in place is started once more only to be freed.
  if (Terminated() || Finished) return;
  // In place the code is already on the waiting thread: trace lines go to that thread's own
  // target, and an exception passes straight to the caller instead of into the failure fields.
  const bool inPlace = RunsInPlace();
  if (inPlace) {
    Work();
    return;
  }
  std::optional<ScopedTraceBuffer> buffer;
  if (LogOpen) buffer.emplace(LogBuffer);
  // Impersonation belongs to a thread, and a new thread does not inherit it, so the worker takes
  // on the token itself. The flag is kept so that the revert below matches what was done here.
  const bool hadToken = Profile.LogonToken.has_value();
  if (hadToken) platform::win::ImpersonateLoggedOnUser(*Profile.LogonToken);
  try {
    Work();
  } catch (const std::exception& error) {  // thread boundary: nothing may leave it
    FailureClass = platform::win::ExceptionClassName(error);
    FailureText =
        WideToUtf8(platform::win::ExceptionMessage(error)) + ", " + Profile.CheckpointsText();
    if (const auto* ours = dynamic_cast<const platform::win::Exception*>(&error))
      FailureAddress = reinterpret_cast<std::uintptr_t>(ours->Address());
    TraceLine("Traverse Exception " + FailureClass + ": " +
              WideToUtf8(platform::win::ExceptionMessage(error)) + " @" +
              HexAddress(FailureAddress) + ", " + Profile.CheckpointsText());
    Failed = true;
  }
  if (hadToken) platform::win::RevertToSelf();
  // Set after the failure fields are filled, because the waiter leaves its loop on this flag and
  // then reads them.
  Finished = true;
}

void TTraverseThread::Work() {
  Finished = false;
  Profile.Traverse(Level, *SomethingSkipped, *LevelHasFiles);
  // Only the base level, with an empty Where, adds the items. A nested worker for an included
  // folder has a Where of its own, so it does not add them again.
  if (!Profile.IncludeItems.empty() && Level.Where.empty()) AddIncludeItems();
  // Execute returns early for an in-place run, so the flag is set here. It stays false when the
  // traversal throws.
  if (RunsInPlace()) Finished = true;
}

void TTraverseThread::AddIncludeItems() {
  for (const WideString& item : Profile.IncludeItems) AddIncludeItem(item, true);
}

// Adds one item and its missing parents. For "\a\b\c.txt" the folder is "\a\b" and the name
// "c.txt"; "\a\b" is added first by a recursive call that passes false, so a parent gets an entry
// without its whole content being listed.
void TTraverseThread::AddIncludeItem(const WideString& path, bool traverseFolders) {
  WideString folder = base::WideExtractFileDir(path);
  const WideString name = base::WideExtractFileName(path);
  if (!folder.empty() && folder.back() == u'\\') folder.pop_back();
  if (!folder.empty() && folder[0] != u'\\') folder = u"\\" + folder;
  if (name.empty()) return;
  // Every missing parent gets its entry first, the outermost first.
  if (!folder.empty() && Profile.FindEntry(base::WideExtractFileDir(folder),
                                           base::WideExtractFileName(folder), true) < 0)
    AddIncludeItem(folder, false);
  // An item already in the list keeps its entry: it is not counted, decided or traversed a second
  // time.
  if (Profile.FindEntry(folder, name, true) >= 0) return;

  auto entry = std::make_unique<TFileListEntry>();
  entry->LeftBase =
      base::TPackedText(base::PackWideString(platform::win::Utf8ToWide(Profile.LeftBaseText), 0));
  entry->RightBase =
      base::TPackedText(base::PackWideString(platform::win::Utf8ToWide(Profile.RightBaseText), 0));
  entry->Folder = base::TPackedText(base::PackWideString(base::NormalizedFolderText(folder), 0));
  entry->SetName(name);
  entry->NormalizeFolder();
  entry->Action = cmUndetermined;
  Profile.DeepestLevel = std::max(Profile.DeepestLevel, entry->Depth);
  // The reference outlives the move below, since the list takes over the pointer and the entry
  // itself stays where it is.
  TFileListEntry& added = *entry;
  Profile.FileList.push_back(std::move(entry));
  ++Profile.EntryCount;
  ++Profile.ItemsFound;
  bool isFolder = false;
  Profile.CompletePair(added, nullptr, isFolder, false);
  Profile.DecideAction(added);
  if (!traverseFolders || !(added.LeftIsFolder || added.RightIsFolder)) return;
  tSyncProfilePrep::TTraverseLevel child = Level;
  child.Where = added.GetRelativePath(true);
  child.Level = added.Depth + 1;
  child.Recurse = true;
  child.PassedOn = true;
  child.ReportBaseAccess = false;
  child.LeftExists = added.LeftExists;
  child.RightExists = added.RightExists;
  // Nobody reads these results, but the nested worker writes to them; the wait below ends before
  // they go out of scope.
  bool skipped = false, hasFiles = false;
  auto nested = Launch(Profile, child, &skipped, &hasFiles);
  WaitForTraverseThread(Profile, nested);
}

void WaitForTraverseThread(tSyncProfilePrep& profile, base::TKZThreadPtr<TTraverseThread>& thread) {
  if (thread->RunsInPlace()) {
    thread->Execute();  // an exception here reaches the caller as it is
  } else {
    while (!thread->Finished) {
      // The main thread must keep serving synchronized calls, in waits of 100 ms, or a worker that
      // needs it would never finish. Any other thread can simply block.
      if (base::IsMainThread()) {
        base::CheckSynchronize(100);
      } else {
        thread->WaitFor();
      }
    }
    thread->WaitFor();
  }
  // A nested worker's lines join its creator's buffer; the outermost reach the log.
  for (const AnsiString& line : thread->LogBuffer) TraceLine(line);
  thread->LogBuffer.clear();
  const bool failed = thread->Failed;
  // The message is built while the thread still exists, as the reset below destroys its fields.
  // Throwing comes last, so the lines are replayed and the thread is released on failure too.
  const AnsiString text =
      thread->FailureClass + ": " + thread->FailureText + " @" + HexAddress(thread->FailureAddress);
  thread.reset();
  profile.Checkpoint("aftTrav");
  if (failed) throw EPrepException(platform::win::Utf8ToWide(text));
}

}  // namespace scan
