// The local planner: what changed in a sync tree since its last pull or apply, from local files alone, and the helpers apply shares.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/error.h"
#include "records/plan.h"
#include "sync/local_preflight.h"
#include "sync/page_dir.h"

namespace velmora {

struct LocalPlanOptions {
  // Goes to the push conversion.
  bool allow_lossy = false;
  // Adds DeleteAttachment items (or, for a page whose "attachments" folder
  // is missing, a Noop item saying nothing is deleted).
  bool delete_remote = false;
  // Fills the body diff of updates whose body changed.
  bool with_diff = false;
  // Runs apply's local preflight (local_preflight.h) first, so the plan
  // refuses what apply would refuse. Off only for a caller that asks
  // whether the tree holds local edits at all.
  bool preflight = true;
  // The profile's site and edition; none skips that check.
  std::optional<ProfileTarget> target;
};

// Loads every page directory under `path` and compares it with its sidecar.
// Never talks to Confluence and never writes a file. An unchanged tree
// gives one Noop item. An update whose edited body apply must compare with
// the page Confluence holds says so in its details.
Result<std::vector<PlanItem>> build_local_plan(const std::filesystem::path& path, const LocalPlanOptions& options);

// The same with the preflight and no profile.
Result<std::vector<PlanItem>> build_local_plan(const std::filesystem::path& path, bool allow_lossy,
                                               bool delete_remote, bool with_diff);

// Two page directories tracking one remote page: plan and apply both refuse
// the tree, naming the two directories. With `counts`, only a pair one of
// whose documents it accepts.
std::optional<Error> duplicate_tracking_error(
    const std::vector<LocalDocument>& documents,
    const std::function<bool(const LocalDocument&)>& counts = nullptr);

// The informational front-matter `parent` must still equal the sidecar's
// `last_pulled_parent`; returns the InvalidInput error when it was edited.
std::optional<Error> parent_edited_error(const LocalDocument& document);

// SHA-256 hex of the compact JSON text of the map ("{}" for an empty one).
std::string properties_hash(const std::map<std::string, nlohmann::json>& properties);

// The distinct labels in byte order.
std::set<std::string> sorted_labels(const std::vector<std::string>& labels);

// The web path prefix for a document's link conversion when no provider is
// at hand: the sidecar's `web_path_prefix`, else "/wiki" for Cloud, else "".
std::string sidecar_web_path_prefix(const Sidecar& sidecar);

// SHA-256 hex of the body trimmed of white space at both ends (the Markdown
// digest kept as `last_pulled_hash`).
std::string markdown_hash(std::string_view body);

// Whether the document's body is the Markdown last pulled or applied: its
// hash is the one recorded, or the body was let go for being so.
bool body_as_last_pulled(const LocalDocument& document);

// Lets every body found as last pulled go (`body_released`) where no page
// of the tree is created or retitled: then no page's links change target,
// so no unedited body is converted again.
void release_unedited_bodies(std::vector<LocalDocument>& documents);

// Line diff from `before` to `after`: every line of both texts, each as
// "-", "+" or " " followed by the line and a line feed.
std::string body_line_diff(std::string_view before, std::string_view after);

// "None", or "Some(\"id\")" with the ID quoted and escaped.
std::string optional_id_text(const std::optional<std::string>& id);

}  // namespace velmora
