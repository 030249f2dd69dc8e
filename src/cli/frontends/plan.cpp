// `plan PATH`: the local changes of a sync tree, from its files and
// sidecars alone; no profile or provider is opened.
#include "cli/frontends/plan_summary.h"
#include "cli/handlers.h"
#include "sync/plan.h"
#include "sync/pull_destination.h"

namespace velmora {

Status run_plan_command(const CommandContext& ctx, const PlanArgs& args) {
  VM_CHECK(check_leftover_pull_folders(args.path, false));
  VM_TRY(items, build_local_plan(args.path, args.allow_lossy, args.delete_remote, args.diff));
  return print_plan_summary(items, ctx.format, args.diff);
}

}  // namespace velmora
