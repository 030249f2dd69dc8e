// What a pull destination holds, cheaply: every entry's path, type, size,
// inode and change times. Taken when the destination is checked and again
// right before the swap, so a file saved or added meanwhile is never lost.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "records/error.h"

namespace velmora {

// The destination's state as one text, equal for equal trees; a missing
// destination has the empty text. Links are not followed.
Result<std::string> pull_destination_state(const std::filesystem::path& destination);

// The same for the given entries below `destination` (paths relative to
// it, each walked whole), without the change times, which a hard link to a
// file moves on.
Result<std::string> entries_state(const std::filesystem::path& destination,
                                  const std::vector<std::filesystem::path>& entries);

}  // namespace velmora
