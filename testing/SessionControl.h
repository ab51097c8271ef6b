// A session control for tests that records requests instead of ending anything.
#pragma once

#include <string>
#include <vector>

#include "platform/win/Shutdown.h"

namespace test_support {

// Never the real one in a test: it would end the session or the machine.
class RecordingSessionControl : public platform::win::SessionControl {
 public:
  bool LogOff() override { return Record("log off"); }
  bool PowerOff() override { return Record("power off"); }

  std::vector<std::string> requests;
  bool answer = true;

 private:
  bool Record(const char* request) {
    requests.push_back(request);
    return answer;
  }
};

}  // namespace test_support
