// The program: the scheduler and service process.
#include <iostream>

#include "base/Version.h"
#include "platform/win/CommandLine.h"

int main(int argc, char** argv) {
  platform::win::SetCommandLine(argc, argv);
  std::cout << base::kProgramName << ' ' << base::kProgramVersion << '\n';
  return 0;
}
