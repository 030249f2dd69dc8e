#include "cli/large_page_heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace velmora {

namespace {

constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;

}  // namespace

void hold_heap_on_large_pages() {
  constexpr int step = static_cast<int>(kLargePageHeapStep);
  // One arena: a thread's own arena is a mapping of its own, outside the
  // region advised below.
  mallopt(M_ARENA_MAX, 1);
  // A trimmed heap grows back as a region of its own, without the advice;
  // blocks of up to half a step (a listing's answer) come from the heap,
  // not from mappings made, faulted in and unmapped for each.
  mallopt(M_TRIM_THRESHOLD, step);
  mallopt(M_MMAP_THRESHOLD, step / 2);
  mallopt(M_TOP_PAD, step);
  // A block larger than the heap's free top grows it by a step now; one the
  // allocator had to map elsewhere (the heap could not grow) is no part of
  // it.
  const auto heap_end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  void* grown = std::malloc(kLargePage);
  if (grown == nullptr) return;
  const auto start = reinterpret_cast<std::uintptr_t>(grown);
  const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  std::free(grown);
  const std::uintptr_t from = (std::min(start, heap_end) + kLargePage - 1) & ~(kLargePage - 1);
  // Advice the kernel does not take leaves the pages as they were.
  if (end > heap_end && start < end && end > from)
    (void)::madvise(reinterpret_cast<void*>(from), end - from, MADV_HUGEPAGE);
}

}  // namespace velmora
