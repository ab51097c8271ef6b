// The pool of parallel copiers: handing copies to idle copiers, answering their questions
// on the run's thread, and waiting for the pool at the end of a pass.
#include "base/BufferTextFile.h"
#include "base/MainThread.h"
#include "base/ThreadRunLog.h"
#include "engine/CopyThread.h"
#include "engine/FileCopyClass.h"
#include "engine/SyncProfileRun.h"
#include "platform/win/Text.h"
#include "ui/Choice.h"
#include "ui/SyncMainFormBase.h"
#include "ui/UserIO.h"

namespace engine {

namespace {

// Longest single wait of GetFreeCopier. A signalled copier event ends it sooner, and a time-out
// still leads to a new cancel check and a new look at every copier.
constexpr int kFreeCopierWaitMs = 250;
constexpr int kDrainStepMs = 100;

}  // namespace

// --- A pool place over a file copier -------------------------------------------------------

TPoolFileCopier::TPoolFileCopier(TCopierRun& run) : Copier(std::make_unique<TFileCopyClass>(run)) {
  Copier->Parallel = true;
  if (run.Copier) Copier->BufferCapacity = run.Copier->BufferCapacity;
  Copier->CopierState = csReady;
}

// The file copier ends its worker (terminate, wake, wait) before it goes.
TPoolFileCopier::~TPoolFileCopier() = default;

int TPoolFileCopier::State() const {
  return Copier->CopierState.load();
}

// Copies the worker's question into the pool place, so that AnswerOverwriteQuestion,
// AnswerDecision, AnswerChoice and RelayCopierWarning work on TPoolCopier fields alone.
// ServeCopier calls it before each of them; the reply goes back through Resume.
void TPoolFileCopier::TakeQuestion() {
  QuestionKind = Copier->QuestionKind;
  SourcePath = Copier->Copy.SourcePath;
  DestPath = Copier->Copy.DestPath;
  SourceSize = Copier->Copy.SourceSize;
  DestSize = Copier->Copy.DestSize;
  SourceTime = Copier->Copy.SourceTime;
  DestTime = Copier->Request.DestTime;
  QuestionText = platform::win::WideToAnsi(Copier->QuestionText);
  QuestionDefault = Copier->QuestionDefault != 0;
  QuestionFlags = Copier->QuestionFlags;
  QuestionTimeout = Copier->QuestionTimeout;
  ChoiceDefault = Copier->ChoiceDefault;
}

// The answers are stored before the event is set, since the woken worker goes on with them. The
// state turns busy before that too: left at a question state, the next look of ServeCopier would
// ask the same question again.
void TPoolFileCopier::Resume() {
  Copier->Answer = Answer;
  Copier->DecisionAnswer = DecisionAnswer;
  Copier->CopierState = csBusy;
  Copier->WakeEvent->SetEvent();
}

void TPoolFileCopier::Stop() {
  // A copier that never had a request has no worker to end.
  if (!Copier->Worker || Copier->Worker->Finished()) {
    // With no live worker nobody else would move the state on, and WaitForCopiers(true) would
    // never see this place as finished.
    Copier->CopierState = csCompleted;
    return;
  }
  Copier->CopierState = csStopping;
  Copier->WakeEvent->SetEvent();
}

// --- The pool -------------------------------------------------------------------------------

void tSyncProfileRun::CreateCopiers() {
  // The workers signal the event of the run's copier host; the pool waits on it.
  if (!CopierHost) CopierHost = std::make_unique<TRunCopier>(*this);
  // One event serves the whole pool, so a single wait covers all copiers. It belongs to
  // CopierHost, which therefore has to outlive them.
  CopierEvent = &CopierHost->CopierEvent;
  CopierEvent->ResetEvent();
  for (int i = 0; i < ParallelCopyCount(); ++i) {
    std::unique_ptr<TPoolCopier> copier = NewPoolCopier();
    copier->RunEvent = CopierEvent;
    Copiers.push_back(std::move(copier));
  }
}

std::unique_ptr<TPoolCopier> tSyncProfileRun::NewPoolCopier() {
  return std::make_unique<TPoolFileCopier>(*CopierHost);
}

// Books a finished copy on the run's thread. A pool place without a file copier has nothing to
// book and is only made ready again.
void tSyncProfileRun::AfterPoolCopy(TPoolCopier& copier) {
  TFileCopyClass* fileCopier = copier.FileCopier();
  if (!fileCopier) {
    copier.CopierState = csReady;
    return;
  }
  // The worker's log lines join the run log before the copy is booked.
  if (base::RunLogOpen() && fileCopier->Worker && fileCopier->Worker->WorkerLog) {
    fileCopier->Worker->WorkerLog->WriteTo(base::ThreadRunLog().File, true);
  }
  PerformStuffAfterCopying(*fileCopier);
}

void tSyncProfileRun::RelayCopierWarning(TPoolCopier& copier) {
  if (base::IsMainThread() && CopierHost) {
    CopierHost->ShowWarning(platform::win::AnsiToWide(copier.QuestionText));
  }
  // Resumed even when the warning is not shown off the main thread; otherwise the copier would
  // keep its place with an unanswered warning.
  copier.Resume();
}

bool tSyncProfileRun::WaitForCopierEvent(int milliseconds) {
  return CopierEvent && CopierEvent->WaitFor(platform::win::Milliseconds(milliseconds));
}

// Handles one copier's current state without waiting for it. With stop false, true means the place
// can take a new copy; with stop true, it means the copier has ended. Answered questions return
// false, because the copier is busy again afterwards.
bool tSyncProfileRun::ServeCopier(TPoolCopier& copier, bool stop) {
  switch (copier.State()) {
    case csNone:
    case csCompleted:
      return true;
    case csReady:
      if (!stop) return true;
      // Stopping takes more than one look: this one sends the request, and a later one finds
      // csCompleted and counts the place.
      copier.Stop();
      return false;
    case csDone:
      AfterPoolCopy(copier);
      // A booked copy frees its place at once, but when stopping the copier still has to be ended,
      // which a later look does.
      return !stop;
    case csProblem:
      copier.TakeQuestion();
      AnswerOverwriteQuestion(copier);
      return false;
    case csWarning:
      copier.TakeQuestion();
      RelayCopierWarning(copier);
      return false;
    case csDecision:
      copier.TakeQuestion();
      AnswerDecision(copier);
      return false;
    case csChoice:
      copier.TakeQuestion();
      AnswerChoice(copier);
      return false;
    default:
      return false;
  }
}

// Returns the first copier in pool order that can take a copy, building the pool on first use.
// Null means that the run was cancelled, so callers must check for it.
TPoolCopier* tSyncProfileRun::GetFreeCopier() {
  if (Copiers.empty()) CreateCopiers();
  UpdateCopierGrid(true);
  for (int round = 1; !CheckCancel(false); ++round) {
    // Reset before looking: a copier that finishes after the look sets the event again,
    // so the wait below cannot sleep through it.
    CopierEvent->ResetEvent();
    int existing = 0;
    for (const auto& copier : Copiers) {
      if (!copier) continue;
      ++existing;
      if (ServeCopier(*copier, false)) return copier.get();
    }
    // If every place is empty no copier can ever become free, and the loop would wait for good.
    // The cancel request is set before the throw so that the rest of the run stops as well.
    if (existing == 0) {
      CancelRequest = -1;
      throw ERunException(u"Copying has stopped");
    }
    WaitForCopierEvent(kFreeCopierWaitMs);
    // Without events four rounds of 250 ms make about one second between grid updates.
    if (round % 4 == 0) UpdateCopierGrid(true);
    ui::ProcessMessagesIfMainThread();
  }
  return nullptr;
}

// Serves the pool until every place is idle or, with stop, ended. A pool that was not built, such
// as 0 copiers for 3 places, returns at once.
void tSyncProfileRun::WaitForCopiers(bool stop) {
  const int places = ParallelCopyCount();
  if (int(Copiers.size()) != places) return;
  for (;;) {
    CopierEvent->ResetEvent();
    int idle = 0;
    for (const auto& copier : Copiers) {
      // An empty place counts as idle; otherwise the count could never reach the number of places.
      if (!copier || ServeCopier(*copier, stop)) ++idle;
    }
    if (idle >= places) return;
    UpdateCopierGrid(true);
    if (places > 1)
      ShowStatus(u"Waiting for operations to complete", /*hideCounter=*/false, /*hideBytes=*/false,
                 /*toForeground=*/false, /*toMultiCom=*/false);
    ui::ProcessMessagesIfMainThread();
    // The wait is split in two so that window messages are handled at least about every 100 ms.
    WaitForCopierEvent(kDrainStepMs);
    ui::ProcessMessagesIfMainThread();
    WaitForCopierEvent(kDrainStepMs);
    ui::ProcessMessagesIfMainThread();
  }
}

int tSyncProfileRun::CopiesInPool() const {
  int carried = 0;
  for (const auto& copier : Copiers) {
    if (!copier) continue;
    const int state = copier->State();
    // csDone and the question states count as carried: such a copy holds a place but is not booked
    // yet.
    if (state != csNone && state != csReady && state != csStopping && state != csCompleted) {
      ++carried;
    }
  }
  return carried;
}

// Copies under way count towards the limit until their outcome is known. With a limit of 10, 8
// copied and 2 in the pool, the pool is drained first; if only one of the two is booked as copied,
// 9 is below 10 and another copy may start.
bool tSyncProfileRun::CopyLimitReached() {
  const tSyncResults* results = ResultsOf(*this);
  if (!results || results->CopyLimit <= 0) return false;
  const auto copied = [results] { return results->CopiedToRight + results->CopiedToLeft; };
  if (copied() + CopiesInPool() < results->CopyLimit) return false;
  if (CopiesInPool() > 0) WaitForCopiers(false);
  return copied() >= results->CopyLimit;
}

void tSyncProfileRun::FreeCopiers() {
  SetCheckpoint("FreeCop 1");
  // The copiers go before the event pointer is dropped, as each holds the same event in RunEvent.
  // An empty list makes the next GetFreeCopier build a new pool.
  Copiers.clear();
  SetCheckpoint("FreeCop 3");
  CopierEvent = nullptr;
  SetCheckpoint("FreeCop 4");
}

void tSyncProfileRun::AnswerOverwriteQuestion(TPoolCopier& copier) {
  copier.Answer =
      AskUserDecision(copier.QuestionKind, copier.SourcePath, copier.DestPath, true,
                      copier.SourceSize, copier.DestSize, copier.SourceTime, copier.DestTime);
  copier.Resume();
}

void tSyncProfileRun::AnswerDecision(TPoolCopier& copier) {
  // Off the main thread no dialog is opened and the question's default is the answer.
  copier.DecisionAnswer = base::IsMainThread()
                              ? ui::UserDecision(copier.QuestionText, copier.QuestionDefault, false,
                                                 false, copier.QuestionTimeout)
                              : copier.QuestionDefault;
  copier.Resume();
}

void tSyncProfileRun::AnswerChoice(TPoolCopier& copier) {
  copier.Answer =
      ui::FChoice().Choose(platform::win::AnsiToWide(copier.QuestionText),
                           {u"Try again on same destination volume",
                            u"Try again after I insert new disk", u"Don't retry this file"},
                           copier.ChoiceDefault, false);
  copier.Resume();
}

}  // namespace engine
