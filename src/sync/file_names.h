// The check that an attachment name is one safe, portable file name.
#pragma once

#include <string_view>

namespace velmora {

// True when `name` can be used as a single file name on every platform a
// sync tree may be copied to: one normal component, no separators, control
// characters or reserved punctuation, no trailing dot or space, and no
// reserved device name as its stem.
bool is_safe_file_name(std::string_view name);

}  // namespace velmora
