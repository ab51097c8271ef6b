// "pendrelsync --remote-service <folder>...": the instance of the program beside a side's
// files that answers the requests runs leave there: listing requests (the listing of the
// side) and checksum requests (the slice checksums of files that partial updating copies).
#pragma once

#include <atomic>
#include <ostream>
#include <vector>

#include "platform/win/Types.h"

namespace scheduler {

using platform::win::WideString;

// The first argument is "--remote-service".
bool AsksForRemoteService(const std::vector<WideString>& arguments);

// Answers the requests in the given folders, and in them only, every 250 ms until SIGTERM,
// SIGINT or SIGHUP. A listing request whose base path lies outside them is answered with an
// access error. The exit code: 0 ended by a signal, 2 no folder given or one not found.
int RunRemoteService(const std::vector<WideString>& arguments, std::ostream& out,
                     std::ostream& err);

// One pass over the folders: answers every request found; the number answered.
int AnswerPendingRequests(const std::vector<WideString>& folders, std::ostream& out);

}  // namespace scheduler
