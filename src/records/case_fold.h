// Unicode simple case folding of UTF-8 text, for comparing names the way
// the services compare page titles: ignoring case, in every script that
// has it.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// `text` with each character replaced by its simple case folding, as the
// Unicode data of ICU gives it: one code point for one ("Ä" and "ä" fold
// alike, "ß" stays "ß"). Bytes that are not UTF-8 are kept as they are.
std::string fold_case(std::string_view text);

}  // namespace velmora
