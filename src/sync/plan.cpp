#include "sync/plan.h"

#include <dtl/dtl.hpp>
#include <fmt/ranges.h>
#include <fmt/format.h>

#include <algorithm>

#include "markdown/text_util.h"
#include "records/json.h"
#include "sync/local_changes.h"
#include "sync/push_links.h"
#include "sync/relink.h"
#include "sync/sync_root.h"
#include "sync/reserved_names.h"
#include "sync/tree.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// Lines of a text without their line feeds: a last line with or without
// one is the same line.
std::vector<std::string> lines_of_body(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

void append_diff_line(std::string& out, char sign, std::string_view line) {
  out.push_back(sign);
  out += line;
  out.push_back('\n');
}

}  // namespace

std::optional<Error> parent_edited_error(const LocalDocument& document) {
  const ParentRecord& pulled = document.sidecar.last_pulled_parent;
  if (!pulled || !pulled->has_value()) return std::nullopt;
  if (document.frontmatter.parent && *document.frontmatter.parent == **pulled) return std::nullopt;
  return Error::cli(CliErrorKind::InvalidInput,
                    fmt::format("frontmatter parent is informational and was edited in {}",
                                path_text(shown_index_path(document))),
                    "restore the pulled parent value and move the page directory beneath its desired local "
                    "parent before applying");
}

std::optional<Error> duplicate_tracking_error(const std::vector<LocalDocument>& documents,
                                              const std::function<bool(const LocalDocument&)>& counts) {
  std::map<std::string, const LocalDocument*> by_content;
  for (const auto& document : documents) {
    if (!document.sidecar.content_id) continue;
    auto [at, fresh] = by_content.emplace(*document.sidecar.content_id, &document);
    if (!fresh && (!counts || counts(*at->second) || counts(document)))
      return Error::cli(CliErrorKind::InvalidInput,
                        fmt::format("documents {} and {} both track remote content {}", path_text(shown_dir(*at->second)),
                                    path_text(shown_dir(document)), *document.sidecar.content_id),
                        "keep one page directory per Confluence page before applying");
  }
  return std::nullopt;
}

std::string properties_hash(const std::map<std::string, nlohmann::json>& properties) {
  // Most pages have none: their hash is worked out once.
  static const std::string none = sha256_hex("{}");
  if (properties.empty()) return none;
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : properties) object[key] = value;
  return sha256_hex(json::value_to_compact(object));
}

std::set<std::string> sorted_labels(const std::vector<std::string>& labels) {
  return std::set<std::string>(labels.begin(), labels.end());
}

std::string sidecar_web_path_prefix(const Sidecar& sidecar) {
  if (sidecar.web_path_prefix) return *sidecar.web_path_prefix;
  if (sidecar.provider == ProviderKind::Cloud) return "/wiki";
  return "";
}

std::string markdown_hash(std::string_view body) { return sha256_hex(text::trim(body)); }

bool body_as_last_pulled(const LocalDocument& document) {
  const std::optional<std::string>& pulled = document.sidecar.last_pulled_hash;
  // A document whose write state was let go was found so as it was read.
  return document.body_released || document.write_state_released ||
         (pulled && *pulled == markdown_hash(document.body));
}

void release_unedited_bodies(std::vector<LocalDocument>& documents) {
  // `find_relinked` converts nothing unless a page is created or retitled.
  const bool retargets = std::any_of(documents.begin(), documents.end(), [](const LocalDocument& doc) {
    const Sidecar& sidecar = doc.sidecar;
    return !sidecar.content_id || (sidecar.last_pulled_title && *sidecar.last_pulled_title != doc.frontmatter.title);
  });
  if (retargets) return;
  for (LocalDocument& doc : documents) {
    if (!body_as_last_pulled(doc)) continue;
    std::string().swap(doc.body);
    doc.body_released = true;
  }
}

