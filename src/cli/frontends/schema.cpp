// `schema`: the command schema document of this program's own command tree.
#include <fmt/format.h>

#include "cli/definitions/definitions.h"
#include "cli/handlers.h"
#include "schema/schema.h"

namespace velmora {

// The output mode, `--quiet` and `--no-color` do not change the document;
// the mode only shapes the error report of an unknown path.
Status run_schema_command(const CommandContext&, const std::optional<std::string>& command) {
  const cli::CommandDef tree = build_cli_command();
  VM_TRY(printed, print_command_schema(tree, command));
  if (!printed) {
    return Error::cli(CliErrorKind::NotFound,
                      fmt::format("command `{}` is not declared", command.value_or("")));
  }
  return ok_status();
}

}  // namespace velmora
