// `apply PATH`: the whole tree must load before anything is asked or opened;
// deletions are confirmed before any network access; the changes made are
// printed only at the end.
#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>

#include "cli/frontends/plan_summary.h"
#include "cli/handlers.h"
#include "cli/open_provider.h"
#include "markdown/push/to_storage.h"
#include "output/prompt.h"
#include "output/stream.h"
#include "sync/apply.h"
#include "sync/local_changes.h"
#include "sync/pull_destination.h"
#include "sync/sync_root.h"
#include "sync/tree.h"

namespace velmora {

namespace {

// Above the few mebibytes any piece of a tree of ordinary pages asks for.
constexpr int kOwnMappingBytes = 4 << 20;

}  // namespace

Status run_apply_command(const CommandContext& ctx, const ApplyArgs& args) {
  // A large page's bodies (its Markdown, its conversions, the body read and
  // the one sent) are each a mapping of their own, handed back to the
  // system once done with. With the allocator's own threshold, which rises
  // to the largest block freed, the later ones land in its heaps, one for
  // each thread that asked, where what is freed stays held: the peak then
  // depends on which thread read what. Fixed above what a tree of ordinary
  // pages asks for, it costs them no system call.
  mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
  // Fixing it fixes the heap's trim threshold too, at its small default:
  // kept where the allocator would have put it, at twice the threshold, the
  // heap is not given back and faulted in again at each free of its top.
  mallopt(M_TRIM_THRESHOLD, 2 * kOwnMappingBytes);
  // Apply converts a page or two, not page after page: what a conversion
  // kept for the next would sit beside the check and the request that
  // follow it.
  set_push_memory_kept(std::size_t{16} << 20);
  // Never a tree a stopped pull left half swapped.
  VM_CHECK(finish_stopped_pull_swap(sync_tree_root(args.path)));
  // The whole tree is read here, once, and handed to the engine.
  VM_TRY(tree, load_apply_tree(args.path));
  // Every path apply reports is the root or lies below a page directory
  // whose remaining names the scan holds to UTF-8: one that JSON cannot
  // name is refused here, before any change, and never after the change.
  const std::filesystem::path scope = normalize_sync_root(args.path);
  std::vector<std::filesystem::path> reported{args.path};
  for (const LocalDocument& document : tree.documents)
    if (within_scope(document.dir, scope)) reported.push_back(document.dir);
  VM_CHECK(check_json_paths(reported, ctx.format));
  if (args.delete_remote)
    VM_CHECK(confirm_destructive(ctx.yes, "Apply remote attachment deletions requested by --delete-remote?"));
  VM_TRY(provider, open_provider(ctx.profile));
  VM_TRY(items, apply_sync_plan(*provider, args.path, std::move(tree), args.allow_lossy, args.delete_remote,
                                args.force));
  const auto changed = std::count_if(items.begin(), items.end(),
                                     [](const PlanItem& item) { return item.action != PlanAction::Noop; });
  if (changed > 0)
    note_completed_write(fmt::format("applied {} remote change(s) from {}", changed, path_text(args.path)));
  return print_plan_summary(items, ctx.format, false);
}

}  // namespace velmora
