// `velmora tui`: refuses what a full-screen desk cannot serve (JSON output,
// streams that are not terminals), resolves the profile, builds the provider
// and hands over to the desk's terminal session.
#include <unistd.h>

#include <utility>

#include "cli/commands/auth.h"
#include "cli/handlers.h"
#include "output/format.h"
#include "provider/provider.h"
#include "sync/local_changes.h"
#include "sync/pull_destination.h"
#include "tui/desk/state.h"
#include "tui/loop.h"

namespace velmora {

namespace {

Status require_terminals() {
  if (isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1) return {};
  return Error::cli(CliErrorKind::TtyRequired, "the TUI requires an interactive terminal on stdin and stdout",
                    "run `velmora --help` for scriptable commands, or launch `velmora tui` directly from a terminal");
}

}  // namespace

Status run_tui_command(const CommandContext& ctx, const TuiArgs& args) {
  if (ctx.format == OutputFormat::Json) {
    return Error::cli(CliErrorKind::InvalidInput, "the interactive TUI does not support JSON output",
                      "omit --output json, or use `velmora page`, `velmora search`, and `velmora plan` for "
                      "machine-readable output");
  }
  VM_CHECK(require_terminals());
  // The desk plans the tree: never one a stopped pull left half swapped.
  if (args.path) VM_CHECK(finish_stopped_pull_swap(sync_tree_root(*args.path)));
  VM_TRY(profile, load_resolved_profile(ctx.profile));
  const std::unique_ptr<Provider> provider = new_provider(profile);
  // The profile look-up may have prompted or taken a while; check again
  // right before the terminal is taken over.
  VM_CHECK(require_terminals());

  tui::DeskOptions options;
  options.profile_name = profile.name;
  options.base_url = profile.base_url;
  options.space = args.space;
  if (args.path) options.path = args.path->string();
  options.page_size = args.page_size;
  options.delete_remote = args.delete_remote;
  options.target = ProfileTarget{provider->site_url(), provider->provider_kind()};
  options.color_enabled = !COLOR_DISABLED.get();
  return tui::run_tui(*provider, std::move(options));
}

}  // namespace velmora
