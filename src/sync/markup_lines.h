// Where in a Markdown body the markup a user typed stands, so a refusal of
// what that markup converts to can name its line. Both look only at text
// the conversion renders as Markdown: fenced code, raw storage blocks and
// inline code are skipped.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace velmora {

// The line (from 1) of the first inline HTML tag that storage cannot hold
// as written: a start tag never closed (void elements like "<br>" aside,
// which push closes), or an end tag that closes no open element or another
// one than the innermost.
std::optional<std::size_t> first_unbalanced_html_line(std::string_view body);

// The line (from 1) of the first storage tag ("<ac:...", "</ri:...") typed
// outside a raw storage block, which the conversion would send escaped.
std::optional<std::size_t> first_storage_tag_line(std::string_view body);

}  // namespace velmora
