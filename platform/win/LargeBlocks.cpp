// Large blocks as their own anonymous mappings, trimmed to a large-page boundary; the
// heap's growth step.
#include "platform/win/LargeBlocks.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <new>

namespace platform::win {
namespace {

std::size_t RoundedUp(std::size_t bytes) {
  return (bytes + kLargeBlockSize - 1) & ~(kLargeBlockSize - 1);
}

// Large pages for the whole large pages of the block's `bytes`; the last, partly used one
// stays in small pages, so that only what a container touches of it takes memory (a
// database part reserved for 100,100 records and filled to 100,001 leaves about half a
// megabyte of it untouched). The advice is a hint: systems without large pages ignore it.
void AdviseLargePages(void* block, std::size_t bytes, std::size_t length) {
  const std::size_t whole = bytes & ~(kLargeBlockSize - 1);
  if (whole > 0) ::madvise(block, whole, MADV_HUGEPAGE);
  if (length > whole) ::madvise(static_cast<char*>(block) + whole, length - whole, MADV_NOHUGEPAGE);
}

}  // namespace

void* AllocateLargeBlock(std::size_t bytes) {
  if (bytes < kLargeBlockSize) return ::operator new(bytes);
  const std::size_t length = RoundedUp(bytes);
  if (length < bytes || length + kLargeBlockSize < length) throw std::bad_alloc();
  // One large page more than needed, so that an aligned start lies inside; the
  // unaligned head and the tail beyond the block are given back at once.
  const std::size_t mapped = length + kLargeBlockSize;
  void* area = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(area);
  const std::uintptr_t aligned =
      (start + kLargeBlockSize - 1) & ~std::uintptr_t(kLargeBlockSize - 1);
  if (aligned > start) ::munmap(area, aligned - start);
  const std::size_t tail = (start + mapped) - (aligned + length);
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
  auto* block = reinterpret_cast<void*>(aligned);
  AdviseLargePages(block, bytes, length);
  return block;
}

void GrowHeapInLargeSteps() {
  ::mallopt(M_TOP_PAD, 16 << 20);
}

void KeepHeapsFew() {
  ::mallopt(M_ARENA_MAX, 4);
}

void ReleaseFreeHeapMemory() {
  // One thread at a time: where nothing has used the C library's own allocator yet (a
  // sanitizer's allocator stands in for it), the first call sets that allocator up, and two
  // threads doing so at once crash.
  static std::mutex trimming;
  const std::lock_guard hold(trimming);
  ::malloc_trim(0);
}

void FreeLargeBlock(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  if (bytes < kLargeBlockSize) {
    ::operator delete(block);
    return;
  }
  ::munmap(block, RoundedUp(bytes));
}

}  // namespace platform::win
