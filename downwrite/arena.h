// Memory for many small pieces that all die together: they come from
// blocks, which go at once, instead of from malloc one by one.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace downwrite {

// Each piece keeps its size in front of it, for realloc; a large piece has
// a block of its own. Emptied, it keeps its first block for the next use.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    empty();
    for (char* b : blocks_) std::free(b);
  }

  void* allocate(std::size_t bytes) {
    const std::size_t need = rounded(bytes) + kHeader;
    if (bytes > kLarge || need > left_) [[unlikely]] return allocate_elsewhere(bytes);
    char* piece = cur_;
    cur_ += need;
    left_ -= need;
    write_header(piece, bytes, kNotLarge);
    last_ = piece + kHeader;
    return last_;
  }

  void* reallocate(void* p, std::size_t bytes) {
    if (p == nullptr) return allocate(bytes);
    char* piece = static_cast<char*>(p);
    const Header h = header(piece);
    if (h.large != kNotLarge && bytes > kLarge) {
      char* block = static_cast<char*>(std::realloc(large_[h.large], kHeader + bytes));
      if (block == nullptr) out_of_memory();
      large_[h.large] = block;
      write_header(block, bytes, h.large);
      return block + kHeader;
    }
    // The last piece of the current block grows or shrinks in place.
    if (piece == last_ && bytes <= kLarge && rounded(bytes) <= rounded(h.size) + left_) {
      left_ = left_ + rounded(h.size) - rounded(bytes);
      cur_ = piece + rounded(bytes);
      write_header(piece - kHeader, bytes, kNotLarge);
      return piece;
    }
    void* moved = allocate(bytes);
    std::memcpy(moved, piece, std::min(h.size, bytes));
    return moved;
  }

  // Every piece given out is done with; the first block stays for the next.
  void empty() {
    for (char* b : large_) std::free(b);
    large_.clear();
    for (std::size_t i = 1; i < blocks_.size(); ++i) std::free(blocks_[i]);
    if (blocks_.size() > 1) blocks_.resize(1);
    cur_ = blocks_.empty() ? nullptr : blocks_.front();
    left_ = blocks_.empty() ? 0 : kBlock;
    last_ = nullptr;
  }

  [[noreturn]] static void out_of_memory() {
    std::fputs("out of memory\n", stderr);
    std::abort();
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{64} << 10;
  static constexpr std::size_t kLarge = kBlock / 4;
  static constexpr std::size_t kHeader = 16;
  static constexpr std::size_t kNotLarge = static_cast<std::size_t>(-1);
  struct Header {
    std::size_t size, large;
  };
  static_assert(sizeof(Header) == kHeader);

  static std::size_t rounded(std::size_t bytes) { return (bytes + 15) & ~std::size_t{15}; }
  static void write_header(char* at, std::size_t size, std::size_t large) {
    const Header h{size, large};
    std::memcpy(at, &h, sizeof h);
  }
  static Header header(const char* piece) {
    Header h;
    std::memcpy(&h, piece - kHeader, sizeof h);
    return h;
  }

  // Out of the hot path, which then saves no registers: a large piece, or
  // a piece from a new block.
  [[gnu::noinline]] void* allocate_elsewhere(std::size_t bytes) {
    if (bytes > kLarge) return allocate_large(bytes);
    next_block();
    return allocate(bytes);
  }
  void next_block() {
    // The blocks after the first are not kept; the current one is full.
    char* block = static_cast<char*>(std::malloc(kBlock));
    if (block == nullptr) out_of_memory();
    blocks_.push_back(block);
    cur_ = block;
    left_ = kBlock;
  }
  void* allocate_large(std::size_t bytes) {
    if (bytes > std::numeric_limits<std::size_t>::max() - kHeader) out_of_memory();
    char* block = static_cast<char*>(std::malloc(kHeader + bytes));
    if (block == nullptr) out_of_memory();
    large_.push_back(block);
    write_header(block, bytes, large_.size() - 1);
    return block + kHeader;
  }

  std::vector<char*> blocks_, large_;
  char* cur_ = nullptr;
  std::size_t left_ = 0;
  char* last_ = nullptr;  // the piece last given out of the current block
};

}  // namespace downwrite
