// The program: the scheduler and service process.
#include <iostream>

#include "base/ProgramSwitches.h"
#include "base/Version.h"
#include "platform/win/CommandLine.h"

namespace {

void ReadStartUpSwitches() {
  base::TraceEnabled = !platform::win::GetEnvironmentVariable(u"PENDRELSYNCDEBUG").empty();
}

}  // namespace

int main(int argc, char** argv) {
  platform::win::SetCommandLine(argc, argv);
  ReadStartUpSwitches();
  std::cout << base::kProgramName << ' ' << base::kProgramVersion << '\n';
  return 0;
}
