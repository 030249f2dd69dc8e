#include "cli/commands/page.h"

#include <fmt/format.h>

#include <limits>

#include "output/prompt.h"
#include "output/stream.h"
#include "cli/open_provider.h"
#include "output/print.h"
#include "records/error_kinds.h"

namespace velmora {

namespace {

constexpr std::string_view kUpdatedMessage = "Updated via velmora-cli";
constexpr std::string_view kMovedMessage = "Moved via velmora-cli";

Error version_unavailable() { return cli_error(CliErrorKind::Api, "page version unavailable"); }

Status list_pages(const Provider& provider, const CommandContext& ctx, const PageCommand::List& list) {
  return list_space_content_rows(provider, ctx, ContentKind::Page, list.space, list.offset, list.limit, list.all,
                                 list.fields, "pages");
}

Status tree(const Provider& provider, const CommandContext& ctx, const PageCommand::Tree& args) {
  VM_TRY(page_id, provider.resolve_page_ref(args.reference));
  VM_TRY(root, provider.get_content(ContentKind::Page, page_id, false));
  VM_TRY(descendants, provider.list_child_pages(page_id, args.recursive));
  std::vector<ContentRecord> records;
  records.reserve(descendants.size() + 1);
  records.push_back(std::move(root));
  for (auto& d : descendants) records.push_back(std::move(d));
  return print_contents(records, ctx.format, false);
}

Status move(const Provider& provider, const CommandContext& ctx, const PageCommand::Move& args) {
  VM_TRY(page_id, provider.resolve_page_ref(args.reference));
  VM_TRY(parent_id, provider.resolve_page_ref(args.parent));
  VM_TRY(current, provider.get_content(ContentKind::Page, page_id, true));
  if (!current.version) return version_unavailable();
  UpdateContentRequest request;
  request.kind = ContentKind::Page;
  request.id = page_id;
  request.title = current.title;
  request.status = current.status;
  request.labels = current.labels;
  request.properties = current.properties;
  request.body_storage = current.body_storage.value_or("");
  request.parent_id = parent_id;
  request.version_message = std::string(kMovedMessage);
  request.version = *current.version;
  VM_TRY(updated, provider.update_content(request));
  note_completed_write(fmt::format("moved page {}", updated.id));
  return print_contents({std::move(updated)}, ctx.format, false);
}

Status create(const Provider& provider, const CommandContext& ctx, const PageWriteContentArgs& args) {
  std::optional<std::string> parent_id;
  if (args.parent) {
    VM_TRY(resolved, provider.resolve_page_ref(*args.parent));
    parent_id = std::move(resolved);
  }
  VM_TRY(body, read_body_input(args.body));
  VM_TRY(properties, parse_property_arg(args.properties));
  CreateContentRequest request;
  request.kind = ContentKind::Page;
  request.title = args.title;
  request.space_key = args.space;
  request.parent_id = std::move(parent_id);
  request.body_storage = std::move(body);
  request.status = args.status;
  request.labels = args.labels;
  request.properties = std::move(properties);
  VM_TRY(created, provider.create_content(request));
  note_completed_write(fmt::format("created page {}", created.id));
  return print_contents({std::move(created)}, ctx.format, true);
}

Status update(const Provider& provider, const CommandContext& ctx, const PageUpdateContentArgs& args) {
  VM_CHECK(check_page_update_args(args));
  VM_TRY(page_id, provider.resolve_page_ref(args.reference));
  VM_TRY(current, provider.get_content(ContentKind::Page, page_id, true));
  VM_TRY(parts, updated_parts(current, args.body, args.labels, args.replace_labels, args.properties,
                              args.replace_properties));
  std::optional<std::string> parent_id = current.parent_id;
  if (args.parent) {
    VM_TRY(resolved, provider.resolve_page_ref(*args.parent));
    parent_id = std::move(resolved);
  }
  const auto version = args.version ? args.version : current.version;
  if (!version) return version_unavailable();
  UpdateContentRequest request;
  request.kind = ContentKind::Page;
  request.id = page_id;
  request.title = args.title.value_or(current.title);
  request.body_storage = std::move(parts.body);
  request.status = args.status.value_or(current.status);
  request.labels = std::move(parts.labels);
  request.parent_id = std::move(parent_id);
  request.version_message = std::string(kUpdatedMessage);
  request.version = *version;
  request.properties = std::move(parts.properties);
  VM_TRY(updated, provider.update_content(request));
  note_completed_write(fmt::format("updated page {}", updated.id));
  return print_contents({std::move(updated)}, ctx.format, true);
}

Status remove(const Provider& provider, const CommandContext& ctx, const PageCommand::Delete& args) {
  VM_TRY(page_id, provider.resolve_page_ref(args.reference));
  VM_CHECK(confirm_destructive(ctx.yes, fmt::format("Delete page {}?", page_id)));
  VM_CHECK(provider.delete_content(ContentKind::Page, page_id));
  note_completed_write(fmt::format("deleted page {}", page_id));
  return emit_output(ctx.format, nlohmann::json{{"deleted", true}, {"id", page_id}}, "Deleted page");
}

}  // namespace

Status list_space_content_rows(const Provider& provider, const CommandContext& ctx, ContentKind kind,
                               std::string_view space, std::uint64_t offset, std::uint64_t limit, bool all,
                               const std::optional<std::string>& fields, std::string_view noun) {
  if (all) offset = 0;
  // The table shows no body, label or property; JSON rows hold them.
  const ListedDetail detail = use_json_output(ctx.format) ? ListedDetail::Full : ListedDetail::Summary;
  VM_TRY(window, provider.list_space_content_window(kind, space, offset,
                                                    all ? std::numeric_limits<std::uint64_t>::max() : limit, detail));
  const std::uint64_t total = window.total;
  const auto& kept = window.items;
  VM_CHECK(print_content_list(kept, ctx.format, false, total, all ? total : limit, offset, fields));
  if (!all && !use_json_output(ctx.format) && offset + kept.size() < total)
    print_status(fmt::format("Showing first {} of {} {} - use --all to fetch all", limit, total, noun));
  return {};
}

Status check_page_update_args(const PageUpdateContentArgs& args) {
  if (args.title || args.parent || args.body.body || args.body.body_file || !args.labels.empty() ||
      !args.properties.empty() || args.replace_labels || args.replace_properties || args.status)
    return {};
  return cli_error_with_hint(CliErrorKind::InvalidInput, "page update requires at least one requested change",
                             "pass --title, --parent, --body, --body-file, --label, --property, --replace-labels, "
                             "--replace-properties, or --status");
}

Result<UpdatedParts> updated_parts(const ContentRecord& current, const BodyInput& body,
                                   const std::vector<std::string>& labels, bool replace_labels,
                                   const std::vector<std::string>& properties, bool replace_properties) {
  UpdatedParts out;
  if (body.body || body.body_file) {
    VM_TRY(read, read_body_input(body));
    out.body = std::move(read);
  } else {
    out.body = current.body_storage.value_or("");
  }
  if (replace_labels) out.labels = labels;
  else if (!labels.empty()) out.labels = merge_labels(current.labels, labels);
  else out.labels = current.labels;
  PropertyMap current_properties = current.properties;
  VM_TRY(given, parse_property_arg(properties));
  if (replace_properties) out.properties = std::move(given);
  else if (!properties.empty()) out.properties = merge_properties(std::move(current_properties), std::move(given));
  else out.properties = std::move(current_properties);
  return out;
}

Status run_page_command(const CommandContext& ctx, const PageCommand& command) {
  // An update that asks for nothing fails before config.json is read.
  if (const auto* u = std::get_if<PageCommand::Update>(&command.value)) VM_CHECK(check_page_update_args(u->args));
  VM_TRY(provider, open_provider(ctx.profile));
  const Provider& p = *provider;
  return std::visit(
      [&](const auto& sub) -> Status {
        using V = std::decay_t<decltype(sub)>;
        if constexpr (std::is_same_v<V, PageCommand::List>) {
          return list_pages(p, ctx, sub);
        } else if constexpr (std::is_same_v<V, PageCommand::Get>) {
          VM_TRY(page_id, p.resolve_page_ref(sub.reference));
          VM_TRY(record, p.get_content(ContentKind::Page, page_id, sub.show_body));
          return print_contents({std::move(record)}, ctx.format, sub.show_body);
        } else if constexpr (std::is_same_v<V, PageCommand::Tree>) {
          return tree(p, ctx, sub);
        } else if constexpr (std::is_same_v<V, PageCommand::Move>) {
          return move(p, ctx, sub);
        } else if constexpr (std::is_same_v<V, PageCommand::Create>) {
          return create(p, ctx, sub.args);
        } else if constexpr (std::is_same_v<V, PageCommand::Update>) {
          return update(p, ctx, sub.args);
        } else {
          return remove(p, ctx, sub);
        }
      },
      command.value);
}

}  // namespace velmora
