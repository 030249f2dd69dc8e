// A document as the HTML parser reads it, with the memory of its tree.
#pragma once

#include <gumbo.h>

#include <cstddef>
#include <string_view>
#include <vector>

namespace downwrite {

// The parser makes many small pieces that all die with the tree: they come
// from blocks that go at once when it does, instead of from malloc one by
// one. The parser's own frees give nothing back; what it outgrows stays
// until the end, which at most doubles what it holds.
class ParsedHtml {
 public:
  explicit ParsedHtml(std::string_view html);
  ~ParsedHtml();
  ParsedHtml(const ParsedHtml&) = delete;
  ParsedHtml& operator=(const ParsedHtml&) = delete;

  // Null when the parser gave nothing.
  const GumboOutput* output() const { return output_; }

 private:
  static void* allocate(void* self, std::size_t bytes);
  static void deallocate(void*, void*) {}

  std::vector<char*> blocks_;
  char* cur_ = nullptr;
  std::size_t left_ = 0;
  std::size_t next_block_ = std::size_t{16} << 10;
  GumboOutput* output_ = nullptr;
};

}  // namespace downwrite
