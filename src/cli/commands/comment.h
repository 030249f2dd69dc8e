// `comment list|add|update|delete` and the comment printers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/handlers.h"
#include "records/output_records.h"

namespace velmora {

class Provider;

Status print_comments(const std::vector<CommentRecord>& comments, OutputFormat format);
Status print_comment_list(const std::vector<CommentRecord>& comments, OutputFormat format, std::uint64_t total,
                          std::uint64_t limit, std::uint64_t offset, const std::optional<std::string>& fields);

// Refuses an ID that names a page or a blog post: the content endpoints
// delete and replace whatever the ID names, so a mistyped ID must not
// remove a page through `comment delete`.
Status ensure_not_page_or_blog(const Provider& provider, const std::string& comment_id);

}  // namespace velmora
