// The pool of parallel copiers: handing copies to idle copiers, answering their questions
// on the run's thread, and waiting for the pool at the end of a pass.
#include "base/MainThread.h"
#include "engine/SyncProfileRun.h"
#include "platform/win/Text.h"
#include "ui/Choice.h"
#include "ui/SyncMainFormBase.h"
#include "ui/UserIO.h"

namespace engine {

namespace {

constexpr int kFreeCopierWaitMs = 250;
constexpr int kDrainStepMs = 100;

}  // namespace

void tSyncProfileRun::CreateCopiers() {
  CopierEvent = std::make_unique<platform::win::TEvent>(true, false);
  for (int i = 0; i < ParallelCopyCount(); ++i) {
    std::unique_ptr<TPoolCopier> copier = NewPoolCopier();
    copier->RunEvent = CopierEvent.get();
    Copiers.push_back(std::move(copier));
  }
}

std::unique_ptr<TPoolCopier> tSyncProfileRun::NewPoolCopier() {
  throw ERunException(u"Parallel copying is not available in this program yet.");
}

bool tSyncProfileRun::WaitForCopierEvent(int milliseconds) {
  return CopierEvent && CopierEvent->WaitFor(platform::win::Milliseconds(milliseconds));
}

bool tSyncProfileRun::ServeCopier(TPoolCopier& copier, bool stop) {
  switch (copier.State()) {
    case csNone:
    case csCompleted:
      return true;
    case csReady:
      if (!stop) return true;
      copier.CopierState = csStopping;
      copier.WakeEvent.SetEvent();
      return false;
    case csDone:
      AfterPoolCopy(copier);
      return !stop;
    case csProblem:
      AnswerOverwriteQuestion(copier);
      return false;
    case csWarning:
      RelayCopierWarning(copier);
      return false;
    case csDecision:
      AnswerDecision(copier);
      return false;
    case csChoice:
      AnswerChoice(copier);
      return false;
    default:
      return false;
  }
}

TPoolCopier* tSyncProfileRun::GetFreeCopier() {
  if (Copiers.empty()) CreateCopiers();
  UpdateCopierGrid();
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
    if (existing == 0) {
      CancelRequest = -1;
      throw ERunException(u"Copying has stopped");
    }
    WaitForCopierEvent(kFreeCopierWaitMs);
    if (round % 4 == 0) UpdateCopierGrid();
    ui::ProcessMessagesIfMainThread();
  }
  return nullptr;
}

void tSyncProfileRun::WaitForCopiers(bool stop) {
  const int places = ParallelCopyCount();
  if (int(Copiers.size()) != places) return;
  for (;;) {
    CopierEvent->ResetEvent();
    int idle = 0;
    for (const auto& copier : Copiers) {
      if (!copier || ServeCopier(*copier, stop)) ++idle;
    }
    if (idle >= places) return;
    UpdateCopierGrid();
    if (places > 1) ShowStatus(u"Waiting for operations to complete", false, false, false, false);
    ui::ProcessMessagesIfMainThread();
    WaitForCopierEvent(kDrainStepMs);
    ui::ProcessMessagesIfMainThread();
    WaitForCopierEvent(kDrainStepMs);
    ui::ProcessMessagesIfMainThread();
  }
}

void tSyncProfileRun::FreeCopiers() {
  SetCheckpoint("FreeCop 1");
  Copiers.clear();
  SetCheckpoint("FreeCop 3");
  CopierEvent.reset();
  SetCheckpoint("FreeCop 4");
}

void tSyncProfileRun::AnswerOverwriteQuestion(TPoolCopier& copier) {
  copier.Answer =
      AskUserDecision(copier.QuestionKind, copier.SourcePath, copier.DestPath, true,
                      copier.SourceSize, copier.DestSize, copier.SourceTime, copier.DestTime);
  copier.Resume();
}

void tSyncProfileRun::AnswerDecision(TPoolCopier& copier) {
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
