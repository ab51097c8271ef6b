// Unattended defaults for warnings, questions and progress of the base library.
#include "base/UserHooks.h"

namespace base {

// Every request goes to a std::function in one process-wide hook set, and a fixed answer stands in
// while that member is empty: the caller's default for the questions, false for the two progress
// queries, nothing for the rest. The accessor hands out a reference to the same object each time,
// so a hook assigned through it takes effect with the next request.
UserHooks& InstalledUserHooks() {
  static UserHooks hooks;
  return hooks;
}

void Warn(const WideString& text) {
  if (const auto& warning = InstalledUserHooks().Warning) warning(text);
}

bool Confirm(const WideString& question, bool defaultAnswer) {
  const auto& confirm = InstalledUserHooks().Confirm;
  return confirm ? confirm(question, defaultAnswer) : defaultAnswer;
}

bool ConfirmWithin(const WideString& question, bool defaultAnswer, int timeoutSeconds) {
  const auto& confirm = InstalledUserHooks().ConfirmWithin;
  return confirm ? confirm(question, defaultAnswer, timeoutSeconds) : defaultAnswer;
}

bool ProgressWindowUp() {
  const auto& up = InstalledUserHooks().ProgressWindowUp;
  // Calling an empty std::function throws, so the test for a target has to come first.
  return up && up();
}

void SetProgressFileLine(const WideString& text) {
  if (const auto& set = InstalledUserHooks().SetProgressFileLine) set(text);
}

bool ProgressCancelPressed() {
  const auto& pressed = InstalledUserHooks().ProgressCancelPressed;
  return pressed && pressed();
}

void PumpProgressMessages() {
  if (const auto& pump = InstalledUserHooks().PumpProgressMessages) pump();
}

}  // namespace base
