// Helpers that write operations share: the partial-success error of a write
// whose main change reached the server before a later step failed, and the
// body of a content-property write.
#pragma once

#include "records/error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora {

Error partial_success_error(Error cause, std::string_view operation, std::string_view content_id,
                            std::string_view completed_stage, std::string_view failed_stage);

nlohmann::json property_body(std::string_view key, nlohmann::json value, std::optional<std::uint64_t> current_version);

}  // namespace velmora
