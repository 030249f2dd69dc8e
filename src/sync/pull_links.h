// Pull side of local links: Confluence page and attachment links rewritten into relative links of the pulled tree.
#pragma once

#include "markdown/pull/storage_to_markdown.h"
#include "provider/urls.h"
#include "records/output_records.h"
#include "sync/pull_layout.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora {

// The pulled pages as their links find them: `layout` maps content ID to page
// directory (`plan_pull_layout`), `contents` content ID to the pulled record; a title (in one
// space, or in any) is looked up in hashes built once, so a link costs the
// same however many pages there are. Both maps must outlive it, their titles
// and space keys unchanged.
class PulledPages {
 public:
  PulledPages(const PullLayout& layout, const std::map<std::string, ContentRecord>& contents);

  const PullLayout& layout() const { return layout_; }

  // The content ID of the pulled page a placeholder names: its ID, else its
  // title in its space (in `default_space` when it names none and that is
  // given, else in any); of several, the first in content-ID order.
  std::optional<std::string> page_id(const PagePlaceholder& page,
                                     const std::optional<std::string>& default_space) const;

  // The file names of the attachments pull writes for the page
  // `content_id`. A page whose attachments were never given holds any.
  void set_attachments(const std::string& content_id, std::set<std::string> file_names);
  bool holds_attachment(const std::string& content_id, const std::string& file_name) const;

 private:
  struct SpaceTitleHash {
    std::size_t operator()(const std::pair<std::string_view, std::string_view>& key) const {
      const std::size_t space = std::hash<std::string_view>{}(key.first);
      return space ^ (std::hash<std::string_view>{}(key.second) + 0x9e3779b97f4a7c15ULL + (space << 6) + (space >> 2));
    }
  };
  const PullLayout& layout_;
  std::unordered_map<std::pair<std::string_view, std::string_view>, std::string_view, SpaceTitleHash> by_space_title_;
  std::unordered_map<std::string_view, std::string_view> by_title_;
  std::unordered_map<std::string, std::set<std::string>> attachments_;
};

// Page placeholders naming pulled pages become relative links to the
// target's "index.md", with a link marker for what the relative link cannot
// say. `page_space` is the space of the page at `page_dir`.
std::string rewrite_page_links_on_pull(std::string_view markdown,
                                       const std::filesystem::path& page_dir,
                                       const std::optional<std::string>& page_space,
                                       const PulledPages& pages);

// The relative link for an HTML link's address that names a pulled page, its
// anchor kept; nothing for any other address. A page address names a pulled
// page only on the site at `site_web_base` (the provider's `web_base_url`):
// an absolute URL of its origin (scheme, host and port, compared in normal
// form) below its path, a site-relative path below its path, or a relative
// link; a link to another site stays as it is.
std::optional<std::string> local_link_for_page_url(std::string_view href,
                                                   const std::filesystem::path& page_dir,
                                                   const PullLayout& layout,
                                                   std::string_view site_web_base);
// The same with the site read (`pulled_site`) only when a link names a
// pulled page.
std::optional<std::string> local_link_for_page_url(std::string_view href,
                                                   const std::filesystem::path& page_dir,
                                                   const PullLayout& layout,
                                                   const std::function<const std::optional<ParsedUrl>&()>& site);
// `site_web_base` read as an absolute URL; none where it is not one.
std::optional<ParsedUrl> pulled_site(std::string_view site_web_base);

// "!page " and "!page-link " values of generic macro fences that name pulled
// pages become relative links, with a link marker for what the relative link
// cannot say; `page_space` is the space of the page at `page_dir`. Line ends
// become "\n".
std::string rewrite_typed_macro_params_on_pull(std::string_view markdown, const std::filesystem::path& page_dir,
                                              const std::optional<std::string>& page_space,
                                              const PulledPages& pages);

// The "attachments/{title}" link for an HTML link's address that downloads
// one of the page's own attachments, its anchor kept; nothing otherwise.
std::optional<std::string> local_link_for_attachment_url(std::string_view href,
                                                         const std::filesystem::path& page_dir,
                                                         const std::vector<AttachmentRecord>& attachments);

// The relative link for a page placeholder naming a pulled page, with its
// anchor; nothing for anything else.
std::optional<std::string> local_link_to_page(std::string_view target, const std::filesystem::path& page_dir,
                                              const PulledPages& pages);

// The relative link from `page_dir` to another page's attachment, into the
// owner's "attachments/" directory, when the owner is a pulled page other
// than `page_id` that holds it; an owner named without a space key is looked
// up in `page_space`. The target says when the owner is named by content ID or
// with `page_space` as its key. Nothing otherwise, nor for an owner named by
// both title and ID or a name that cannot be a file of that directory: the
// link then stays storage.
std::optional<AttachmentTarget> local_link_to_attachment(const PageAttachmentRef& attachment,
                                                         std::string_view page_id,
                                                         const std::optional<std::string>& page_space,
                                                         const std::filesystem::path& page_dir,
                                                         const PulledPages& pages);

// The page whose body is converted, as `pulled_markdown` needs it.
struct PulledPage {
  std::string_view content_id;
  const std::optional<std::string>& space_key;
  const std::filesystem::path& dir;
  // The space of the pulled page whose directory is `dir`; none when no
  // pulled page has it.
  const std::optional<std::string>& dir_space;
  const std::vector<AttachmentRecord>& attachments;  // its own
};

// The Markdown pull writes for a storage body: links to the pulled pages
// (as above), to their attachments and to the page's own attachments become
// relative links; page addresses count only on the site at `site_web_base`.
// With `keep`, what does not come back is kept as storage that wide
// (`storage_to_markdown_keeping`).
std::string pulled_markdown(std::string_view storage, const PulledPage& page, const PulledPages& pages,
                            std::string_view site_web_base, std::optional<KeptStorage> keep = std::nullopt);
// The same, from the body's tree where it is parsed already.
std::string pulled_markdown(const StoredBody& storage, const PulledPage& page, const PulledPages& pages,
                            std::string_view site_web_base, std::optional<KeptStorage> keep = std::nullopt);

}  // namespace velmora
