// The check that an attachment name is one safe, portable file name.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmora {

// The most bytes one file name may hold on the file systems a sync tree
// lives on (NAME_MAX).
inline constexpr std::size_t kMaxFileNameBytes = 255;

// True when `name` is short enough to be one file name: at most
// kMaxFileNameBytes bytes of UTF-8. Servers allow longer attachment names.
bool fits_file_name_limit(std::string_view name);

// True when `name` can be used as a single file name on every platform a
// sync tree may be copied to: one normal component, no separators, control
// characters or reserved punctuation, no trailing dot or space, and no
// reserved device name as its stem.
bool is_safe_file_name(std::string_view name);

}  // namespace velmora
