// REST records to output records. The mappings consume the REST record and
// never fail: a time that is not RFC 3339 or a link that cannot be resolved
// simply stays absent.
#pragma once

#include "records/datetime.h"
#include "records/output_records.h"
#include "records/rest.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// A string unchanged; anything else as compact JSON (42, true, null).
std::string json_value_to_string(const nlohmann::json& value);

std::optional<UtcDateTime> utc_time(const std::optional<std::string>& text);

ContentRecord content_from_v1(std::string_view base_url, V1Content content, std::vector<std::string> labels,
                              std::map<std::string, nlohmann::json> properties);
ContentRecord content_from_v2_page(std::string_view base_url, V2Page page, std::vector<std::string> labels,
                                   std::map<std::string, nlohmann::json> properties);
std::optional<SearchResult> search_result_from_v1(std::string_view base_url, V1Content content);
SpaceRecord space_from_v1(std::string_view base_url, V1Space space);
AttachmentRecord attachment_from_v1(std::string_view base_url, V1Attachment attachment);
CommentRecord comment_from_v1(V1Comment comment);
PropertyRecord property_from_v1(V1Property property);

// Key to value, ordered by key; of repeated keys the last one listed wins.
std::map<std::string, nlohmann::json> property_map(const std::vector<PropertyRecord>& properties);

}  // namespace velmora
