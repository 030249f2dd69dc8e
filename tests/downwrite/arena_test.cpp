#include "downwrite/arena.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using downwrite::Arena;

struct Piece {
  unsigned char* at;
  std::size_t size;
  unsigned char fill;
};

// One rendering's worth of pieces: small ones, pieces grown by realloc past
// the large size, and large ones, each filled with its own byte; true when
// every piece still holds its bytes at the end (no two overlap).
bool render(Arena& arena, unsigned seed) {
  std::vector<Piece> pieces;
  std::uint32_t state = seed;
  auto next = [&state] { return state = state * 1664525u + 1013904223u; };
  for (int i = 0; i < 400; ++i) {
    const unsigned kind = next() % 10;
    std::size_t size = kind < 6 ? 1 + next() % 200 : kind < 8 ? Arena::kLarge + next() % (3 * Arena::kBlock) : 0;
    const auto fill = static_cast<unsigned char>(i);
    if (size != 0) {
      auto* p = static_cast<unsigned char*>(arena.allocate(size));
      std::memset(p, fill, size);
      pieces.push_back({p, size, fill});
      continue;
    }
    // Grown step by step, as a buffer is, from small to large.
    size = 8;
    auto* p = static_cast<unsigned char*>(arena.allocate(size));
    std::memset(p, fill, size);
    for (int step = 0; step < 14; ++step) {
      const std::size_t more = size * 2;
      p = static_cast<unsigned char*>(arena.reallocate(p, more));
      for (std::size_t b = 0; b < size; ++b)
        if (p[b] != fill) return false;
      std::memset(p + size, fill, more - size);
      size = more;
    }
    pieces.push_back({p, size, fill});
  }
  for (const Piece& piece : pieces)
    for (std::size_t b = 0; b < piece.size; ++b)
      if (piece.at[b] != piece.fill) return false;
  return true;
}

// Emptied between renderings, the arena hands out what it kept: pieces
// never share bytes, a rendering like an earlier one takes no more memory,
// and what it keeps stays within its bound.
TEST(Arena, KeepsItsMemoryBetweenRenderingsWithinItsBound) {
  Arena arena;
  ASSERT_TRUE(render(arena, 1));
  arena.empty();
  const std::size_t held = arena.held();
  EXPECT_GT(held, 4 * Arena::kBlock);
  for (unsigned round = 0; round < 3; ++round) {
    ASSERT_TRUE(render(arena, 1)) << round;
    arena.empty();
    EXPECT_EQ(arena.held(), held) << round;
  }
  // Other renderings reuse it too, blocks and large pieces alike.
  for (unsigned seed = 2; seed < 6; ++seed) {
    ASSERT_TRUE(render(arena, seed)) << seed;
    arena.empty();
  }

  const std::size_t bound = 6 * Arena::kBlock;
  Arena small(bound);
  for (unsigned seed = 1; seed < 4; ++seed) {
    ASSERT_TRUE(render(small, seed)) << seed;
    EXPECT_GT(small.held(), bound);
    small.empty();
    EXPECT_LE(small.held(), bound) << seed;
  }
  Arena none(0);
  ASSERT_TRUE(render(none, 1));
  none.empty();
  EXPECT_EQ(none.held(), 0u);
  ASSERT_TRUE(render(none, 2));
}

// A piece grown to a page's whole output keeps its bytes at every step,
// and the arena then holds that piece's last size, not each size it grew
// through as well.
TEST(Arena, APieceGrownPastAMebibyteHoldsOnlyItsLastSize) {
  Arena arena(std::size_t{64} << 20);
  constexpr std::size_t kGrown = std::size_t{8} << 20;
  std::size_t size = 8;
  auto* p = static_cast<unsigned char*>(arena.allocate(size));
  std::memset(p, 1, size);
  while (size < kGrown) {
    p = static_cast<unsigned char*>(arena.reallocate(p, size * 2));
    for (std::size_t b = 0; b < size; b += 4096) ASSERT_EQ(p[b], 1) << size;
    ASSERT_EQ(p[size - 1], 1) << size;
    std::memset(p + size, 1, size);
    size *= 2;
  }
  arena.empty();
  EXPECT_LE(arena.held(), kGrown + Arena::kGrownInPlace + 2 * Arena::kBlock);
}

}  // namespace
