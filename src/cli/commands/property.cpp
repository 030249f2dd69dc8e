#include "cli/commands/property.h"

#include <fmt/format.h>

#include "output/prompt.h"
#include "output/stream.h"
#include "cli/commands/content_io.h"
#include "cli/open_provider.h"
#include "output/print.h"

namespace velmora {

Status print_properties(const std::vector<PropertyRecord>& properties, OutputFormat format) {
  if (use_json_output(format)) return print_json(properties);
  std::vector<std::vector<std::string>> rows;
  rows.reserve(properties.size());
  for (const auto& p : properties)
    rows.push_back({p.id.value_or(""), p.key, p.version ? std::to_string(*p.version) : std::string(),
                    json::value_to_compact(p.value)});
  print_table({"id", "key", "version", "value"}, rows);
  return {};
}

Status print_property_list(const std::vector<PropertyRecord>& properties, OutputFormat format, std::uint64_t total,
                           std::uint64_t limit, std::uint64_t offset, const std::optional<std::string>& fields) {
  if (!use_json_output(format)) return print_properties(properties, format);
  return print_list_envelope(select_fields(record_values(properties), fields), total, limit, offset);
}

Status run_property_command(const CommandContext& ctx, const PropertyCommand& command) {
  VM_TRY(provider, open_provider(ctx.profile));
  return std::visit(
      [&](const auto& sub) -> Status {
        using V = std::decay_t<decltype(sub)>;
        VM_TRY(page_id, provider->resolve_page_ref(sub.reference));
        if constexpr (std::is_same_v<V, PropertyCommand::List>) {
          VM_TRY(all, provider->list_properties(page_id));
          const std::uint64_t total = all.size();
          auto kept = page_slice(std::move(all), sub.offset, sub.limit);
          return print_property_list(kept, ctx.format, total, sub.limit, sub.offset, sub.fields);
        } else if constexpr (std::is_same_v<V, PropertyCommand::Get>) {
          VM_TRY(found, provider->get_property(page_id, sub.key));
          if (!found) return Error::cli(CliErrorKind::NotFound, fmt::format("property `{}` not found", sub.key));
          return print_properties({std::move(*found)}, ctx.format);
        } else if constexpr (std::is_same_v<V, PropertyCommand::Set>) {
          nlohmann::json value = sub.raw ? nlohmann::json(sub.value) : json_or_string(sub.value);
          VM_TRY(stored, provider->set_property(page_id, sub.key, std::move(value)));
          note_completed_write(fmt::format("set property `{}` of page {}", sub.key, page_id));
          return print_properties({std::move(stored)}, ctx.format);
        } else {
          VM_CHECK(confirm_destructive(
              ctx.yes, fmt::format("Delete property `{}` from page {}?", sub.key, page_id)));
          VM_CHECK(provider->delete_property(page_id, sub.key));
          note_completed_write(fmt::format("deleted property `{}` of page {}", sub.key, page_id));
          return emit_output(ctx.format, nlohmann::json{{"deleted", true}, {"key", sub.key}}, "Deleted property");
        }
      },
      command.value);
}

}  // namespace velmora
