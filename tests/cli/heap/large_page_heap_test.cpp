// The heap a pull grows is advised onto large pages, kept, and serves every
// thread.
#include "cli/large_page_heap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace velmora {
namespace {

// The flags /proc/self/smaps gives the mapping that holds `address`.
std::string flags_of_mapping_at(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> from >> dash >> to && dash == '-') {
      inside = from <= at && at < to;
    } else if (inside && line.starts_with("VmFlags:")) {
      return line.substr(8);
    }
  }
  return "";
}

// The middle of a block of `size` bytes at `block` lies in a mapping advised
// onto large pages (its start may lie in the heap's head, below the first
// large page).
bool advised_large(const void* block, std::size_t size) {
  return flags_of_mapping_at(static_cast<const char*>(block) + size / 2).find(" hg") != std::string::npos;
}

TEST(LargePageHeapTest, BlocksOfEveryThreadAndListingSizedOnesComeFromTheAdvisedHeapAfterFrees) {
  if (std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled").fail()) GTEST_SKIP() << "no large pages here";
  hold_heap_on_large_pages();
  // A megabyte-sized block (a listing's answer) lies in the heap, not in a
  // mapping of its own, and what is freed is not handed back: a block made
  // after a large free still lies in the advised region.
  constexpr std::size_t kAnswer = 8u << 20, kAfter = 4u << 20;
  void* answer = std::malloc(kAnswer);
  ASSERT_NE(answer, nullptr);
  EXPECT_TRUE(advised_large(answer, kAnswer));
  std::free(answer);
  void* after = std::malloc(kAfter);
  EXPECT_TRUE(advised_large(after, kAfter));
  std::free(after);
  // A thread of the pool allocates from the same heap.
  void* on_thread = nullptr;
  std::thread([&] { on_thread = std::malloc(kAfter); }).join();
  EXPECT_TRUE(advised_large(on_thread, kAfter));
  std::free(on_thread);
}

}  // namespace
}  // namespace velmora
