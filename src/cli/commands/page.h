// `page list|get|tree|move|create|update|delete`, and the shared step of
// page and blog updates that keeps what was not asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/handlers.h"
#include "cli/commands/content_io.h"
#include "records/output_records.h"

namespace velmora {

class Provider;

// `page list` and `blog list`: the window of a space's content of `kind`
// they print, read alone (the table's rows without bodies, labels or
// properties; JSON rows whole), then the status line naming `noun` when
// rows are left out.
Status list_space_content_rows(const Provider& provider, const CommandContext& ctx, ContentKind kind,
                               std::string_view space, std::uint64_t offset, std::uint64_t limit, bool all,
                               const std::optional<std::string>& fields, std::string_view noun);

// Fails with "page update requires at least one requested change" when the
// arguments ask for nothing (`--version` and the body format alone do not).
Status check_page_update_args(const PageUpdateContentArgs& args);

// Body, labels and properties of an update: each given part applied to the
// current content, the rest copied from it.
struct UpdatedParts {
  std::string body;
  std::vector<std::string> labels;
  PropertyMap properties;
};
Result<UpdatedParts> updated_parts(const ContentRecord& current, const BodyInput& body,
                                   const std::vector<std::string>& labels, bool replace_labels,
                                   const std::vector<std::string>& properties, bool replace_properties);

}  // namespace velmora
