#include "cli/commands/space.h"

#include <fmt/format.h>

#include <limits>

#include "cli/commands/content_io.h"
#include "cli/handlers.h"
#include "cli/open_provider.h"
#include "output/print.h"

namespace velmora {

Status print_spaces(const std::vector<SpaceRecord>& spaces, OutputFormat format) {
  if (use_json_output(format)) return print_json(spaces);
  std::vector<std::vector<std::string>> rows;
  rows.reserve(spaces.size());
  for (const auto& s : spaces)
    rows.push_back({s.id, s.key, s.name, s.space_type.value_or(""), s.homepage_id.value_or("")});
  print_table({"id", "key", "name", "type", "homepage"}, rows);
  return {};
}

Status print_space_list(const std::vector<SpaceRecord>& spaces, OutputFormat format, std::uint64_t total,
                        std::uint64_t limit, std::uint64_t offset, const std::optional<std::string>& fields) {
  if (!use_json_output(format)) return print_spaces(spaces, format);
  return print_list_envelope(select_fields(record_values(spaces), fields), total, limit, offset);
}

Status run_space_command(const CommandContext& ctx, const SpaceCommand& command) {
  VM_TRY(provider, open_provider(ctx.profile));
  if (const auto* get = std::get_if<SpaceCommand::Get>(&command.value)) {
    VM_TRY(space, provider->get_space(get->space));
    return print_spaces({std::move(space)}, ctx.format);
  }
  const auto& list = std::get<SpaceCommand::List>(command.value);
  const std::uint64_t offset = list.all ? 0 : list.offset;
  VM_TRY(window, provider->list_spaces_window(offset, list.all ? std::numeric_limits<std::uint64_t>::max()
                                                               : list.limit));
  const std::uint64_t total = window.total;
  const std::uint64_t limit = list.all ? total : list.limit;
  const auto& shown = window.items;
  VM_CHECK(print_space_list(shown, ctx.format, total, limit, offset, list.fields));
  if (!list.all && !use_json_output(ctx.format) && total > offset + shown.size())
    print_status(fmt::format("Showing {} of {} spaces from offset {} - use --all to fetch all", shown.size(), total,
                             offset));
  return {};
}

}  // namespace velmora
