// Placeholder until the command is built: a clear error naming it.
#include <fmt/format.h>

#include "cli/frontends/not_available.h"
#include "cli/handlers.h"

namespace velmora {

Status run_pull_command(const CommandContext&, const PullCommand& command) {
  const char* names[] = {"page", "tree", "space"};
  return not_available(fmt::format("pull {}", names[command.value.index()]));
}

}  // namespace velmora
