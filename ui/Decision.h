// Yes/no questions with a count-down that answers by itself, and stored answers for
// questions the user chose not to be asked again.
#pragma once

#include "platform/forms/MainLoop.h"
#include "ui/KZButton.h"
#include "ui/KZForm.h"

namespace ui {

using platform::win::BYTE;

// The stored answers (settings "SkippedQuestions" and "SkippedQuestionsAnswers" of
// section "Main"): character n belongs to question n. A mark 'Y' means "not asked again";
// the answers are 'Y', 'N' or '*' (none stored). Read once per process; main thread.
extern AnsiString SkippedQuestions;
extern AnsiString SkippedQuestionsAnswers;
extern bool SkippedQuestionsLoaded;
void LoadSkippedQuestions();

// The dialog behind DecisionBoxW; created for one question and freed afterwards.
class TFDecision : public tKZForm {
 public:
  TFDecision();

  platform::forms::TLabel Label1{this};
  platform::forms::TLabel CountDownLabel{this};
  TKZButton btJa{this};
  TKZButton btNein{this};
  TKZButton btCancel{this};
  platform::forms::TCheckBox cbSkip{this};
  platform::forms::TTimer Timer1;

  // Seconds left; 0 when the question waits for an answer.
  int Countdown = 0;
  bool DefaultYes = false;
  bool Cancelled = false;
  bool AnsweredYes = false;

  // Asks (or answers from the stored answers): 1 Yes, 0 No, -1 Cancel.
  int Ask(const WideString& question, bool defaultAnswer, bool allowCancel,
          const AnsiString& caption, int timeoutSeconds, int questionNumber, BYTE answerType);

  bool ClosesByItself() const override { return Countdown > 0; }

 protected:
  void FormCreate() override;
  void FormShow() override;
  void Timer1Timer();

 private:
  void Prepare(const WideString& question, bool allowCancel, const AnsiString& caption,
               int timeoutSeconds, int questionNumber);
  void KeepBelowProgressWindow();
  void LayOut();
  WideString CountDownText(int seconds) const;
};

// The question as a dialog when it has a time-out or a question number and this is the main
// thread; otherwise as DecisionBox. 1 Yes, 0 No, -1 Cancel. With AutoAnswer: the default
// at once. An empty caption is "Question".
int DecisionBoxW(const WideString& question, bool defaultAnswer, bool allowCancel,
                 const AnsiString& caption, int timeoutSeconds, int questionNumber,
                 BYTE answerType);
// The routine behind UserDecision: a message box, or the dialog with a time-out. Workers
// get the default. A question without "?" gets one appended.
bool DecisionBox(const AnsiString& question, bool defaultAnswer, bool allowCancel,
                 int timeoutSeconds);

// Makes DecisionBox the routine that UserDecision asks through.
void InstallDecisionBox();

}  // namespace ui
