// "pendrelsync --test-mail": sends the test mail with the stored e-mail settings.
#pragma once

#include <ostream>
#include <vector>

#include "platform/win/Text.h"

namespace scheduler {

using platform::win::WideString;

// Whether the arguments ask for the test mail: the first one is "--test-mail".
bool AsksForTestMail(const std::vector<WideString>& arguments);

// Sends the test mail on the settings location the other switches ("/INI=") name and says
// what became of it. SIGINT or SIGTERM stops a mail in flight. The exit code: 0 sent, 1 not
// delivered, 2 no recipients or an unknown switch, 128+N stopped by signal N.
int RunTestMail(const std::vector<WideString>& arguments, std::ostream& out, std::ostream& err);

}  // namespace scheduler
