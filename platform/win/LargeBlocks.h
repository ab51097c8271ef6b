// Memory for large arrays that are filled at once, such as the change-tracking
// database's parts: blocks of a few MiB and more are aligned to and advised for large
// pages, so that filling them takes one page fault per 2 MiB instead of one per 4 KiB.
// And the heap's growth and arenas for the many small entries of a run.
#pragma once

#include <cstddef>

namespace platform::win {

// Blocks from this size on are large blocks.
inline constexpr std::size_t kLargeBlockSize = std::size_t(2) << 20;

// A block of at least `bytes`; throws std::bad_alloc when there is no memory. A large
// block is zero-filled and starts on a kLargeBlockSize boundary; the large pages are a
// hint that systems without them ignore, and the last large page that `bytes` fill only
// in part gets small pages, so that its untouched rest takes no memory.
void* AllocateLargeBlock(std::size_t bytes);
// Gives back a block of AllocateLargeBlock with the same `bytes`.
void FreeLargeBlock(void* block, std::size_t bytes) noexcept;

// Lets the heap grow by 16 MiB at a time instead of 128 KiB, for the program's start: a run
// keeps an entry for each of a hundred thousand files, and each growth step of the heap is
// a system call. Memory that is reserved but not touched takes no space.
void GrowHeapInLargeSteps();

// Keeps the threads' allocations in four heaps, for the program's start: the listing threads
// allocate entries that the run's thread frees, and with a heap per thread the freed memory
// stays split over them (about 1.5 MB more at 100,000 files). Fewer heaps make the listing
// threads wait for their locks: two cost a run with nothing to do about a fifth more CPU than
// four for half a megabyte less, one a third more again.
void KeepHeapsFew();

// Gives the pages of the heap's free memory back to the system, in every thread's heap:
// for when threads that allocated much are done, so that their memory does not stay
// counted to the program while it goes on.
void ReleaseFreeHeapMemory();

// The allocator of containers that hold large blocks.
template <class T>
struct LargeBlockAllocator {
  using value_type = T;
  LargeBlockAllocator() = default;
  template <class U>
  LargeBlockAllocator(const LargeBlockAllocator<U>& /*other*/) noexcept {}
  T* allocate(std::size_t count) { return static_cast<T*>(AllocateLargeBlock(count * sizeof(T))); }
  void deallocate(T* block, std::size_t count) noexcept {
    FreeLargeBlock(block, count * sizeof(T));
  }
  template <class U>
  bool operator==(const LargeBlockAllocator<U>& /*other*/) const noexcept {
    return true;
  }
};

}  // namespace platform::win
