// The fenced blocks of a Markdown document in docs/, as the guide's tests
// read them: each with its info string, its text and the line it opens on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::testing {

struct DocBlock {
  std::string info;  // the opening line's words after the fence, trimmed
  std::string text;  // the lines between the fences, each ending in "\n"
  std::size_t line = 0;  // of the opening fence, from 1
  std::size_t begin = 0, end = 0;  // where `text` stands in the document
  // Only blank lines stand between this block and the one before it.
  bool follows_previous = false;
};

// The fenced blocks of `markdown` that open at the margin (up to three
// spaces), in order. A block closes at a line of the same character, at
// least as long as its opening run, with nothing else on it; one left open
// runs to the end of the document.
std::vector<DocBlock> fenced_blocks(std::string_view markdown);

// The document docs/`name` of the source tree.
std::string read_doc(const std::string& name);

// Writes docs/`name` as `doc` (its text as read) with the text of each block
// given replaced, for VELMORA_UPDATE_GOLDEN=1.
void rewrite_doc_blocks(const std::string& name, std::string doc,
                        const std::vector<std::pair<const DocBlock*, std::string>>& texts);

}  // namespace velmora::testing
