// Scans of large bodies 32 bytes to an instruction where the processor can,
// and by the ordinary means where it cannot: push reads each body and the
// HTML made of it several times over.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmora::push::wide {

// Whether this processor has the 32-byte vectors the scans use.
bool available();

// Whether `s` holds `needle`, looked for by the two bytes of it at `key`
// (a pair rare in the texts searched: a common one stops the scan often).
bool holds(std::string_view s, std::string_view needle, std::size_t key);

// The first C0 control other than tab, line feed and carriage return at or
// after `from` (the characters XML does not allow), or `s.size()`.
std::size_t find_control(std::string_view s, std::size_t from);

}  // namespace velmora::push::wide
