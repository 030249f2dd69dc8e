// Helpers shared by the content commands: body input, the content printers,
// label and property merging, and local paging of complete listings.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args/records.h"
#include "output/format.h"
#include "records/error.h"
#include "records/output_records.h"

namespace velmora {

using PropertyMap = std::map<std::string, nlohmann::json>;

// The storage-format body of a `--body` / `--body-file` / `--format` group.
Result<std::string> read_body_input(const BodyInput& input);

// Content records as one JSON array, or a table ("body" column only with
// `show_body`).
Status print_contents(const std::vector<ContentRecord>& records, OutputFormat format, bool show_body);
// One already paged slice of a listing: the table, or the list envelope.
Status print_content_list(const std::vector<ContentRecord>& records, OutputFormat format, bool show_body,
                          std::uint64_t total, std::uint64_t limit, std::uint64_t offset,
                          const std::optional<std::string>& fields);

// `current` followed by each label of `added` not already present
// (case-sensitive).
std::vector<std::string> merge_labels(std::vector<std::string> current, std::vector<std::string> added);
// KEY=VALUE texts into a property map; the value is JSON when it reads as
// one document, else the text as a JSON string.
Result<PropertyMap> parse_property_arg(const std::vector<std::string>& texts);
// `base` with every entry of `overlay` laid over it.
PropertyMap merge_properties(PropertyMap base, PropertyMap overlay);

// The text as one JSON document when it reads as one, else a JSON string.
nlohmann::json json_or_string(std::string_view text);

// Skips `offset` items and keeps at most `limit` of the rest.
template <class T>
std::vector<T> page_slice(std::vector<T> all, std::uint64_t offset, std::uint64_t limit) {
  if (offset >= all.size()) return {};
  auto first = all.begin() + static_cast<std::ptrdiff_t>(offset);
  const std::uint64_t left = static_cast<std::uint64_t>(all.end() - first);
  auto last = first + static_cast<std::ptrdiff_t>(std::min(left, limit));
  return std::vector<T>(std::make_move_iterator(first), std::make_move_iterator(last));
}

// Each record's value form (null when it cannot be converted).
template <class T>
std::vector<nlohmann::json> record_values(const std::vector<T>& records) {
  std::vector<nlohmann::json> out;
  out.reserve(records.size());
  for (const auto& r : records) {
    auto v = json::to_json_value(r);
    out.push_back(v.ok() ? std::move(v).value() : nlohmann::json());
  }
  return out;
}

}  // namespace velmora
