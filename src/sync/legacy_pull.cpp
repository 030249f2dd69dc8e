#include "sync/legacy_pull.h"

#include "markdown/measure/storage_measure.h"
#include "markdown/pull/storage_to_markdown.h"
#include "markdown/push/to_storage.h"
#include "sync/push_links.h"
#include "sync/tree.h"

#include <utility>

namespace velmora {

bool pushed_markdown_shows_body(const LegacyBody& body, std::string_view markdown) {
  auto storage = markdown_to_storage(markdown, false);
  if (!storage.ok()) return false;
  static const DocumentIndex no_tree;
  const std::string restored = restore_placeholder_links(std::move(*storage), "/", no_tree, "");
  // Apply makes a relative link that names a page directory ("." is the
  // page's own) a link to that page, or refuses it where none answers; this
  // check runs without the tree, so Markdown holding one is not trusted.
  if (first_unresolved_page_link(restored, "/", no_tree, "")) return false;
  return !pulled_body_difference(body, restored).has_value();
}

std::string checked_storage_to_markdown(std::string_view storage) {
  return storage_to_markdown(storage, PageAttachmentTarget{}, PageUrlTarget{}, &pushed_markdown_shows_body);
}

}  // namespace velmora
