// The decision dialog, its count-down and the stored answers.
#include "ui/Decision.h"

#include <algorithm>

#include "base/LocalisableTexts.h"
#include "base/MainThread.h"
#include "base/SettingsStore.h"
#include "base/TextHelpers.h"
#include "platform/forms/Presenter.h"
#include "platform/forms/Screen.h"
#include "platform/win/Text.h"
#include "ui/Progress.h"
#include "ui/UserIO.h"

namespace ui {

using platform::forms::MessageBoxRequest;
using platform::forms::MessageButtons;
using platform::forms::MessageIcon;
using platform::forms::TModalResult;

AnsiString SkippedQuestions;
AnsiString SkippedQuestionsAnswers;
// While this is false, the next numbered question reads both strings from the settings again and
// replaces what is in memory.
bool SkippedQuestionsLoaded = false;

namespace {

constexpr char kMainSection[] = "Main";
// Must stay below kTickMs, because Timer1Timer recognises the first tick by its shorter interval.
constexpr int kFirstTickMs = 100;
constexpr int kTickMs = 1000;

int AnswerCode(bool yes) {
  return yes ? 1 : 0;
}

// The answer a question gets when it is marked "not asked again".
int StoredAnswer(BYTE answerType, int questionNumber, bool defaultAnswer) {
  // Types 3 and 4 fix the answer, type 2 uses the remembered one, and other types fall back to the
  // caller's default. For type 2 an unanswered '*' counts as No. The strings must already be
  // padded to questionNumber, which starts at 1.
  switch (answerType) {
    case 2:
      return AnswerCode(SkippedQuestionsAnswers[size_t(questionNumber - 1)] == 'Y');
    case 3:
      return 1;
    case 4:
      return 0;
    default:
      return AnswerCode(defaultAnswer);
  }
}

// Only lengthens the strings, so existing marks are kept: "NNY" padded for question 6 becomes
// "NNYNNN". Nothing is written to the settings here.
void PadStoredAnswers(int questionNumber) {
  const size_t length = size_t(questionNumber);
  if (SkippedQuestions.size() < length) SkippedQuestions.resize(length, 'N');
  if (SkippedQuestionsAnswers.size() < length) SkippedQuestionsAnswers.resize(length, '*');
}

void StoreAnswer(int questionNumber, BYTE answerType, int result) {
  const size_t index = size_t(questionNumber - 1);
  SkippedQuestions[index] = 'Y';
  // For other types the character is left alone, since StoredAnswer() does not look at it.
  if (answerType == 2) SkippedQuestionsAnswers[index] = result == 1 ? 'Y' : 'N';
  // The strings are written whole, so padding added for lower question numbers reaches the
  // settings here as well.
  base::WriteSetting("SkippedQuestions", SkippedQuestions, kMainSection);
  base::WriteSetting("SkippedQuestionsAnswers", SkippedQuestionsAnswers, kMainSection);
}

WideString DecisionCaption(const AnsiString& caption) {
  return caption.empty() ? base::txtDecisionTitle() : platform::win::AnsiToWide(caption);
}

// The application's message box for a question; nobody watching takes the default.
TModalResult AskInMessageBox(const WideString& question, const WideString& caption,
                             MessageIcon icon, bool defaultAnswer, bool allowCancel) {
  MessageBoxRequest request{question, caption, icon,
                            allowCancel ? MessageButtons::YesNoCancel : MessageButtons::YesNo,
                            defaultAnswer ? platform::forms::mrYes : platform::forms::mrNo};
  return platform::forms::CurrentPresenter().MessageBox(request);
}

}  // namespace

void LoadSkippedQuestions() {
  // Reading again would drop padding that exists only in memory.
  if (SkippedQuestionsLoaded) return;
  SkippedQuestions = base::ReadSetting("SkippedQuestions", kMainSection, true);
  SkippedQuestionsAnswers = base::ReadSetting("SkippedQuestionsAnswers", kMainSection, true);
  SkippedQuestionsLoaded = true;
}

TFDecision::TFDecision() : tKZForm(u"FDecision") {
  BorderStyle = platform::forms::TFormBorderStyle::bsDialog;
  BorderIcons = platform::forms::biSystemMenu;
  SetClientWidth(280);
  SetClientHeight(100);
  Label1.SetBounds(10, 10, 260, 13);
  Label1.ShowAccelChar = false;
  CountDownLabel.SetBounds(10, 70, 260, 13);
  int left = 10;
  for (TKZButton* button : {&btJa, &btNein, &btCancel}) {
    button->SetLeft(left);
    button->SetTop(33);
    button->SetWidth(75);
    button->SetHeight(25);
    // Yes and No both close the dialog with mrOk. Which one was clicked is known only from
    // AnsweredYes, so Ask() reads the flags and not the modal result.
    button->ModalResult = platform::forms::mrOk;
    // 75 px of button and a gap of 10 put the three buttons at 10, 95 and 180.
    left += 85;
  }
  btCancel.ModalResult = platform::forms::mrCancel;
  btCancel.Cancel = true;
  btJa.OnClick = [this] { AnsweredYes = true; };
  btNein.OnClick = [this] { AnsweredYes = false; };
  btCancel.OnClick = [this] { Cancelled = true; };
  // Shares its place with CountDownLabel. Prepare() fills the label only with a time-out and shows
  // the box only without one, so they do not overlap.
  cbSkip.SetBounds(10, 70, 260, 17);
  Timer1.SetEnabled(false);
  Timer1.SetInterval(kFirstTickMs);
  Timer1.SetOnTimer([this] { Timer1Timer(); });
}

void TFDecision::FormCreate() {
  RestorePosition = false;
  RestoreSize = false;
  btJa.SetCaption(base::txtButtonYes());
  btNein.SetCaption(base::txtButtonNo());
  btCancel.SetCaption(base::txtButtonCancel());
  cbSkip.SetCaption(u"Don't ask this again");
}

int TFDecision::Ask(const WideString& question, bool defaultAnswer, bool allowCancel,
                    const AnsiString& caption, int timeoutSeconds, int questionNumber,
                    BYTE answerType) {
  // Comes before the stored answers, so AutoAnswer overrides them and the settings are not even
  // read.
  if (AutoAnswer) return AnswerCode(defaultAnswer);
  if (questionNumber > 0) {
    LoadSkippedQuestions();
    // Makes the index questionNumber - 1 valid in both strings, for the look-ups here and for
    // StoreAnswer() later.
    PadStoredAnswers(questionNumber);
    if (SkippedQuestions[size_t(questionNumber - 1)] == 'Y') {
      return StoredAnswer(answerType, questionNumber, defaultAnswer);
    }
  }
  // Must be set before Prepare(), which uses it for the default button and for the answer named in
  // the count-down text.
  DefaultYes = defaultAnswer;
  // Once the main loop has ended, a message box takes the place of the dialog. It has no
  // count-down and no check box, so this path returns without storing an answer.
  if (platform::forms::TheMainLoop().Terminated()) {
    const TModalResult answer = AskInMessageBox(question, base::txtDecisionTitle(),
                                                MessageIcon::None, defaultAnswer, allowCancel);
    return answer == platform::forms::mrYes ? 1 : answer == platform::forms::mrCancel ? -1 : 0;
  }
  Prepare(question, allowCancel, caption, timeoutSeconds, questionNumber);
  ShowModal();
  // A dialog that closes with neither flag set counts as No.
  const int result = AnsweredYes ? 1 : Cancelled ? -1 : 0;
  if (questionNumber > 0 && cbSkip.Checked()) StoreAnswer(questionNumber, answerType, result);
  return result;
}

void TFDecision::Prepare(const WideString& question, bool allowCancel, const AnsiString& caption,
                         int timeoutSeconds, int questionNumber) {
  SetCaption(DecisionCaption(caption));
  Label1.SetCaption(question);
  btCancel.SetVisible(allowCancel);
  CountDownLabel.SetCaption(timeoutSeconds > 0 ? CountDownText(timeoutSeconds) : u"");
  // A timed question does not offer the box, and it is unchecked below, so an answer given by the
  // count-down is not stored.
  cbSkip.SetVisible(timeoutSeconds <= 0 && questionNumber > 0);
  btJa.Default = DefaultYes;
  btNein.Default = !DefaultYes;
  cbSkip.SetChecked(false);
  // A negative time-out becomes 0, which Timer1Timer() and ClosesByItself() take as waiting
  // without limit.
  Countdown = std::max(timeoutSeconds, 0);
}

WideString TFDecision::CountDownText(int seconds) const {
  return base::txtHINWEISin() + platform::win::AnsiToWide(base::IntToAnsiStr(seconds)) +
         base::txtSekundenwird() + (DefaultYes ? base::txtYes() : base::txtNo()) +
         base::txtAlsAntwort();
}

void TFDecision::FormShow() {
  TKZButton& defaultButton = DefaultYes ? btJa : btNein;
  defaultButton.SetFocus();
  AnsweredYes = false;
  CentreOn(platform::forms::ApplicationMainForm());
  // Has to follow CentreOn(), which would otherwise move the dialog back over the progress window.
  KeepBelowProgressWindow();
  SetModalResult(0);
  if (Label1.Caption().find(u"Esc=Ende") != WideString::npos) btCancel.SetCaption(u"Ende");
  LayOut();
  defaultButton.SetFocus();
  Timer1.SetInterval(kFirstTickMs);
  // Started for untimed questions too: their single tick brings the dialog to the front and then
  // the timer stays off.
  Timer1.SetEnabled(true);
}

void TFDecision::KeepBelowProgressWindow() {
  const TFProgress* progress = ThreadProgress;
  if (!progress || !progress->Visible()) return;
  // A progress window at 300 with a height of 120 gives 430. The dialog is only moved down, so one
  // that is already lower keeps its place.
  const int lowest = progress->Top() + progress->Height() + 10;
  if (Top() < lowest) SetTop(lowest);
}

// Gaps of 10 px (scaled): question, buttons, then the count-down or the check box.
void TFDecision::LayOut() {
  const int gap = platform::forms::Screen().Scaled(10);
  // The width only grows from the current one: a question 400 px wide at left 10 needs 10 + 400 +
  // 10 = 420 px, while a short one keeps the present width.
  int width = std::max(ClientWidth(), Label1.Left() + Label1.Width() + gap);
  if (!CountDownLabel.Caption().empty()) {
    width = std::max(width, CountDownLabel.Left() + CountDownLabel.Width() + gap);
  }
  SetClientWidth(width);
  const int buttonsTop = Label1.Top() + Label1.Height() + gap;
  for (TKZButton* button : {&btJa, &btNein, &btCancel}) button->SetTop(buttonsTop);
  const int buttonsBottom = buttonsTop + btJa.Height();
  CountDownLabel.SetTop(buttonsBottom + gap);
  cbSkip.SetTop(buttonsBottom + gap);
  // The buttons are the lowest row when there is neither a count-down nor a check box.
  int bottom = buttonsBottom;
  if (!CountDownLabel.Caption().empty()) {
    bottom = CountDownLabel.Top() + CountDownLabel.Height();
  } else if (cbSkip.Visible()) {
    bottom = cbSkip.Top() + cbSkip.Height();
  }
  SetClientHeight(bottom + gap);
}

// First tick after 100 ms, then one a second; the last second answers the default.
void TFDecision::Timer1Timer() {
  // Switched off first and on again only while seconds remain, so no further tick comes after the
  // answer.
  Timer1.SetEnabled(false);
  if (Timer1.Interval() < kTickMs) BringToFront();
  if (Countdown <= 0) return;
  // Compares the value before the decrement. From 30, the first tick leaves 29 and the thirtieth,
  // at 29.1 seconds, answers; from 1, the first tick answers after 100 ms.
  if (Countdown-- == 1) {
    AnsweredYes = DefaultYes;
    SetModalResult(platform::forms::mrOk);
    return;
  }
  Timer1.SetInterval(kTickMs);
  Timer1.SetEnabled(true);
  CountDownLabel.SetCaption(CountDownText(Countdown));
}

int DecisionBoxW(const WideString& question, bool defaultAnswer, bool allowCancel,
                 const AnsiString& caption, int timeoutSeconds, int questionNumber,
                 BYTE answerType) {
  if (AutoAnswer) return AnswerCode(defaultAnswer);
  if ((timeoutSeconds > 0 || questionNumber > 0) && base::IsMainThread()) {
    TAppFormScope<TFDecision> dialog;
    const int result = dialog->Ask(question, defaultAnswer, allowCancel, caption, timeoutSeconds,
                                   questionNumber, answerType);
    // Copied while the dialog still exists, as the scope ends with this block.
    UserCancelled = dialog->Cancelled;
    return result;
  }
  // The time-out is passed as 0, so DecisionBox() does not call back into this function. Its bool
  // cannot tell No from Cancel, so UserCancelled supplies the difference.
  if (DecisionBox(platform::win::WideToAnsi(question), defaultAnswer, allowCancel, 0)) return 1;
  return UserCancelled ? -1 : 0;
}

bool DecisionBox(const AnsiString& question, bool defaultAnswer, bool allowCancel,
                 int timeoutSeconds) {
  if (!base::IsMainThread()) {
    return UserDecisionDirectW(platform::win::AnsiToWide(question), defaultAnswer, allowCancel,
                               true, timeoutSeconds);
  }
  // Every question takes its default while AutoAnswer is on, the plain ones too.
  if (AutoAnswer) {
    UserCancelled = false;
    return defaultAnswer;
  }
  const AnsiString asked = question.find('?') == AnsiString::npos ? question + "?" : question;
  if (timeoutSeconds > 0) {
    // Without a question number there is no check box and no stored answer. Both 0 and -1 become
    // false, and a Cancel remains readable in UserCancelled.
    return DecisionBoxW(platform::win::AnsiToWide(asked), defaultAnswer, allowCancel, "",
                        timeoutSeconds, 0, 0) == 1;
  }
  // Cleared before asking, because below it is only ever set. A value left from an earlier
  // question would make DecisionBoxW() report this No as Cancel.
  UserCancelled = false;
  const TModalResult answer =
      AskInMessageBox(platform::win::AnsiToWide(asked), base::txtDecisionTitle(),
                      MessageIcon::Question, defaultAnswer, allowCancel);
  if (answer == platform::forms::mrCancel) UserCancelled = true;
  return answer == platform::forms::mrYes;
}

void InstallDecisionBox() {
  DecisionRoutine = DecisionBox;
}

}  // namespace ui
