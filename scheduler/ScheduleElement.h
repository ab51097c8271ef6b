// One element of the scheduler's schedule, as the scheduler keeps it and its pipes carry it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win/Types.h"

namespace scheduler {

using platform::win::AnsiString;
using platform::win::TDateTime;

// One element of the schedule; texts are UTF-8 of at most 255 bytes.
struct tSchedProfileRec {
  TDateTime NextRun = 0;   // 0: not scheduled, never chosen
  TDateTime NextFull = 0;  // the next run as last computed; breaks ties
  AnsiString Name;
  AnsiString LeftPath;
  AnsiString RightPath;
  TDateTime LastRun = 0;
  TDateTime NotBefore = 0;
  TDateTime RepeatInterval = 0;  // days
  TDateTime StatusShownAt = 0;
  TDateTime LastReportAt = 0;
  AnsiString StatusText;
  bool UserRequested = false;
  // A person asked to see the run's plan before it is carried out (the scheduler's page).
  bool PreviewRequested = false;
  bool Running = false;
  bool RerunRequested = false;
  std::int32_t MultiComHandle = 0;
};
using tSchedProfilesArray = std::vector<tSchedProfileRec>;

}  // namespace scheduler
