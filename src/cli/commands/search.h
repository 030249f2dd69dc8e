// `search` query building and printer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/args/records.h"
#include "output/format.h"
#include "records/error.h"
#include "records/output_records.h"

namespace velmora {

struct SearchQuery {
  std::string text;
  bool is_cql = false;
};

// The query text and CQL switch sent for the arguments.
SearchQuery build_search_query(const SearchArgs& args);

Status print_search_results(const std::vector<SearchResult>& results, OutputFormat format,
                            std::optional<std::uint64_t> total, std::uint64_t limit, std::uint64_t offset,
                            const std::optional<std::string>& fields);

}  // namespace velmora
