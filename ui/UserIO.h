// Warnings, yes/no questions and text input from any thread. Only the main thread shows
// anything; a TKZThread worker hands its warning to the main thread and waits; any other
// thread, and every question nobody can answer, gets the caller's default.
#pragma once

#include <atomic>
#include <utility>

#include "platform/win/Types.h"

namespace ui {

using platform::win::AnsiString;
using platform::win::WideString;

// While on (the start value), warnings show nothing.
extern std::atomic<bool> NoUserInterface;
// The next two belong to the thread that asks: a question is answered on the thread that
// asks it, and each run of a thread-runner asks on a thread of its own, so one run's answers
// never reach another.
// While on, the decision dialog answers every question with its default at once.
extern thread_local bool AutoAnswer;
// True when the last question was answered with Cancel; questions answered by default
// clear it.
extern thread_local bool UserCancelled;

// Sets AutoAnswer for a scope (code that must reach the user clears it around one
// question) and puts the previous value back, also when the scope ends by an exception.
class AutoAnswerScope {
 public:
  explicit AutoAnswerScope(bool value) : previous_(std::exchange(AutoAnswer, value)) {}
  ~AutoAnswerScope() { AutoAnswer = previous_; }
  AutoAnswerScope(const AutoAnswerScope&) = delete;
  AutoAnswerScope& operator=(const AutoAnswerScope&) = delete;

 private:
  bool previous_;
};

// The routine UserDecision asks through on the main thread: (question, default answer,
// allow cancel, time-out in seconds) -> true for Yes. The decision dialog installs itself.
using TDecisionRoutine = bool (*)(const AnsiString& question, bool defaultAnswer, bool allowCancel,
                                  int timeoutSeconds);
extern std::atomic<TDecisionRoutine> DecisionRoutine;

// Show a warning (or, for ESCWarning with information set, a note); always true. Nothing
// is shown while NoUserInterface is on or nobody is watching.
bool ESCWarning(const AnsiString& text, bool information);
bool ESCWarningW(const WideString& text);

// On the main thread asks through DecisionRoutine; on any other thread answers the
// default at once. The fourth argument has no effect.
bool UserDecision(const AnsiString& question, bool defaultAnswer, bool allowCancel, bool unused,
                  int timeoutSeconds);
// Always the default answer, on any thread.
bool UserDecisionW(const WideString& question, bool defaultAnswer, bool allowCancel, bool unused,
                   int timeoutSeconds);
// Show nothing: clear UserCancelled and return the default answer.
bool UserDecisionDirect(const AnsiString& question, bool defaultAnswer, bool allowCancel,
                        int timeoutSeconds);
bool UserDecisionDirectW(const WideString& question, bool defaultAnswer, bool allowCancel,
                         bool unused, int timeoutSeconds);

// Asks the presenter for a line of text (at most maxLength characters) on the main thread;
// elsewhere, or when nobody types one, the answer is empty, which callers take as no answer.
void UserInputText(const AnsiString& prompt, int maxLength, bool passwordInput, AnsiString& answer);

}  // namespace ui
