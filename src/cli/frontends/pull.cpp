// `pull page`, `pull tree` and `pull space`: the order of the calls, the
// filtered space pull and the printing of the installed page directories.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/commands/content_io.h"
#include "cli/frontends/plan_summary.h"
#include "cli/handlers.h"
#include "cli/large_page_heap.h"
#include "cli/open_provider.h"
#include "output/print.h"
#include "output/stream.h"
#include "provider/cql.h"
#include "records/utf8.h"
#include "sync/page_dir.h"
#include "sync/pull.h"
#include "sync/pull_destination.h"
#include "sync/pull_fingerprint.h"

namespace velmora {

namespace {

namespace fs = std::filesystem;

// A search result of another space is never written into this space's
// tree, whatever the search answered; the record read decides.
void warn_foreign_result_skipped(std::string_view id, std::string_view title, const std::optional<std::string>& found,
                                 std::string_view space) {
  fmt::print(stderr, "warning: skipped search result `{}` (content {}): it is in space {}, not in {}\n",
             replace_invalid_utf8(title), replace_invalid_utf8(id),
             found ? replace_invalid_utf8(*found) : std::string("(none)"), replace_invalid_utf8(space));
}

// Every page and blog post of the space changed after `since`, each read
// again with its body. Only pages and blog posts come back from the search.
Result<std::vector<ContentRecord>> filtered_space_records(const Provider& provider, const std::string& space,
                                                          const std::string& since) {
  const std::string query = fmt::format("space = \"{}\" AND lastModified > \"{}\"", escape_cql_string(space),
                                        escape_cql_string(since));
  VM_TRY(hits, provider.search_all_content(query, true));
  std::vector<ContentRecord> records;
  records.reserve(hits.size());
  for (const auto& hit : hits) {
    if (hit.space_key && *hit.space_key != space) {
      warn_foreign_result_skipped(hit.id, hit.title, hit.space_key, space);
      continue;
    }
    VM_TRY(record, provider.get_content(hit.kind, hit.id, true));
    if (record.space_key != space) {
      warn_foreign_result_skipped(record.id, record.title, record.space_key, space);
      continue;
    }
    records.push_back(std::move(record));
  }
  return records;
}

Result<std::vector<fs::path>> pull_space(const Provider& provider, const PullCommand::Space& args) {
  VM_CHECK(check_pull_destination(args.output, args.force));
  if (args.since) VM_CHECK(check_filtered_pull_destination(args.output));
  remove_own_leftover_pull_folders(args.output);
  VM_TRY(checked_state, pull_destination_state(args.output));
  std::vector<ContentRecord> records;
  if (args.since) {
    VM_TRY(found, filtered_space_records(provider, args.space, *args.since));
    records = std::move(found);
  } else {
    // One lookup of the space serves both listings.
    VM_TRY(space, provider.get_space(args.space));
    VM_TRY(pages, provider.list_content_in_space(ContentKind::Page, space));
    VM_TRY(blogs, provider.list_content_in_space(ContentKind::BlogPost, space));
    records = std::move(pages);
    for (auto& blog : blogs) records.push_back(std::move(blog));
  }
  return write_pull_snapshot(std::move(records), provider, args.output, std::move(checked_state));
}

Status print_pulled_paths(const std::vector<fs::path>& paths, OutputFormat format) {
  if (use_json_output(format)) {
    VM_CHECK(check_json_paths(paths, format));
    std::vector<nlohmann::json> items;
    items.reserve(paths.size());
    for (const auto& p : paths) items.push_back(nlohmann::json{{"path", p.string()}});
    return print_list_envelope(std::move(items), paths.size(), paths.size(), 0);
  }
  std::vector<std::string> lines;
  lines.reserve(paths.size());
  for (const auto& p : paths) lines.push_back(replace_invalid_utf8(p.string()));
  print_lines(lines);
  return {};
}

}  // namespace

Status run_pull_command(const CommandContext& ctx, const PullCommand& command) {
  // A pull holds every listed body until it converts it.
  hold_heap_on_large_pages();
  // The pulled directories are the destination joined with ASCII names, so
  // a destination JSON cannot name is refused before anything is read.
  const fs::path& destination = std::visit([](const auto& pull) -> const fs::path& { return pull.output; },
                                           command.value);
  VM_CHECK(check_json_paths({destination}, ctx.format));
  VM_TRY(provider, open_provider(ctx.profile));
  Result<std::vector<fs::path>> pulled = std::vector<fs::path>{};
  if (const auto* page = std::get_if<PullCommand::Page>(&command.value))
    pulled = pull_content_tree(*provider, page->reference, page->output, false, page->force);
  else if (const auto* tree = std::get_if<PullCommand::Tree>(&command.value))
    pulled = pull_content_tree(*provider, tree->reference, tree->output, true, tree->force);
  else
    pulled = pull_space(*provider, std::get<PullCommand::Space>(command.value));
  if (!pulled.ok()) return std::move(pulled).error();
  note_completed_write(fmt::format("pulled {} page(s) into {}", pulled->size(), path_text(destination)));
  return print_pulled_paths(*pulled, ctx.format);
}

}  // namespace velmora
