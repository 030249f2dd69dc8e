#include "sync/attachment_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "markdown/dialect.h"
#include "markdown/storage_xml.h"
#include "markdown/push/to_storage.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// An attachment as storage names it: its file name and, inside, the page it
// is on (none: the page of the body).
struct Reference {
  std::string file_name;
  std::optional<std::string> content_id, title, space_key;

  auto operator<=>(const Reference&) const = default;
};

std::optional<std::string> ri_attribute(const storage::NodeRef& node, std::string_view name) {
  const std::string_view* value = node.attr_ns(dialect::kRiNamespace, name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(*value);
}

// Every attachment `storage` names, in document order; none for storage
// that does not parse. Text and comments hold none.
std::vector<Reference> references(std::string_view storage) {
  std::vector<Reference> out;
  if (storage.find("attachment") == std::string_view::npos) return out;
  const std::optional<storage::Document> doc = storage::parse_document(
      fmt::format(R"(<root xmlns:ac="{}" xmlns:ri="{}">{}</root>)", dialect::kAcNamespace, dialect::kRiNamespace, storage));
  if (!doc) return out;
  for (std::uint32_t i = 0; i < doc->node_count(); ++i) {
    const storage::NodeRef node(&*doc, i);
    if (!node.is(dialect::kRiNamespace, "attachment")) continue;
    std::optional<std::string> name = ri_attribute(node, "filename");
    if (!name) continue;
    Reference ref{std::move(*name)};
    bool of_a_page = true;
    for (storage::NodeRef child = node.first_child(); child; child = child.next_sibling()) {
      if (!child.is_element()) continue;
      // Of a blog post, say: push names the attachments of page directories
      // with "ri:page" alone.
      of_a_page = child.is(dialect::kRiNamespace, "page");
      ref.content_id = ri_attribute(child, "content-id");
      ref.title = ri_attribute(child, "content-title");
      ref.space_key = ri_attribute(child, "space-key");
      break;
    }
    if (of_a_page) out.push_back(std::move(ref));
  }
  return out;
}

// The page directory of the tree `ref` is on, if the tree holds it.
const IndexedDocument* owner(const Reference& ref, const IndexedDocument& own, const DocumentIndex& index) {
  if (!ref.content_id && !ref.title) return &own;
  for (const auto& [dir, entry] : index.by_dir) {
    if (ref.content_id ? entry.content_id == ref.content_id
                       : ref.title && entry.server_title.value_or(entry.title) == *ref.title &&
                             entry.space_key == (ref.space_key ? ref.space_key : own.space_key)) {
      return &entry;
    }
  }
  return nullptr;
}

// The line (from 1) of `markdown` that names `file_name` first, as a link's
// path does or as it is.
std::optional<std::size_t> naming_line(std::string_view markdown, std::string_view file_name) {
  const std::string as_linked = std::string(dialect::kAttachmentsPrefix) + dialect::attachment_link_name(file_name);
  for (const std::string_view needle : {std::string_view(as_linked), file_name}) {
    const std::size_t at = markdown.find(needle);
    if (at != std::string_view::npos)
      return static_cast<std::size_t>(std::count(markdown.begin(), markdown.begin() + static_cast<std::ptrdiff_t>(at), '\n')) + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Error> missing_attachment_error(const LocalDocument& document, const LocalChanges& changes,
                                              const DocumentIndex& index, bool delete_remote) {
  if (!changes.storage) return std::nullopt;
  const IndexedDocument* own = index.find_dir(document.dir.native());
  if (own == nullptr) return std::nullopt;
  std::set<Reference> pulled;
  if (changes.pulled_storage) {
    for (Reference& ref : references(*changes.pulled_storage)) pulled.insert(std::move(ref));
  }
  for (const Reference& ref : references(*changes.storage)) {
    const IndexedDocument* page = owner(ref, *own, index);
    if (page == nullptr || pulled.contains(ref)) continue;
    const bool on_own = page == own;
    bool held;
    if (on_own) {
      // Apply takes a pulled attachment whose file is gone off the page.
      held = changes.attachments.contains(ref.file_name) ||
             (!(delete_remote && !changes.attachments_folder_missing) &&
              std::binary_search(own->attachments.begin(), own->attachments.end(), ref.file_name));
    } else {
      std::error_code ec;
      held = fs::is_regular_file(fs::symlink_status(page->dir / kAttachmentsDirName / ref.file_name, ec)) ||
             std::binary_search(page->attachments.begin(), page->attachments.end(), ref.file_name);
    }
    if (held) continue;
    // The folder as the user spelt the document's directory.
    const fs::path dir = on_own ? shown_dir(document).path()
                                : (shown_dir(document) / page->dir.path().lexically_relative(document.dir.path())).lexically_normal();
    const std::string folder = path_text(dir / kAttachmentsDirName) + "/";
    const std::string message =
        on_own ? fmt::format("the attachment `{}` is neither a file in {} nor on the page", ref.file_name, folder)
               : fmt::format("the attachment `{}` of page `{}` is neither a file in {} nor on that page", ref.file_name,
                             page->server_title.value_or(page->title), folder);
    return document_conversion_error(
        path_text(shown_index_path(document)), body_line_offset(document),
        conversion_error(message, naming_line(document.body, ref.file_name),
                         fmt::format("put the file in {}, or correct the name, before applying", folder)));
  }
  return std::nullopt;
}

}  // namespace velmora
