// `page list|get|tree|move|create|update|delete`, and the shared step of
// page and blog updates that keeps what was not asked for.
#pragma once

#include <string>
#include <vector>

#include "cli/handlers.h"
#include "cli/commands/content_io.h"
#include "records/output_records.h"

namespace velmora {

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
