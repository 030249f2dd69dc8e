// `property list|get|set|delete` and the property printers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/handlers.h"
#include "records/output_records.h"

namespace velmora {

Status print_properties(const std::vector<PropertyRecord>& properties, OutputFormat format);
Status print_property_list(const std::vector<PropertyRecord>& properties, OutputFormat format, std::uint64_t total,
                           std::uint64_t limit, std::uint64_t offset, const std::optional<std::string>& fields);

}  // namespace velmora
