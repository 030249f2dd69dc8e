#include "cli/commands/blog.h"

#include <fmt/format.h>

#include "output/prompt.h"
#include "output/stream.h"
#include "cli/commands/content_io.h"
#include "cli/commands/page.h"
#include "cli/open_provider.h"
#include "output/print.h"
#include "records/error_kinds.h"

namespace velmora {

namespace {

Status list_posts(const Provider& provider, const CommandContext& ctx, const BlogCommand::List& list) {
  return list_space_content_rows(provider, ctx, ContentKind::BlogPost, list.space, list.offset, list.limit, list.all,
                                 list.fields, "blog posts");
}

Status create(const Provider& provider, const CommandContext& ctx, const BlogWriteContentArgs& args) {
  VM_TRY(body, read_body_input(args.body));
  VM_TRY(properties, parse_property_arg(args.properties));
  CreateContentRequest request;
  request.kind = ContentKind::BlogPost;
  request.title = args.title;
  request.space_key = args.space;
  request.body_storage = std::move(body);
  request.status = args.status;
  request.labels = args.labels;
  request.properties = std::move(properties);
  VM_TRY(created, provider.create_content(request));
  note_completed_write(fmt::format("created blog post {}", created.id));
  return print_contents({std::move(created)}, ctx.format, true);
}

Status update(const Provider& provider, const CommandContext& ctx, const BlogUpdateContentArgs& args) {
  VM_CHECK(check_blog_update_args(args));
  VM_TRY(current, provider.get_content(ContentKind::BlogPost, args.reference, true));
  VM_TRY(parts, updated_parts(current, args.body, args.labels, args.replace_labels, args.properties,
                              args.replace_properties));
  const auto version = args.version ? args.version : current.version;
  if (!version) return cli_error(CliErrorKind::Api, "blog version unavailable");
  UpdateContentRequest request;
  request.kind = ContentKind::BlogPost;
  request.id = args.reference;
  request.title = args.title.value_or(current.title);
  request.body_storage = std::move(parts.body);
  request.status = args.status.value_or(current.status);
  request.labels = std::move(parts.labels);
  request.version_message = std::string("Updated via velmora-cli");
  request.version = *version;
  request.properties = std::move(parts.properties);
  VM_TRY(updated, provider.update_content(request));
  note_completed_write(fmt::format("updated blog post {}", updated.id));
  return print_contents({std::move(updated)}, ctx.format, true);
}

}  // namespace

Status check_blog_update_args(const BlogUpdateContentArgs& args) {
  if (args.title || args.body.body || args.body.body_file || !args.labels.empty() || !args.properties.empty() ||
      args.replace_labels || args.replace_properties || args.status)
    return {};
  return cli_error_with_hint(CliErrorKind::InvalidInput, "blog update requires at least one requested change",
                             "pass --title, --body, --body-file, --label, --property, --replace-labels, "
                             "--replace-properties, or --status");
}

Status run_blog_command(const CommandContext& ctx, const BlogCommand& command) {
  if (const auto* u = std::get_if<BlogCommand::Update>(&command.value)) VM_CHECK(check_blog_update_args(u->args));
  VM_TRY(provider, open_provider(ctx.profile));
  const Provider& p = *provider;
  return std::visit(
      [&](const auto& sub) -> Status {
        using V = std::decay_t<decltype(sub)>;
        if constexpr (std::is_same_v<V, BlogCommand::List>) {
          return list_posts(p, ctx, sub);
        } else if constexpr (std::is_same_v<V, BlogCommand::Get>) {
          VM_TRY(record, p.get_content(ContentKind::BlogPost, sub.id, sub.show_body));
          return print_contents({std::move(record)}, ctx.format, sub.show_body);
        } else if constexpr (std::is_same_v<V, BlogCommand::Create>) {
          return create(p, ctx, sub.args);
        } else if constexpr (std::is_same_v<V, BlogCommand::Update>) {
          return update(p, ctx, sub.args);
        } else {
          VM_CHECK(confirm_destructive(ctx.yes, fmt::format("Delete blog post {}?", sub.id)));
          VM_CHECK(p.delete_content(ContentKind::BlogPost, sub.id));
          note_completed_write(fmt::format("deleted blog post {}", sub.id));
          return emit_output(ctx.format, nlohmann::json{{"deleted", true}, {"id", sub.id}}, "Deleted blog post");
        }
      },
      command.value);
}

}  // namespace velmora
