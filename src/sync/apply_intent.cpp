#include "sync/apply_intent.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "records/error_kinds.h"
#include "sync/page_dir.h"
#include "sync/sync_root.h"

namespace velmora {

namespace fs = std::filesystem;

const json::RecordDesc<CreateIntent>& json_record(const CreateIntent*) {
  static const auto desc = json::RecordDesc<CreateIntent>("struct CreateIntent")
                               .required("space_key", &CreateIntent::space_key)
                               .required("title", &CreateIntent::title)
                               .optional("parent_id", &CreateIntent::parent_id)
                               .required("storage_sha256", &CreateIntent::storage_sha256);
  return desc;
}

Result<std::optional<CreateIntent>> read_create_intent(const fs::path& dir) {
  const fs::path path = dir / kCreateIntentFileName;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return std::optional<CreateIntent>();
  auto text = read_file_bytes(path);
  if (!text.ok()) return std::move(text).error().context(fmt::format("failed to read {}", path_text(spelt_as_given(path))));
  auto intent = json::from_json<CreateIntent>(*text);
  if (!intent.ok()) return std::move(intent).error().context(fmt::format("failed to parse {}", path_text(spelt_as_given(path))));
  return std::optional<CreateIntent>(std::move(*intent));
}

Status write_create_intent(const fs::path& dir, const CreateIntent& intent) {
  VM_TRY(text, json::to_pretty_json(intent));
  return write_staged_durable(dir / kCreateIntentFileName, text, 0600);
}

Status remove_create_intent(const fs::path& dir) {
  const fs::path path = dir / kCreateIntentFileName;
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return {};
    return Error::io(errno).context(fmt::format("failed to remove {}", path_text(spelt_as_given(path))));
  }
  if (int e = fsync_path(dir, true); e != 0)
    return Error::io(e).context(fmt::format("failed to flush {}", path_text(spelt_as_given(dir))));
  return {};
}

namespace {

// IDs of the contents of that kind titled so in the space.
Result<std::vector<std::string>> contents_titled(const Provider& provider, ContentKind kind,
                                                 const CreateIntent& intent) {
  std::vector<std::string> ids;
  if (kind == ContentKind::Page) {
    // A title is unique among a space's pages.
    auto id = provider.resolve_page_ref(fmt::format("{}:{}", intent.space_key, intent.title));
    if (id.ok()) {
      ids.push_back(std::move(*id));
    } else if (const CliError* e = id.error().find_cli_error(); e == nullptr || e->kind != CliErrorKind::NotFound) {
      return std::move(id).error();
    }
    return ids;
  }
  VM_TRY(posts, provider.list_space_content(kind, intent.space_key));
  for (auto& post : posts)
    if (post.title == intent.title) ids.push_back(std::move(post.id));
  return ids;
}

}  // namespace

Result<std::optional<ContentRecord>> find_created_content(const Provider& provider, ContentKind kind,
                                                          const CreateIntent& intent, const fs::path& dir) {
  VM_TRY(ids, contents_titled(provider, kind, intent));
  if (ids.empty()) return std::optional<ContentRecord>();
  for (const auto& id : ids) {
    VM_TRY(record, provider.get_content(kind, id, true));
    // Without a parent the service chose where the page went.
    const bool same_parent = !intent.parent_id || record.parent_id == intent.parent_id;
    if (record.body_storage && sha256_hex(*record.body_storage) == intent.storage_sha256 && same_parent)
      return std::optional<ContentRecord>(std::move(record));
  }
  return cli_error_with_hint(
      CliErrorKind::Conflict,
      fmt::format("an earlier apply was stopped while creating `{}` from {}, and content {} of space {} now holds "
                  "that title with other content",
                  intent.title, path_text(dir), ids.front(), intent.space_key),
      fmt::format("pull that content to compare it, or rename the local page; then remove {} and run `velmora "
                  "apply ...` again",
                  path_text(dir / kCreateIntentFileName)));
}

}  // namespace velmora
