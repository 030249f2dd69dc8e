// The printer of plans and of the changes an apply made: JSON {"items": [...]} or a summary line, a table and diff blocks.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "output/format.h"
#include "records/error.h"
#include "records/plan.h"

namespace velmora {

// JSON (per `use_json_output`): the `SyncPlan` as pretty JSON. Text: the
// "Plan summary: " line, the table, and with `diff` each item's diff block.
Status print_plan_summary(const std::vector<PlanItem>& items, OutputFormat format, bool diff);

// The text form of `print_plan_summary`, as one string.
std::string render_plan_summary_text(const std::vector<PlanItem>& items, bool diff);

// Short action label used in the text summary ("create", "update", ...).
std::string_view plan_action_label(PlanAction action);

// JSON names a file by its path's text, and a path that is not UTF-8 has
// none (its lossy form names no file): with JSON output, the first such
// path is an InvalidInput error "path contains invalid UTF-8 characters";
// text output shows paths lossily and passes.
Status check_json_paths(const std::vector<std::filesystem::path>& paths, OutputFormat format);

}  // namespace velmora
