// The program: the scheduler and service process.
#include <iostream>

#include "base/ProgramSwitches.h"
#include "base/Version.h"
#include "platform/win/CommandLine.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"

namespace {

void ReadStartUpSwitches() {
  base::TraceEnabled = !platform::win::GetEnvironmentVariable(u"PENDRELSYNCDEBUG").empty();
}

void ReportRejectedDrives() {
  for (const auto& entry : platform::win::RejectedDriveTableEntries()) {
    std::cerr << "PENDRELSYNC_DRIVES: entry \"" << platform::win::WideToUtf8(entry)
              << "\" is not of the form letter=folder or \\\\server\\share=folder and is ignored\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  platform::win::SetCommandLine(argc, argv);
  ReadStartUpSwitches();
  ReportRejectedDrives();
  std::cout << base::kProgramName << ' ' << base::kProgramVersion << '\n';
  return 0;
}
