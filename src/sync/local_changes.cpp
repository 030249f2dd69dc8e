#include "sync/local_changes.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "markdown/dialect.h"
#include "markdown/storage_xml.h"
#include "markdown/text_util.h"
#include "markdown/push/to_storage.h"
#include "sync/apply_body_check.h"
#include "sync/link_text.h"
#include "sync/markup_lines.h"
#include "sync/plan.h"
#include "sync/push_links.h"
#include "sync/reserved_names.h"
#include "sync/sync_root.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// The server refuses a body that is not well-formed storage; libxml2
// decides, as it does for what pull accepts.
bool is_well_formed_storage(std::string_view body) { return storage::is_well_formed_fragment(body); }

// The line (from 1) of the body's first raw storage block whose content is
// not well-formed on its own.
std::optional<std::size_t> first_malformed_raw_block(std::string_view body) {
  std::optional<std::size_t> open_line;
  std::optional<std::size_t> malformed;
  std::size_t fence_length = 0;
  std::string content;
  for_each_line(body, [&](std::size_t line_no, std::size_t, std::string_view line) {
    if (!open_line) {
      const std::size_t ticks = line.find_first_not_of('`');
      if (ticks != std::string_view::npos && ticks >= 3 &&
          text::trim(line.substr(ticks)) == dialect::kStorageFenceTag) {
        open_line = line_no;
        fence_length = ticks;
        content.clear();
      }
    } else if (line.size() == fence_length && line.find_first_not_of('`') == std::string_view::npos) {
      if (!is_well_formed_storage(content)) {
        malformed = open_line;
        return true;
      }
      open_line.reset();
    } else {
      content.append(line).push_back('\n');
    }
    return false;
  });
  if (malformed) return malformed;
  if (open_line && !is_well_formed_storage(content)) return open_line;
  return std::nullopt;
}

// `parent_content_id` of a loaded document, its parent's sidecar as the
// tree's load read it where the parent is a page directory of the tree: a
// tree's sidecars are read once, not once more for each child.
Result<std::optional<std::string>> loaded_parent_content_id(const LocalDocument& document, const DocumentIndex& index) {
  const std::string_view parent = link_text::path_parent(document.dir.native());
  if (const IndexedDocument* loaded = parent.empty() ? nullptr : index.find_dir(parent))
    return loaded->content_id ? loaded->content_id : document.sidecar.remote_parent_id;
  return parent_content_id(document.dir, document);
}

std::vector<std::string> sorted_list(std::vector<std::string> labels) {
  std::sort(labels.begin(), labels.end());
  return labels;
}

}  // namespace

std::optional<Error> malformed_body_error(std::string_view document, std::string_view markdown,
                                          std::string_view storage) {
  if (is_well_formed_storage(storage)) return std::nullopt;
  std::optional<std::size_t> line = first_malformed_raw_block(markdown);
  if (!line) line = first_unbalanced_html_line(markdown);
  return document_conversion_error(document, 0, Error(std::string("the Markdown does not convert to well-formed storage")),
                                   line);
}

std::optional<Error> malformed_storage_error(const LocalDocument& document, std::string_view storage) {
  if (is_well_formed_storage(storage)) return std::nullopt;
  std::string where = path_text(shown_index_path(document));
  if (auto line = first_malformed_raw_block(document.body)) {
    where = fmt::format("{} (raw storage block at line {})", where, *line + body_line_offset(document));
  } else if (auto html = first_unbalanced_html_line(document.body)) {
    return Error::cli(CliErrorKind::InvalidInput,
                      fmt::format("document {} (inline HTML at line {}) does not convert to well-formed storage", where,
                                  *html + body_line_offset(document)),
                      "close every tag of its inline HTML before applying");
  }
  return Error::cli(CliErrorKind::InvalidInput, fmt::format("document {} does not convert to well-formed storage", where),
                    "balance the tags of its raw storage blocks before applying");
}

bool in_trash(const LocalDocument& document) { return document.frontmatter.status == "trashed"; }

