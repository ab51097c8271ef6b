// A second file system for tests of moves between file systems.
#pragma once

#include <string>

#include "testing/TempTree.h"

namespace test_support {

// A small tmpfs mounted on a fresh folder, which only root may do; unmounted and removed when
// the object goes.
class MountedTmpfs {
 public:
  MountedTmpfs();
  ~MountedTmpfs();
  MountedTmpfs(const MountedTmpfs&) = delete;
  MountedTmpfs& operator=(const MountedTmpfs&) = delete;

  // Why there is no mount, for the line of a skipped test; empty when mounted.
  const std::string& Unavailable() const { return unavailable_; }
  const TempTree& Tree() const { return folder_; }

 private:
  TempTree folder_;
  std::string unavailable_;
};

}  // namespace test_support
