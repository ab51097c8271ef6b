// Ready-made shapes of a stored profile that the profile tool and the tests share.
#pragma once

#include "profile/SyncProfileBase.h"

namespace scheduler {

// Both directions with the change-tracking database: changes, new files and deletions on
// either side are carried to the other; a file changed on both sides is a conflict.
void MakeTwoWay(profile::tSyncProfileBase& profile);

}  // namespace scheduler
