#include "cli/frontends/plan_summary.h"

#include <fmt/format.h>

#include <map>

#include "output/print.h"
#include "output/stream.h"
#include "output/terminal_text.h"
#include "records/utf8.h"
#include "sync/page_dir.h"

namespace velmora {

std::string_view plan_action_label(PlanAction action) {
  switch (action) {
    case PlanAction::CreateContent: return "create";
    case PlanAction::UpdateContent: return "update";
    case PlanAction::MoveContent: return "move";
    case PlanAction::UploadAttachment: return "upload_attachment";
    case PlanAction::DeleteAttachment: return "delete_attachment";
    case PlanAction::UpdateLabels: return "update_labels";
    case PlanAction::UpdateProperties: return "update_properties";
    case PlanAction::DeleteRemote: return "delete_remote";
    case PlanAction::Noop: return "noop";
  }
  return "noop";
}

std::string render_plan_summary_text(const std::vector<PlanItem>& items, bool diff) {
  std::map<std::string_view, std::size_t> counts;
  for (const PlanItem& item : items) ++counts[plan_action_label(item.action)];
  std::string out = "Plan summary: ";
  bool first = true;
  for (const auto& [label, count] : counts) {
    if (!first) out += ", ";
    first = false;
    out += fmt::format("{}={}", label, count);
  }
  out += "\n";

  std::vector<std::vector<std::string>> rows;
  rows.reserve(items.size());
  for (const PlanItem& item : items) {
    rows.push_back({std::string(plan_action_label(item.action)), item.title, item.content_id.value_or(""),
                    path_text(item.path), item.details});
  }
  out += render_table({"action", "title", "id", "path", "details"}, rows);

  if (diff) {
    for (const PlanItem& item : items) {
      if (!item.diff) continue;
      // Titles and bodies come from pulled content: no escape sequence may
      // reach the terminal through them.
      out += fmt::format("\n--- diff: {} ---\n", sanitize_terminal_text(item.title));
      out += sanitize_terminal_text(*item.diff);
    }
  }
  return out;
}

Status check_json_paths(const std::vector<std::filesystem::path>& paths, OutputFormat format) {
  if (!use_json_output(format)) return {};
  for (const auto& path : paths) {
    if (is_valid_utf8(path.native())) continue;
    return Error::cli(CliErrorKind::InvalidInput, "path contains invalid UTF-8 characters",
                      fmt::format("rename `{}` to a UTF-8 name, or use `-o text`, which shows such a path lossily",
                                  path_text(path)));
  }
  return {};
}

Status print_plan_summary(const std::vector<PlanItem>& items, OutputFormat format, bool diff) {
  if (use_json_output(format)) {
    std::vector<std::filesystem::path> paths;
    paths.reserve(items.size());
    for (const PlanItem& item : items) paths.push_back(item.path);
    VM_CHECK(check_json_paths(paths, format));
    return print_json(SyncPlan{items});
  }
  return write_stdout(render_plan_summary_text(items, diff));
}

}  // namespace velmora
