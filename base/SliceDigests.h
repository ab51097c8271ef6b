// The slice digests of partial updating as a side's upload uses them: the side feeds each
// block it reads, writes only the slices they call changed, and counts what it sent and what
// it saved. The copier owns them and hands them in with the transfer's arguments; they
// belong to the thread of that transfer.
#pragma once

#include <cstdint>

#include "platform/win/Types.h"

namespace base {

using platform::win::Int64;

class tSliceDigests {
 public:
  // Partial updating is on for this file.
  virtual bool IsEnabled() const = 0;
  // The side cannot use it for this file (its destination is gone or was emptied).
  virtual void Disable() = 0;
  // Sets the block size to one slice while enabled.
  virtual void StartFile(Int64& blockSize, Int64 destinationSize, Int64 sourceSize) = 0;
  // A transfer that resumes at this slice instead of feeding the earlier ones.
  virtual void ResumeAtSlice(std::int32_t slice) = 0;
  virtual void AddData(const void* data, Int64 position, Int64 count, Int64 destinationSize) = 0;
  // The slice fed last differs from the destination's.
  virtual bool LastSliceChanged() const = 0;
  virtual void AddTransferredAmount(Int64 position, Int64 amount) = 0;
  virtual void AddSavedAmount(Int64 amount) = 0;

 protected:
  ~tSliceDigests() = default;
};

}  // namespace base
