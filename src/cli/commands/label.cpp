#include "cli/commands/label.h"

#include <fmt/format.h>

#include "output/prompt.h"
#include "output/stream.h"
#include "cli/commands/content_io.h"
#include "cli/open_provider.h"
#include "output/print.h"

namespace velmora {

Status run_label_command(const CommandContext& ctx, const LabelCommand& command) {
  VM_TRY(provider, open_provider(ctx.profile));
  if (const auto* list = std::get_if<LabelCommand::List>(&command.value)) {
    VM_TRY(page_id, provider->resolve_page_ref(list->reference));
    VM_TRY(labels, provider->get_labels(page_id));
    const std::uint64_t total = labels.size();
    auto kept = page_slice(std::move(labels), list->offset, list->limit);
    if (!use_json_output(ctx.format)) {
      print_lines(kept);
      return {};
    }
    std::vector<nlohmann::json> items;
    items.reserve(kept.size());
    for (auto& label : kept) items.push_back(nlohmann::json{{"label", std::move(label)}});
    return print_list_envelope(select_fields(std::move(items), list->fields), total, list->limit, list->offset);
  }
  if (const auto* add = std::get_if<LabelCommand::Add>(&command.value)) {
    VM_TRY(page_id, provider->resolve_page_ref(add->reference));
    VM_CHECK(provider->add_labels(page_id, add->label));
    note_completed_write(fmt::format("added label `{}` to page {}", add->label, page_id));
    return emit_output(ctx.format, nlohmann::json{{"added", true}, {"label", add->label}}, "Added label");
  }
  const auto& remove = std::get<LabelCommand::Remove>(command.value);
  VM_TRY(page_id, provider->resolve_page_ref(remove.reference));
  VM_CHECK(confirm_destructive(ctx.yes,
                                         fmt::format("Remove label `{}` from page {}?", remove.label, page_id)));
  VM_CHECK(provider->remove_label(page_id, remove.label));
  note_completed_write(fmt::format("removed label `{}` from page {}", remove.label, page_id));
  return emit_output(ctx.format, nlohmann::json{{"label", remove.label}, {"removed", true}}, "Removed label");
}

}  // namespace velmora
