// CQL for the search resource: the user's text or CQL confined to pages and
// blog posts.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// Backslashes doubled, then double quotes escaped with a backslash.
std::string escape_cql_string(std::string_view text);

std::string build_cql(std::string_view query, bool is_cql);

}  // namespace velmora
