#include <unistd.h>

#include "cli/handlers.h"
#include "setup/setup_instructions.h"
#include "setup/wizard.h"

namespace velmora {

Status run_init_command(const CommandContext& ctx) {
  if (use_json_output(ctx.format)) return print_setup_instructions();
  if (::isatty(STDIN_FILENO) == 0) {
    return Error::cli(CliErrorKind::TtyRequired,
                      "interactive setup requires a terminal; use `velmora auth login "
                      "--non-interactive` for unattended setup",
                      "run `velmora init --output json` for setup instructions, or pass the profile's "
                      "options: `velmora auth login --non-interactive --domain URL --auth-type bearer "
                      "--token-stdin` (basic: `--auth-type basic --username NAME`)");
  }
  return run_setup_wizard(ctx.profile);
}

}  // namespace velmora
