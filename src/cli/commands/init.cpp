#include <unistd.h>

#include "cli/handlers.h"
#include "config/setup_instructions.h"

namespace velmora {

Status run_init_command(const CommandContext& ctx) {
  if (use_json_output(ctx.format)) return print_setup_instructions();
  if (::isatty(STDIN_FILENO) == 0) {
    return Error::cli(CliErrorKind::TtyRequired,
                      "interactive setup requires a terminal; use `velmora auth login "
                      "--non-interactive` for unattended setup",
                      "run `velmora init --output json` for setup instructions, or use `velmora auth "
                      "login --non-interactive` with VELMORA_* environment variables");
  }
  return Error::cli(CliErrorKind::Unexpected, "the guided setup is not available in this build",
                    "run `velmora init --output json` for setup instructions, or use `velmora auth "
                    "login --non-interactive`");
}

}  // namespace velmora
