#include "cli/commands/comment.h"

#include <fmt/format.h>

#include <algorithm>

#include "output/prompt.h"
#include "output/stream.h"
#include "cli/commands/content_io.h"
#include "cli/open_provider.h"
#include "output/print.h"
#include "records/error_kinds.h"

namespace velmora {

namespace {

// RFC 3339 with a numeric offset: "+00:00" in place of "Z".
std::string created_cell(const std::optional<UtcDateTime>& t) {
  if (!t) return {};
  std::string text = format_utc_datetime(*t);
  if (!text.empty() && text.back() == 'Z') text.replace(text.size() - 1, 1, "+00:00");
  return text;
}

}  // namespace

Status print_comments(const std::vector<CommentRecord>& comments, OutputFormat format) {
  if (use_json_output(format)) return print_json(comments);
  std::vector<std::vector<std::string>> rows;
  rows.reserve(comments.size());
  for (const auto& c : comments)
    rows.push_back({c.id, c.author.value_or(""), created_cell(c.created_at), c.body_storage});
  print_table({"id", "author", "created_at", "body"}, rows);
  return {};
}

Status print_comment_list(const std::vector<CommentRecord>& comments, OutputFormat format, std::uint64_t total,
                          std::uint64_t limit, std::uint64_t offset, const std::optional<std::string>& fields) {
  if (!use_json_output(format)) return print_comments(comments, format);
  return print_list_envelope(select_fields(record_values(comments), fields), total, limit, offset);
}

Status ensure_not_page_or_blog(const Provider& provider, const std::string& comment_id) {
  // Only a numeric ID is put into the query; anything else is refused by
  // the provider before it sends a request.
  if (comment_id.empty() || !std::all_of(comment_id.begin(), comment_id.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return {};
  // The search answers pages and blog posts only, so any hit with this ID
  // is not a comment.
  VM_TRY(found, provider.search_content(fmt::format("id = {}", comment_id), true, 25, 0));
  for (const auto& hit : found.items) {
    if (hit.id != comment_id) continue;
    return cli_error_with_hint(CliErrorKind::InvalidInput,
                               fmt::format("content {} is a {}, not a comment", comment_id,
                                           hit.kind == ContentKind::BlogPost ? "blog post" : "page"),
                               "pass the ID of a comment (see `velmora comment list`)");
  }
  return {};
}

Status run_comment_command(const CommandContext& ctx, const CommentCommand& command) {
  VM_TRY(provider, open_provider(ctx.profile));
  if (const auto* list = std::get_if<CommentCommand::List>(&command.value)) {
    VM_TRY(page_id, provider->resolve_page_ref(list->reference));
    VM_TRY(all, provider->list_comments(page_id));
    const std::uint64_t total = all.size();
    auto kept = page_slice(std::move(all), list->offset, list->limit);
    return print_comment_list(kept, ctx.format, total, list->limit, list->offset, list->fields);
  }
  if (const auto* add = std::get_if<CommentCommand::Add>(&command.value)) {
    VM_TRY(page_id, provider->resolve_page_ref(add->reference));
    VM_TRY(body, read_body_input(add->body));
    VM_TRY(created, provider->create_comment(page_id, body));
    note_completed_write(fmt::format("added comment {} to page {}", created.id, page_id));
    return print_comments({std::move(created)}, ctx.format);
  }
  if (const auto* update = std::get_if<CommentCommand::Update>(&command.value)) {
    VM_TRY(body, read_body_input(update->body));
    VM_CHECK(ensure_not_page_or_blog(*provider, update->comment_id));
    VM_TRY(updated, provider->update_comment(update->comment_id, body));
    note_completed_write(fmt::format("updated comment {}", update->comment_id));
    return print_comments({std::move(updated)}, ctx.format);
  }
  const auto& del = std::get<CommentCommand::Delete>(command.value);
  VM_CHECK(confirm_destructive(ctx.yes, fmt::format("Delete comment {}?", del.comment_id)));
  VM_CHECK(ensure_not_page_or_blog(*provider, del.comment_id));
  VM_CHECK(provider->delete_comment(del.comment_id));
  note_completed_write(fmt::format("deleted comment {}", del.comment_id));
  return emit_output(ctx.format, nlohmann::json{{"comment_id", del.comment_id}, {"deleted", true}},
                     "Deleted comment");
}

}  // namespace velmora
