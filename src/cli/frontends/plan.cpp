// `plan PATH`: the local changes of a sync tree, from its files and
// sidecars alone, with the refusals apply would make before any request.
// The profile's site and edition come from config.json and the VELMORA_*
// variables; no credential is loaded and nothing is sent.
#include "cli/frontends/plan_summary.h"
#include "cli/handlers.h"
#include "config/config_store.h"
#include "config/profile_resolution.h"
#include "sync/local_changes.h"
#include "sync/plan.h"
#include "sync/pull_destination.h"

namespace velmora {

Status run_plan_command(const CommandContext& ctx, const PlanArgs& args) {
  // A page directory's tree may be what a stopped pull was swapping.
  VM_CHECK(finish_stopped_pull_swap(sync_tree_root(args.path)));
  VM_CHECK(check_leftover_pull_folders(args.path, false));
  VM_TRY(config, load_config());
  VM_TRY(profile, resolve_profile_site(config, ctx.profile));
  LocalPlanOptions options;
  options.allow_lossy = args.allow_lossy;
  options.delete_remote = args.delete_remote;
  options.with_diff = args.diff;
  if (profile) options.target = profile_target(profile->base_url, profile->provider);
  VM_TRY(items, build_local_plan(args.path, options));
  return print_plan_summary(items, ctx.format, args.diff);
}

}  // namespace velmora
