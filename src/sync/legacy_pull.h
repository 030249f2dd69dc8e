// The check pull makes of a body that is not well-formed storage.
#pragma once

#include "markdown/measure/storage_measure.h"

#include <string>
#include <string_view>

namespace velmora {

// Whether `markdown`, pushed as apply pushes it (its links written back
// without a tree to make them relative to), shows what `body` shows, as a
// browser reads both.
bool pushed_markdown_shows_body(const LegacyBody& body, std::string_view markdown);

// The Markdown pull writes for `storage`, no link made relative to a tree: a
// body that is not well-formed storage whose Markdown would not show it again
// is kept whole, as storage.
std::string checked_storage_to_markdown(std::string_view storage);

}  // namespace velmora
