// Unattended defaults for warnings and questions of the base library.
#include "base/UserHooks.h"

namespace base {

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

}  // namespace base
