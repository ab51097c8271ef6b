// The trace names of the pipe's codes.
#include "scheduler/SchedulerCodes.h"

#include <array>
#include <string_view>

namespace scheduler {

namespace {

// Turns the pipe's numeric codes into the names trace lines show. Two tables, one for commands and
// one for statuses, are indexed directly by code, and both public functions pass theirs to one
// shared lookup, which falls back to the number itself. The tables are constant, so calls need no
// order and no lock. Position is the only link to TSchedulerMsg: a new command needs its name at
// the index equal to its value and the array size raised with it.
constexpr std::array<std::string_view, 22> kMsgNames{"msgNone",
                                                     "msgUpdateProfileListAndStartTimer",
                                                     "msgStopTimer",
                                                     "msgStartTimer",
                                                     "msgEndTimerProcess",
                                                     "msgUpdateProfileDetails",
                                                     "msgShowMainWindow",
                                                     "msgStopAll",
                                                     "msgEnquireGrid",
                                                     "msgCancel",
                                                     "msgUpdateProfileList",
                                                     "msgCancelProfile",
                                                     "msgManuallyRunningInfo",
                                                     "msgGoodBye",
                                                     "msgTrayStatus",
                                                     "msgStopTimerAndClosePipe",
                                                     "msgUpdateProgramSettings",
                                                     "msgRunUserProfile",
                                                     "msgGetProfileINI",
                                                     "msgGetProfileList",
                                                     "msgStopActivityUntilTomorrow",
                                                     "msgStopProfileAndScheduler"};

// Entry i must name the TSchedulerStatus of value i, so tsaProgressText, 11, is the twelfth entry.
// The compiler rejects more names than the size says, but accepts fewer: the entries left over are
// empty, and their codes would be traced as empty text instead of a number.
constexpr std::array<std::string_view, 24> kStatusNames{"tsaNone",
                                                        "tsaStopped",
                                                        "tsaStopping",
                                                        "tsaStarting",
                                                        "tsaSchedulerRunning",
                                                        "tsaTerminating",
                                                        "tsaStatusUpdate",
                                                        "tsaUpdateGrid",
                                                        "tsaProgress",
                                                        "tsaWaitState",
                                                        "tsaException",
                                                        "tsaProgressText",
                                                        "tsaShowMainProgram",
                                                        "tsaParallelProgress",
                                                        "tsaMinimizeMainProgram",
                                                        "tsaCloseMainProgram",
                                                        "tsaToggleMainProgram",
                                                        "tsaHideMainTrayIcon",
                                                        "tsaShowMainTrayIcon",
                                                        "tsaRunningProfile",
                                                        "tsaStoppedOrOffline",
                                                        "tsaNoScheduledProfiles",
                                                        "tsaBufferReceived",
                                                        "tsaCannotSendINI"};

// N is deduced from the table passed in, so the bound follows each table's own size.
template <std::size_t N>
std::string NameIn(const std::array<std::string_view, N>& names, int code) {
  // The last valid code is N - 1: for the 22 commands, 21 still has a name and 22 comes back as
  // "22". A negative code keeps its sign, so -1 gives "-1".
  if (code < 0 || static_cast<std::size_t>(code) >= N) return std::to_string(code);
  return std::string(names[static_cast<std::size_t>(code)]);
}

}  // namespace

// Command and status numbers overlap, so the caller must know which kind it holds: 11 is
// "msgCancelProfile" here.
std::string SchedulerMsgName(int code) {
  return NameIn(kMsgNames, code);
}

// The same 11 gives "tsaProgressText" here, and 24 is the first code shown as a number.
std::string SchedulerStatusName(int code) {
  return NameIn(kStatusNames, code);
}

}  // namespace scheduler
