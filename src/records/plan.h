// Plan records: the local changes the planner finds and the remote actions
// apply completes. Written only, never read back.
#pragma once

#include "records/json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// In declaration order; the terminal interface maps marks by this order.
enum class PlanAction {
  CreateContent,
  UpdateContent,
  MoveContent,
  UploadAttachment,
  DeleteAttachment,
  UpdateLabels,
  UpdateProperties,
  DeleteRemote,
  Noop,
};

std::span<const json::EnumName<PlanAction>> json_enum(const PlanAction*);
std::string_view plan_action_text(PlanAction action);  // the wire name

struct PlanItem {
  PlanAction action = PlanAction::Noop;
  std::string title;
  std::optional<std::string> content_id;  // written as null when absent
  std::filesystem::path path;             // not valid UTF-8: the write fails
  std::string details;
  std::optional<std::string> diff;  // left out entirely when absent

  bool operator==(const PlanItem&) const = default;
};

struct SyncPlan {
  std::vector<PlanItem> items;

  bool operator==(const SyncPlan&) const = default;
};

const json::RecordDesc<PlanItem>& json_record(const PlanItem*);
const json::RecordDesc<SyncPlan>& json_record(const SyncPlan*);

// The completed items of a partial apply, as JSON values (keys by bytes).
Result<nlohmann::json> plan_items_to_value(const std::vector<PlanItem>& items);

}  // namespace velmora
