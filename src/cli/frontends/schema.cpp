// Placeholder until the command is built: a clear error naming it.
#include <fmt/format.h>

#include "cli/frontends/not_available.h"
#include "cli/handlers.h"

namespace velmora {

Status run_schema_command(const CommandContext&, const std::optional<std::string>&) {
  return not_available("schema");
}

}  // namespace velmora
