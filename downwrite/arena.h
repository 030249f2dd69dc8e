// Memory for many small pieces that all die together: they come from
// blocks, which go at once, instead of from malloc one by one.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace downwrite {

// Each piece keeps its size in front of it, for realloc; a large piece has
// a block of its own. Emptied, it keeps its blocks and its large pieces'
// blocks for the next use, up to `keep` bytes in all: a run that renders
// one page after another then reuses memory it has already touched, instead
// of handing it back to the system and faulting it in again.
class Arena {
 public:
  // What the large pages of a real space need (a rendering takes about
  // five times its Markdown): a larger page's rendering gives the rest
  // back, so that a process that converted it does not hold that for the
  // rest of its run.
  static constexpr std::size_t kKeep = std::size_t{16} << 20;

  explicit Arena(std::size_t keep = kKeep) : keep_(keep) {}
  // What the next `empty` keeps from then on.
  void set_keep(std::size_t keep) { keep_ = keep; }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    for (char* b : blocks_) std::free(b);
    for (const Large& l : large_) std::free(l.block);
    for (const std::vector<char*>& spares : spares_)
      for (char* b : spares) std::free(b);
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
      Large& large = large_[h.large];
      if (bytes > large.capacity) {
        const std::size_t capacity = std::bit_ceil(bytes);
        if (large.capacity >= kGrownInPlace && spares_[size_class(capacity)].empty()) {
          // A piece this large (a page's whole output) grows where it
          // stands, moved by the system without a copy where it can: kept
          // as a spare, each size it passed through would stay held.
          char* grown = static_cast<char*>(std::realloc(large.block, kHeader + capacity));
          if (grown == nullptr) out_of_memory();
          large = {grown, capacity};
        } else {
          // Into a block of the next size, the old one kept for another piece.
          const Large grown = large_block(bytes);
          std::memcpy(grown.block + kHeader, piece, h.size);
          keep_spare(large);
          large = grown;
        }
      }
      write_header(large.block, bytes, h.large);
      return large.block + kHeader;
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

  // Every piece given out is done with. The blocks stay, the large pieces'
  // blocks become spares, and what passes `keep` goes back, the smallest
  // spares first: the largest cost the most to fault in again.
  void empty() {
    for (const Large& l : large_) keep_spare(l);
    large_.clear();
    // Most renderings pass `keep` by nothing: all stays, and no size class
    // need be looked at.
    if (blocks_.size() * kBlock + spare_bytes_ > keep_) trim();
    current_ = 0;
    cur_ = blocks_.empty() ? nullptr : blocks_.front();
    left_ = blocks_.empty() ? 0 : kBlock;
    last_ = nullptr;
  }

  // Every piece given out is done with, and nothing is kept: a use far
  // larger than the next is likely to be hands its memory back now.
  void release() {
    for (const Large& l : large_) std::free(l.block);
    large_.clear();
    for (char* b : blocks_) std::free(b);
    blocks_.clear();
    for (std::vector<char*>& spares : spares_) {
      for (char* b : spares) std::free(b);
      spares.clear();
    }
    spare_bytes_ = 0;
    current_ = 0;
    cur_ = nullptr;
    left_ = 0;
    last_ = nullptr;
  }

  // Bytes held for the next use (blocks, and large pieces' blocks).
  std::size_t held() const {
    std::size_t bytes = blocks_.size() * kBlock;
    for (const Large& l : large_) bytes += kHeader + l.capacity;
    for (std::size_t c = 0; c < kClasses; ++c) bytes += spares_[c].size() * (kHeader + class_capacity(c));
    return bytes;
  }

  [[noreturn]] static void out_of_memory() {
    std::fputs("out of memory\n", stderr);
    std::abort();
  }

  static constexpr std::size_t kBlock = std::size_t{64} << 10;
  static constexpr std::size_t kLarge = kBlock / 4;
  // A large piece of at least this capacity grows in place.
  static constexpr std::size_t kGrownInPlace = std::size_t{1} << 20;

