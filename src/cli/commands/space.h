// `space list` / `space get` printers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "output/format.h"
#include "records/error.h"
#include "records/output_records.h"

namespace velmora {

Status print_spaces(const std::vector<SpaceRecord>& spaces, OutputFormat format);
Status print_space_list(const std::vector<SpaceRecord>& spaces, OutputFormat format, std::uint64_t total,
                        std::uint64_t limit, std::uint64_t offset, const std::optional<std::string>& fields);

}  // namespace velmora
