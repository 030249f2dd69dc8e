// Push side of local links: a page directory's Markdown to the storage text sent to Confluence.
#pragma once

#include "markdown/dialect.h"
#include "markdown/placeholders.h"
#include "records/error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct LocalDocument;
struct DocumentIndex;

// The macro fences whose page parameter may hold a relative link. The kind
// names which parameter is resolved; it does not change how it is resolved.
enum class PageFenceKind {
  Generic,           // ":::velmora-macro NAME": every "!page " / "!page-link " value
  Children,          // "page"
  ExcerptInclude,    // "page"
  IncludePage,       // "page"
  PageTree,          // "root"
  PageTreeSearch,    // "root"
  AttachmentViewer,  // view-file, view-doc, view-xls, view-ppt: "page"
};

// The document's Markdown as storage text: typed page parameters become
// placeholders, the Markdown is converted, then placeholder anchors become
// storage links and relative anchors and images Confluence URLs under
// `web_base` (trailing "/" ignored; empty gives site-relative URLs). Fails
// with the error of `markdown_to_storage`, as the document's error where it
// names the document's lines, or with the refusal of an include whose page
// is a relative link to no page directory.
Result<std::string> prepare_body_for_push(const LocalDocument& document,
                                          const DocumentIndex& index, bool allow_lossy,
                                          std::string_view web_base);

// Whether the conversion of any Markdown reads the two link indexes alike:
// the same entries, a page's title as Confluence knows it taken as the
// conversion takes it (the front matter's where none is recorded).
bool converts_links_alike(const DocumentIndex& a, const DocumentIndex& b);

// The refusal of a link, in `document`, to `what` ("`../gone`, which is no
// page directory"): Confluence would get a broken link.
Error unresolved_link_error(const LocalDocument& document, std::string_view what);

// As `prepare_body_for_push`, for `markdown` in the document's place instead
// of its body (the Markdown as pulled, say).
Result<std::string> prepare_markdown_for_push(const LocalDocument& document, std::string_view markdown,
                                              const DocumentIndex& index, bool allow_lossy,
                                              std::string_view web_base);

// Page parameters of macro fences that hold relative links become page
// placeholders; every other line passes unchanged. Line ends become "\n".
std::string rewrite_typed_macro_params(std::string_view markdown,
                                       const std::filesystem::path& page_dir,
                                       const DocumentIndex& index);

// A placeholder target stays as it is; a relative link to a page of the index
// becomes a title and space-key placeholder (the key for a page of another
// space, or with the marker's "space-key"), or an ID placeholder with the
// marker's "content-id"; anything else gives nothing.
std::optional<std::string> resolve_local_page_link(const std::filesystem::path& page_dir,
                                                   std::string_view target,
                                                   const DocumentIndex& index,
                                                   PageFenceKind kind,
                                                   const dialect::LinkMarker& marker = {});

// Storage text with placeholder anchors turned into ac:link elements or status
// macros, and relative anchors and images pointed at Confluence.
std::string restore_placeholder_links(std::string storage,
                                      const std::filesystem::path& page_dir,
                                      const DocumentIndex& index, std::string_view web_base);

// The Confluence URL for a placeholder with a content ID, a relative link to
// a page with a content ID, or a relative link into a page's "attachments".
std::optional<std::string> remote_url_for_local_link(const std::filesystem::path& page_dir,
                                                     std::string_view link,
                                                     const DocumentIndex& index,
                                                     std::string_view web_base);

// The first relative link of converted storage that names a page path
// (an "index.md" or a directory) no page directory of the tree answers to.
// A link `pulled_markdown` (the body as last pulled) held too, to a path
// that names no pulled page directory ("…--ID"), came from the server as it
// is and is none: only links the user wrote or changed count.
std::optional<std::string> first_unresolved_page_link(std::string_view storage,
                                                      const std::filesystem::path& page_dir,
                                                      const DocumentIndex& index,
                                                      std::string_view pulled_markdown = {});

// The pages the include and excerpt-include fences of `markdown` name by a
// placeholder of their title (not their content ID), in order.
std::vector<PagePlaceholder> included_pages_by_title(std::string_view markdown);

// The first image of converted storage at a relative path that is no
// attachment (one in no "attachments/" folder), which Confluence could not
// show, but for those `pulled_markdown` (the body as last pulled) held too:
// they came from the server as they are.
std::optional<std::string> first_image_outside_attachments(std::string_view storage, const std::filesystem::path& page_dir,
                                                           std::string_view pulled_markdown = {});

// The refusal of such an image in `document`, naming the line of the
// body's Markdown that shows it, where one does.
Error image_outside_attachments_error(const LocalDocument& document, std::string_view src);

// The first relative link or image of converted storage that names a file
// in the "attachments/" folder of a pulled page directory ("…--ID") that no
// page directory of the tree answers to.
std::optional<std::string> first_unresolved_attachment_link(std::string_view storage,
                                                            const std::filesystem::path& page_dir,
                                                            const DocumentIndex& index);

// "." and ".." resolved lexically; ".." above the first component is dropped.
std::filesystem::path normalize_path(const std::filesystem::path& path);

// "&", double quote, "<" and ">" escaped for a double-quoted XML attribute.
std::string escape_attr(std::string_view text);


// The link body element for a link's rendered inner text, or "" when blank.
std::string link_body(std::string_view inner);

}  // namespace velmora
