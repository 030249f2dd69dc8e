// The words of other scripts in ASCII, for folder names made from titles.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// `run` (UTF-8: letters, marks and digits outside ASCII) romanised by ICU's
// "Any-Latin; Latin-ASCII" transform: "Ελληνικά" gives "Ellenika", "ß" gives
// "ss", "é" gives "e". A character the transform has no spelling for stays
// as it is; a combining mark left without its letter goes. The transform is
// built the first time a title needs it: most titles are ASCII.
std::string romanised(std::string_view run);

}  // namespace velmora