Result<LocalChanges> local_changes(const LocalDocument& document, const DocumentIndex& index, bool allow_lossy,
                                   std::string_view web_base) {
  if (auto edited = parent_edited_error(document)) return std::move(*edited);
  const Sidecar& sidecar = document.sidecar;
  LocalChanges changes;
  changes.is_new = !sidecar.content_id;

  // An unedited body is what the server holds, however a newer conversion
  // would write it: it is not converted, so it can neither change nor fail.
  const bool markdown_same = body_as_last_pulled(document);
  if (changes.is_new || !markdown_same) {
    VM_TRY(storage, prepare_body_for_push(document, index, allow_lossy, web_base));
    const auto malformed = malformed_storage_error(document, storage);
    changes.body = !changes.is_new && sidecar.storage_hash != sha256_hex(storage);
    changes.storage = std::move(storage);
    if (!changes.is_new) judge_offline(changes, document, index, web_base);
    // Only a Markdown digest recorded at the pull says the file was edited,
    // and where the Markdown as pulled is recorded, only a body other than it.
    const bool edited = !changes.is_new && sidecar.last_pulled_hash &&
                        (!sidecar.last_pulled_body_markdown ||
                         text::trim(*sidecar.last_pulled_body_markdown) != text::trim(document.body));
    changes.unstored_edit =
        edited && (!changes.body || (changes.pulled_storage && *changes.pulled_storage == *changes.storage));
    // Raw blocks an older release left unbalanced in the Markdown as pulled
    // were not written by the user: apply merges the edit into today's pull
    // of the page instead, and refuses the merge if it is still ill-formed.
    if (malformed) {
      const bool inherited = changes.pulled_storage && !is_well_formed_storage(*changes.pulled_storage);
      if (!inherited) return std::move(*malformed);
      changes.proof = BodyProof::Server;
      changes.storage_well_formed = false;
    }
  }

  VM_TRY(parent_id, loaded_parent_content_id(document, index));
  changes.parent = !changes.is_new && parent_id != sidecar.remote_parent_id;
  changes.parent_id = std::move(parent_id);

  if (!changes.is_new) {
    const Frontmatter& fm = document.frontmatter;
    if (sidecar.last_pulled_title) {
      if (*sidecar.last_pulled_title != fm.title) changes.metadata.push_back("title");
      if (sorted_list(sidecar.last_pulled_labels) != sorted_list(fm.labels)) changes.metadata.push_back("labels");
    }
    // An empty status is sent as "current", and apply records it so.
    const std::string status = fm.status.empty() ? std::string("current") : fm.status;
    if (sidecar.last_pulled_status && *sidecar.last_pulled_status != status) changes.metadata.push_back("status");
    if (sidecar.last_pulled_properties_hash && *sidecar.last_pulled_properties_hash != properties_hash(fm.properties))
      changes.metadata.push_back("properties");
  }

  const fs::path dir = document.dir;
  bool folder = false;
  VM_TRY(attachments, scan_local_attachments(dir, &folder));
  for (const auto& [name, digest] : attachments) {
    auto known = sidecar.attachment_map.find(name);
    if (known != sidecar.attachment_map.end() && known->second.sha256 == digest) continue;
    // Which of the remote attachments of that title an upload replaces is
    // the server's choice; neither is touched.
    if (known != sidecar.attachment_map.end() && known->second.shared_title.value_or(false))
      changes.shared.push_back(name);
    else
      changes.uploads.push_back(name);
  }
  changes.attachments_folder_missing = !folder;
  for (const auto& [name, state] : sidecar.attachment_map)
    if (!attachments.contains(state.file_name) && !is_skipped_attachment_name(name)) changes.removed.push_back(name);
  if (in_trash(document)) {
    changes.uploads.clear();
    changes.removed.clear();
  }
  changes.attachments = std::move(attachments);
  return changes;
}

fs::path sync_tree_root(const fs::path& path) {
  fs::path root = normalize_sync_root(path);
  std::error_code ec;
  // Messages keep naming the path as given when it is the tree itself.
  if (!fs::is_regular_file(root / kIndexFileName, ec)) return path;
  while (root.has_parent_path() && root.parent_path() != root && fs::is_regular_file(root / kIndexFileName, ec))
    root = root.parent_path();
  return root;
}

bool within_scope(const fs::path& dir, const fs::path& scope) { return path_within(dir.native(), scope.native()); }

bool within_scope(const TreePath& dir, const fs::path& scope) { return path_within(dir.native(), scope.native()); }

}  // namespace velmora