 private:
  static constexpr std::size_t kHeader = 16;
  static constexpr std::size_t kNotLarge = static_cast<std::size_t>(-1);
  struct Header {
    std::size_t size, large;
  };
  static_assert(sizeof(Header) == kHeader);
  // A large piece's block, and the bytes it holds after its header: a
  // power of two, so that a spare fits any piece of its size class and a
  // rendering like the last one finds all it needs among the spares.
  struct Large {
    char* block;
    std::size_t capacity;
  };
  static constexpr std::size_t kClasses = 64;
  static std::size_t size_class(std::size_t capacity) { return static_cast<std::size_t>(std::countr_zero(capacity)); }
  static std::size_t class_capacity(std::size_t c) { return std::size_t{1} << c; }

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

  void keep_spare(const Large& l) {
    spares_[size_class(l.capacity)].push_back(l.block);
    spare_bytes_ += kHeader + l.capacity;
  }
  // What passes `keep` goes back, the blocks past it first, then the
  // smallest spares.
  void trim() {
    const std::size_t kept_blocks = std::min(blocks_.size(), keep_ / kBlock);
    for (std::size_t i = kept_blocks; i < blocks_.size(); ++i) std::free(blocks_[i]);
    blocks_.resize(kept_blocks);
    std::size_t budget = keep_ - kept_blocks * kBlock;
    for (std::size_t c = kClasses; c-- > 0;) {
      std::vector<char*>& spares = spares_[c];
      const std::size_t bytes = kHeader + class_capacity(c);
      std::size_t kept = 0;
      for (char* block : spares) {
        if (bytes <= budget) {
          budget -= bytes;
          spares[kept++] = block;
        } else {
          std::free(block);
        }
      }
      spares.resize(kept);
    }
    spare_bytes_ = keep_ - kept_blocks * kBlock - budget;
  }

  // Out of the hot path, which then saves no registers: a large piece, or
  // a piece from the next block.
  [[gnu::noinline]] void* allocate_elsewhere(std::size_t bytes) {
    if (bytes > kLarge) return allocate_large(bytes);
    next_block();
    return allocate(bytes);
  }
  // The current block is full: the next one kept, or a new one.
  void next_block() {
    if (!blocks_.empty() && cur_ != nullptr) ++current_;
    if (current_ >= blocks_.size()) {
      char* block = static_cast<char*>(std::malloc(kBlock));
      if (block == nullptr) out_of_memory();
      blocks_.push_back(block);
      current_ = blocks_.size() - 1;
    }
    cur_ = blocks_[current_];
    left_ = kBlock;
    last_ = nullptr;
  }
  // A spare of the size class that holds `bytes`, or a new block.
  Large large_block(std::size_t bytes) {
    if (bytes > std::numeric_limits<std::size_t>::max() / 4) out_of_memory();
    const std::size_t capacity = std::bit_ceil(bytes);
    std::vector<char*>& spares = spares_[size_class(capacity)];
    if (!spares.empty()) {
      char* block = spares.back();
      spares.pop_back();
      spare_bytes_ -= kHeader + capacity;
      return {block, capacity};
    }
    char* block = static_cast<char*>(std::malloc(kHeader + capacity));
    if (block == nullptr) out_of_memory();
    return {block, capacity};
  }
  void* allocate_large(std::size_t bytes) {
    const Large large = large_block(bytes);
    large_.push_back(large);
    write_header(large.block, bytes, large_.size() - 1);
    return large.block + kHeader;
  }

  std::size_t keep_;
  std::vector<char*> blocks_;  // in use up to current_, the rest kept
  std::vector<Large> large_;                // given out
  std::vector<char*> spares_[kClasses];     // by size class
  std::size_t spare_bytes_ = 0;  // held by spares_
  std::size_t current_ = 0;
  char* cur_ = nullptr;
  std::size_t left_ = 0;
  char* last_ = nullptr;  // the piece last given out of the current block
};

}  // namespace downwrite