std::string body_line_diff(std::string_view before, std::string_view after) {
  const std::vector<std::string> a = lines_of_body(before);
  const std::vector<std::string> b = lines_of_body(after);
  dtl::Diff<std::string, std::vector<std::string>> diff(a, b);
  diff.compose();
  // Each run of changed lines reads as a unified diff does: the lines
  // removed, then those added (the diff may give them in either order).
  std::string out, added;
  for (const auto& [line, info] : diff.getSes().getSequence()) {
    if (info.type == dtl::SES_ADD) {
      append_diff_line(added, '+', line);
      continue;
    }
    if (info.type == dtl::SES_COMMON) {
      out += added;
      added.clear();
    }
    append_diff_line(out, info.type == dtl::SES_DELETE ? '-' : ' ', line);
  }
  out += added;
  return out;
}

std::string optional_id_text(const std::optional<std::string>& id) {
  return id ? fmt::format("Some({})", json::debug_quoted(*id)) : std::string("None");
}

namespace {

// After "changed: …" of an edited body that local files do not prove.
constexpr std::string_view kServerCheckNote = "; apply checks it against the server";

}  // namespace

Result<std::vector<PlanItem>> build_local_plan(const fs::path& path, bool allow_lossy, bool delete_remote,
                                               bool with_diff) {
  return build_local_plan(
      path, LocalPlanOptions{.allow_lossy = allow_lossy, .delete_remote = delete_remote, .with_diff = with_diff,
                             .preflight = true, .target = std::nullopt});
}

