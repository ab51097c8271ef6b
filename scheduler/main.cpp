// The program: the scheduler and service process.
#include <iostream>

#include "platform/win/CommandLine.h"
#include "platform/win/HostPath.h"
#include "platform/win/LargeBlocks.h"
#include "platform/win/Text.h"
#include "scheduler/Program.h"

namespace {

void ReportRejectedDrives() {
  for (const auto& entry : platform::win::RejectedDriveTableEntries()) {
    std::cerr << "PENDRELSYNC_DRIVES: entry \"" << platform::win::WideToUtf8(entry)
              << "\" is not of the form letter=folder or \\\\server\\share=folder and is ignored\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  platform::win::GrowHeapInLargeSteps();
  platform::win::KeepHeapsFew();
  // ParamCount and ParamStr below work from the command line set here, so this call has to come
  // before the argument loop.
  platform::win::SetCommandLine(argc, argv);
  ReportRejectedDrives();
  std::vector<platform::win::WideString> arguments;
  // Index 0 is the program's own name, so the loop runs from 1 up to and including ParamCount: two
  // arguments give indexes 1 and 2.
  for (int i = 1; i <= platform::win::ParamCount(); ++i) {
    arguments.push_back(platform::win::ParamStr(i));
  }
  return scheduler::RunProgram(arguments);
}
