/*
 * Supplies the action names and the field descriptions through which plans are turned into JSON. A
 * SyncPlan is an object whose items list holds PlanItem records, and each of these gets its action
 * name from the table here.
 */
#include "records/plan.h"

#include <array>

namespace velmora {

namespace {
constexpr std::array<json::EnumName<PlanAction>, 9> kPlanActions{{
    {PlanAction::CreateContent, "create_content"},
    {PlanAction::UpdateContent, "update_content"},
    {PlanAction::MoveContent, "move_content"},
    {PlanAction::UploadAttachment, "upload_attachment"},
    {PlanAction::DeleteAttachment, "delete_attachment"},
    {PlanAction::UpdateLabels, "update_labels"},
    {PlanAction::UpdateProperties, "update_properties"},
    {PlanAction::DeleteRemote, "delete_remote"},
    {PlanAction::Noop, "noop"},
}};
}  // namespace

std::span<const json::EnumName<PlanAction>> json_enum(const PlanAction*) { return kPlanActions; }
std::string_view plan_action_text(PlanAction action) { return json::wire_name(action); }

const json::RecordDesc<PlanItem>& json_record(const PlanItem*) {
  // omit_when_empty acts on the field just before it, so it must stay directly after diff. With
  // both optionals absent, an item has "content_id": null but no diff key.
  static const auto desc = json::RecordDesc<PlanItem>("struct PlanItem")
                               .required("action", &PlanItem::action)
                               .required("title", &PlanItem::title)
                               .optional("content_id", &PlanItem::content_id)
                               .required("path", &PlanItem::path)
                               .required("details", &PlanItem::details)
                               .optional("diff", &PlanItem::diff)
                               .omit_when_empty();
  return desc;
}

const json::RecordDesc<SyncPlan>& json_record(const SyncPlan*) {
  static const auto desc = json::RecordDesc<SyncPlan>("struct SyncPlan").required("items", &SyncPlan::items);
  return desc;
}

// Converts the bare vector, so the items are not wrapped in an "items" object as they are for
// SyncPlan. Callers must check the Result before using the value.
Result<nlohmann::json> plan_items_to_value(const std::vector<PlanItem>& items) {
  return json::to_json_value(items);
}

}  // namespace velmora
