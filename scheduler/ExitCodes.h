// The program's exit codes, which every process mode ends with.
#pragma once

namespace scheduler {

enum TExitCode : int {
  kExitSuccess = 0,      // ended as asked; every profile of "/RUN=" succeeded
  kExitRunFailed = 1,    // a profile of "/RUN=" ran and failed
  kExitCannotStart = 2,  // a profile or the settings could not be used; nothing ran
  kExitRestart = 75,     // the service ended for an automatic restart; its manager starts it again
  // Plus the signal's number: an end signal stopped the "/RUN=" profiles, as shells count it.
  kExitEndedBySignal = 128,
};

}  // namespace scheduler
