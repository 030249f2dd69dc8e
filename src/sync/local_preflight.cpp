#include "sync/local_preflight.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include "provider/urls.h"
#include "records/case_fold.h"
#include "records/error_kinds.h"
#include "sync/apply_edit_scope.h"
#include "sync/attachment_check.h"
#include "sync/apply_preflight.h"
#include "sync/failures.h"
#include "sync/plan.h"
#include "sync/push_links.h"
#include "sync/site_check.h"

namespace velmora {

namespace fs = std::filesystem;

ProfileTarget profile_target(std::string_view base_url, ProviderKind provider) {
  return ProfileTarget{site_url_normal_form(base_url), provider};
}

Status check_profile_target(const LocalDocument& document, const std::optional<ProfileTarget>& target) {
  if (!target) return {};
  return check_document_site(document, target->site_url);
}

Status check_tree_target(const DocumentIndex& index, const std::optional<ProfileTarget>& target) {
  if (!target) return {};
  return check_tree_site(index, target->site_url, target->provider);
}

std::vector<std::size_t> sort_parents_first(std::vector<LocalDocument>& documents) {
  // Each depth counted once, not at every comparison, and the documents
  // moved in place.
  std::vector<std::size_t> depth;
  depth.reserve(documents.size());
  for (const LocalDocument& document : documents) depth.push_back(path_depth(document.dir.native()));
  std::vector<std::size_t> order(documents.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return depth[a] < depth[b]; });
  put_in_order(documents, order);
  return order;
}

std::string folded_title(std::string_view title) { return fold_case(title); }

namespace {

// Each page this run would give the title of another page of its space.
std::vector<std::pair<fs::path, Error>> tree_title_collisions(const std::vector<LocalDocument>& documents,
                                                              const LocalChangeMap& changes,
                                                              const std::set<TreePath, PathOrder>& written,
                                                              const DocumentIndex& index) {
  std::vector<std::pair<fs::path, Error>> clashes;
  for (const auto& document : documents) {
    if (!written.contains(document.dir) || !sets_title(changes.at(document.dir))) continue;
    if (document_content_kind(document) != ContentKind::Page) continue;
    const auto space = document_space_key(document);
    if (!space) continue;
    for (const auto& [dir, entry] : index.by_dir) {
      if (dir == document.dir || entry.space_key != space || folded_title(entry.title) != folded_title(document.frontmatter.title))
        continue;
      // A blog post of that title is no collision.
      const auto& other_dir = dir;  // a lambda may not capture a structured binding (clang)
      const auto other = std::find_if(documents.begin(), documents.end(),
                                      [&](const LocalDocument& d) { return d.dir == other_dir; });
      if (other != documents.end() && document_content_kind(*other) != ContentKind::Page) continue;
      clashes.emplace_back(document.dir,
                           title_taken_error(document, *space,
                                             fmt::format("page directory {}",
                                                         path_text(other != documents.end() ? shown_dir(*other) : dir))));
      break;
    }
  }
  return clashes;
}

// The checks of a document this run writes that read local files only.
std::optional<Error> preflight_local(const LocalDocument& document, const LocalChanges& changes,
                                     const DocumentIndex& index, const LocalPreflightOptions& options) {
  const std::optional<ProfileTarget>& target = options.target;
  if (auto other_site = check_profile_target(document, target); !other_site.ok())
    return std::move(other_site).error();
  if (changes.storage) {
    // Such a link would reach Confluence as a broken relative href.
    std::optional<std::string> broken;
    if (auto link = first_unresolved_page_link(*changes.storage, document.dir, index,
                                               document.sidecar.last_pulled_body_markdown.value_or("")))
      broken = fmt::format("`{}`, which is no page directory", *link);
    else if (auto file = first_unresolved_attachment_link(*changes.storage, document.dir, index))
      broken = fmt::format("`{}`, an attachment of no page directory", *file);
    if (broken) return unresolved_link_error(document, *broken);
    if (auto missing = missing_attachment_error(document, changes, index, options.delete_remote)) return missing;
    if (auto image = first_image_outside_attachments(*changes.storage, document.dir,
                                                     document.sidecar.last_pulled_body_markdown.value_or("")))
      return image_outside_attachments_error(document, *image);
  }
  if (changes.is_new && !document_space_key(document))
    return cli_error_with_hint(CliErrorKind::InvalidInput,
                               fmt::format("document {} is missing space_key metadata", path_text(shown_dir(document))),
                               "set `space_key` in frontmatter properties or pull an existing page before applying");
  return std::nullopt;
}

}  // namespace

Error title_taken_error(const LocalDocument& document, std::string_view space, std::string_view holder) {
  return Error::cli(CliErrorKind::Conflict,
                    fmt::format("document {} would title a page `{}` in space {}, which {} already holds",
                                path_text(shown_index_path(document)), document.frontmatter.title, space, holder),
                    "page titles are unique within a space; choose another title before applying");
}

LocalPreflight local_preflight(const std::vector<LocalDocument>& documents, const DocumentIndex& index,
                               const LocalPreflightOptions& options) {
  // Document by document; one without any change is neither converted nor
  // refused.
  LocalPreflight out;
  std::set<TreePath, PathOrder> written;
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const LocalDocument& document = documents[i];
    auto changes = local_changes(document, index, options.allow_lossy, options.web_base(document));
    if (!changes.ok()) {
      out.failure = std::move(changes).error();
      return out;
    }
    const bool pending = options.pending && options.pending(document);
    if (changes->unstored_edit) {
      out.refusals.emplace_back(document.dir, unstored_edit_error(document));
    } else if (changes->content() || changes->attachment_work(options.delete_remote) || pending) {
      if (std::optional<Error> refused = preflight_local(document, *changes, index, options)) {
        out.failure = std::move(*refused);
        return out;
      }
      // Today's push of the Markdown as pulled stands for the page: the
      // edit's reach is known here (apply checks it against the page
      // Confluence holds too).
      std::optional<Error> beyond;
      if (changes->body && changes->storage && changes->storage_well_formed && changes->pulled_storage)
        beyond = edit_scope_error(document, *changes->pulled_storage, *changes->storage, index,
                                  options.web_base(document));
      if (beyond) {
        out.refusals.emplace_back(document.dir, std::move(*beyond));
      } else {
        written.insert(document.dir);
        out.written.push_back(i);
      }
    }
    out.changes.emplace(document.dir, std::move(*changes));
  }
  // Two page directories tracking one page would have the second fail
  // only after the first was written to the server.
  if (auto duplicate = duplicate_tracking_error(
          documents, [&](const LocalDocument& document) { return written.contains(document.dir); })) {
    out.failure = std::move(*duplicate);
    out.tree_failure = true;
  } else if (auto clashes = tree_title_collisions(documents, out.changes, written, index); !clashes.empty()) {
    // In processing order among the other refusals.
    std::map<fs::path, Error, PathOrder> by_dir;
    for (auto& [dir, refusal] : out.refusals) by_dir.emplace(dir, std::move(refusal));
    for (auto& [dir, clash] : clashes) by_dir.emplace(dir, std::move(clash));
    out.refusals.clear();
    for (const LocalDocument& document : documents)
      if (auto refused = by_dir.find(document.dir); refused != by_dir.end())
        out.refusals.emplace_back(document.dir, std::move(refused->second));
  }
  return out;
}

Status LocalPreflight::outcome() && {
  if (refusals.empty()) return std::move(failure);
  std::vector<Error> refused;
  for (auto& [dir, refusal] : refusals) refused.push_back(std::move(refusal));
  return refused_documents_error(std::move(refused));
}

}  // namespace velmora
