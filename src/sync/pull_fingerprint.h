// What a pull destination holds, cheaply: every entry's path, type, size,
// inode and change times. Taken when the destination is checked and again
// right before the swap, so a file saved or added meanwhile is never lost.
#pragma once

#include <filesystem>
#include <string>

#include "records/error.h"

namespace velmora {

// The destination's state as one text, equal for equal trees; a missing
// destination has the empty text. Links are not followed.
Result<std::string> pull_destination_state(const std::filesystem::path& destination);

}  // namespace velmora