Result<std::vector<PlanItem>> build_local_plan(const fs::path& path, const LocalPlanOptions& options) {
  // Links and parents resolve against the whole pulled tree; only the
  // page directories below `path` are planned.
  const fs::path scope = normalize_sync_root(path);
  name_paths_as_given(path);
  // What a plan never reads goes as each document is read: of a body
  // unedited since the pull the Markdown as last pulled, the hashes of its
  // storage and their proof, and the paths of its files (only an edited
  // body's check and diff read them; messages name index.md by `dir`).
  VM_TRY(documents, load_local_documents(sync_tree_root(path), nullptr, [](LocalDocument& doc) {
           Sidecar& sidecar = doc.sidecar;
           if (sidecar.content_id && body_as_last_pulled(doc)) {
             sidecar.last_pulled_body_markdown.reset();
             sidecar.storage_hash.reset();
             sidecar.remote_storage_hash.reset();
             sidecar.storage_proof.reset();
             doc.write_state_released = true;
           }
         }));
  spell_as_given(documents, path);
  // An unedited body is never read again: it goes before the index and the
  // changes are built.
  release_unedited_bodies(documents);
  const DocumentIndex index = index_documents(documents);
  std::erase_if(documents, [&](const LocalDocument& doc) { return !within_scope(doc.dir, scope); });
  // Checked in the order apply checks them, so the first refusal is the
  // one apply makes; listed in path order.
  const std::vector<std::size_t> loaded_at = sort_parents_first(documents);
  const auto web_base = [](const LocalDocument& doc) { return sidecar_web_path_prefix(doc.sidecar); };

  LocalChangeMap changes_by_dir;
  if (options.preflight) {
    VM_CHECK(check_tree_target(index, options.target));
    LocalPreflight checked = local_preflight(
        documents, index,
        {.allow_lossy = options.allow_lossy, .delete_remote = options.delete_remote, .target = options.target,
         .web_base = web_base, .pending = nullptr});
    VM_CHECK(std::move(checked).outcome());
    changes_by_dir = std::move(checked.changes);
  }
  // Refused even where apply would write neither copy: one of them is
  // stale.
  if (auto duplicate = duplicate_tracking_error(documents)) return std::move(*duplicate);
  if (!options.preflight) {
    for (const LocalDocument& doc : documents) {
      VM_TRY(changes, local_changes(doc, index, options.allow_lossy, web_base(doc)));
      changes_by_dir.emplace(doc.dir, std::move(changes));
    }
  }
  // The pages apply writes again for their links, from the same decision.
  const auto relinked =
      find_relinked(documents, index, changes_by_dir, options.allow_lossy, web_base,
                    [&](const LocalDocument& doc) { return check_profile_target(doc, options.target).ok(); });

  // Listed in path order, the order they were loaded in.
  std::vector<const LocalDocument*> listed(documents.size());
  for (std::size_t k = 0; k < documents.size(); ++k) listed[loaded_at[k]] = &documents[k];

  std::vector<PlanItem> items;
  for (const LocalDocument* listed_doc : listed) {
    const LocalDocument& doc = *listed_doc;
    const Sidecar& sidecar = doc.sidecar;
    const LocalChanges& changes = changes_by_dir.at(doc.dir);
    const TreePath shown = shown_dir(doc);

    if (changes.is_new) {
      items.push_back(PlanItem{PlanAction::CreateContent, doc.frontmatter.title, std::nullopt, shown,
                               "new local document", std::nullopt});
    } else {
      std::vector<std::string_view> changed;
      if (changes.body) changed.push_back("body");
      // An edit nothing stores (listed only where plan does not refuse it)
      // is still a change of the file.
      if (changes.body || changes.unstored_edit) changed.push_back("markdown");
      if (changes.parent) {
        changed.push_back("parent");
        items.push_back(PlanItem{PlanAction::MoveContent, doc.frontmatter.title, sidecar.content_id, shown,
                                 fmt::format("parent changed from {} to {}", optional_id_text(sidecar.remote_parent_id),
                                             optional_id_text(changes.parent_id)),
                                 std::nullopt});
      }
      changed.insert(changed.end(), changes.metadata.begin(), changes.metadata.end());
      if (!changed.empty()) {
        std::optional<std::string> diff;
        if (options.with_diff && changes.body) diff = body_line_diff(sidecar.last_pulled_body_markdown.value_or(""), doc.body);
        std::string details = fmt::format("changed: {}", fmt::join(changed, ", "));
        if (changes.body && changes.proof == BodyProof::Server) details += kServerCheckNote;
        items.push_back(PlanItem{PlanAction::UpdateContent, doc.frontmatter.title, sidecar.content_id, shown,
                                 std::move(details), std::move(diff)});
      } else if (auto relink = relinked.find(doc.dir); relink != relinked.end()) {
        items.push_back(PlanItem{PlanAction::UpdateContent, doc.frontmatter.title, sidecar.content_id, shown,
                                 std::string(relink_reason_text(relink->second)), std::nullopt});
      }
    }

    // Only attachments are listed below.
    if (changes.attachments.empty() && !options.delete_remote) continue;
    const fs::path attachments_dir = shown / kAttachmentsDirName;
    // In file-name order, shared titles beside the uploads.
    for (const auto& [name, digest] : changes.attachments) {
      if (std::find(changes.shared.begin(), changes.shared.end(), name) != changes.shared.end())
        items.push_back(PlanItem{PlanAction::Noop, name, sidecar.content_id, attachments_dir / name,
                                 "attachments of the page share this name, so the local file is not uploaded",
                                 std::nullopt});
      else if (std::find(changes.uploads.begin(), changes.uploads.end(), name) != changes.uploads.end())
        items.push_back(PlanItem{PlanAction::UploadAttachment, name, sidecar.content_id, attachments_dir / name,
                                 "new or changed local attachment", std::nullopt});
    }
    if (options.delete_remote && !sidecar.attachment_map.empty() && changes.attachments_folder_missing) {
      // Apply deletes nothing for such a page; say so instead of silence.
      items.push_back(PlanItem{PlanAction::Noop, doc.frontmatter.title, sidecar.content_id, attachments_dir,
                               "attachments folder is missing, so no remote attachment is deleted", std::nullopt});
    } else if (options.delete_remote) {
      for (const auto& name : changes.removed)
        items.push_back(PlanItem{PlanAction::DeleteAttachment, name, sidecar.attachment_map.at(name).id,
                                 attachments_dir, "attachment removed locally", std::nullopt});
    }
  }

  if (items.empty()) {
    items.push_back(PlanItem{PlanAction::Noop, path_text(path), std::nullopt, path, "no changes detected",
                             std::nullopt});
  }
  return items;
}

}  // namespace velmora
