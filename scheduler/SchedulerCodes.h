// The codes of the scheduler's pipe: commands to a scheduler and the statuses it reports,
// with the names trace lines show them by.
#pragma once

#include <string>

namespace scheduler {

enum TSchedulerMsg : int {
  msgNone = 0,
  msgUpdateProfileListAndStartTimer = 1,
  msgStopTimer = 2,
  msgStartTimer = 3,
  msgEndTimerProcess = 4,
  msgUpdateProfileDetails = 5,
  msgShowMainWindow = 6,
  msgStopAll = 7,
  msgEnquireGrid = 8,
  msgCancel = 9,
  msgUpdateProfileList = 10,
  msgCancelProfile = 11,
  msgManuallyRunningInfo = 12,
  msgGoodBye = 13,
  msgTrayStatus = 14,
  msgStopTimerAndClosePipe = 15,
  msgUpdateProgramSettings = 16,
  msgRunUserProfile = 17,
  msgGetProfileINI = 18,
  msgGetProfileList = 19,
  // The tray menu's two immediate stops, which the control command sends (the foreground
  // program never does).
  msgStopActivityUntilTomorrow = 20,
  msgStopProfileAndScheduler = 21,
};

enum TSchedulerStatus : int {
  tsaNone = 0,
  tsaStopped = 1,
  tsaStopping = 2,
  tsaStarting = 3,
  tsaSchedulerRunning = 4,
  tsaTerminating = 5,
  tsaStatusUpdate = 6,
  tsaUpdateGrid = 7,
  tsaProgress = 8,
  tsaWaitState = 9,
  tsaException = 10,
  tsaProgressText = 11,
  tsaShowMainProgram = 12,
  tsaParallelProgress = 13,
  tsaMinimizeMainProgram = 14,
  tsaCloseMainProgram = 15,
  tsaToggleMainProgram = 16,
  tsaHideMainTrayIcon = 17,
  tsaShowMainTrayIcon = 18,
  tsaRunningProfile = 19,
  tsaStoppedOrOffline = 20,
  tsaNoScheduledProfiles = 21,
  tsaBufferReceived = 22,
  tsaCannotSendINI = 23,
};

// The trace names of the codes; a code beyond the table is shown as its number.
std::string SchedulerMsgName(int code);
std::string SchedulerStatusName(int code);

}  // namespace scheduler
