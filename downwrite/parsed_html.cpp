#include "downwrite/parsed_html.h"

#include <cstdio>
#include <cstdlib>

namespace downwrite {

namespace {

constexpr std::size_t kAlign = alignof(std::max_align_t);
constexpr std::size_t kMaxBlock = std::size_t{1} << 20;

[[noreturn]] void out_of_memory() {
  std::fputs("out of memory while reading HTML\n", stderr);
  std::abort();
}

}  // namespace

ParsedHtml::ParsedHtml(std::string_view html) {
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &ParsedHtml::allocate;
  options.deallocator = &ParsedHtml::deallocate;
  options.userdata = this;
  // The parser keeps a copy of the open-element stack with every error it
  // records; on deeply nested input that grows without bound. The tree is
  // the same without them.
  options.max_errors = 0;
  output_ = gumbo_parse_with_options(&options, html.data(), html.size());
}

ParsedHtml::~ParsedHtml() {
  // Every piece of the tree is in the blocks.
  for (char* b : blocks_) std::free(b);
}

void* ParsedHtml::allocate(void* self, std::size_t bytes) {
  auto& p = *static_cast<ParsedHtml*>(self);
  const std::size_t need = (bytes + kAlign - 1) & ~(kAlign - 1);
  if (need < bytes) out_of_memory();
  if (need > p.left_) {
    // A piece larger than a quarter of the next block has a block of its own.
    if (need > p.next_block_ / 4) {
      char* own = static_cast<char*>(std::malloc(need == 0 ? kAlign : need));
      if (own == nullptr) out_of_memory();
      p.blocks_.push_back(own);
      return own;
    }
    char* block = static_cast<char*>(std::malloc(p.next_block_));
    if (block == nullptr) out_of_memory();
    p.blocks_.push_back(block);
    p.cur_ = block;
    p.left_ = p.next_block_;
    if (p.next_block_ < kMaxBlock) p.next_block_ *= 2;
  }
  char* piece = p.cur_;
  p.cur_ += need;
  p.left_ -= need;
  return piece;
}

}  // namespace downwrite
