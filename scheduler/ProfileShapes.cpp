// Ready-made shapes of a stored profile.
#include "scheduler/ProfileShapes.h"

namespace scheduler {

void MakeTwoWay(profile::tSyncProfileBase& profile) {
  profile.CopyLeftToRight = true;
  profile.CopyRightToLeft = true;
  profile.UseQuellin = true;
  // Deletions follow the database too (mode 0 keeps a deleted file on the other side, mode 1
  // asks for folders for deleted files).
  profile.QuellinMode = 4;
  // An unattended run deletes only with the safety permission (the run's AllowDeletions).
  profile.AllowDeletions = true;
}

}  // namespace scheduler
