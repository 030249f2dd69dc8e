// A document as the HTML parser reads it, with the memory of its tree.
#pragma once

#include "downwrite/arena.h"

#include <gumbo.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace downwrite {

// The parser makes many small pieces that all die with the tree: they come
// from an arena of its own, which goes at once when the tree does. The
// parser's own frees give nothing back; what it outgrows stays until the
// end, which at most doubles what it holds.
class ParsedHtml {
 public:
  explicit ParsedHtml(std::string_view html);
  ParsedHtml(const ParsedHtml&) = delete;
  ParsedHtml& operator=(const ParsedHtml&) = delete;

  // Null when the parser gave nothing.
  const GumboOutput* output() const { return output_; }

 private:
  static void* allocate(void* self, std::size_t bytes) {
    return static_cast<ParsedHtml*>(self)->arena_.allocate(bytes);
  }
  static void deallocate(void*, void*) {}

  Arena arena_;  // every piece of the tree
  // The text parsed where it is not the one given (see the constructor).
  std::string patched_;
  GumboOutput* output_ = nullptr;
};

// A text with its tree, which points into it: the two live as one, so that
// a tree read twice is parsed once.
struct ParsedText {
  explicit ParsedText(std::string html) : text(std::move(html)), tree(text) {}
  const std::string text;
  const ParsedHtml tree;
};

}  // namespace downwrite
