// Scans of large bodies 32 bytes to an instruction where the processor can,
// and by the ordinary means where it cannot: push reads each body and the
// HTML made of it several times over.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmora::push::wide {

// Whether this processor has the 32-byte vectors the scans use.
bool available();

}  // namespace velmora::push::wide
