// Confluence page and attachment links of a pulled body rewritten into
// relative links of the pulled tree.
#include "sync/pull_links.h"

#include "markdown/dialect.h"
#include "markdown/placeholders.h"
#include "markdown/text_util.h"
#include "provider/urls.h"
#include "records/utf8.h"
#include "sync/file_names.h"
#include "sync/legacy_pull.h"
#include "sync/link_text.h"
#include "sync/markup_lines.h"
#include "sync/page_dir.h"

#include <fmt/format.h>
#include <re2/re2.h>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using link_text::join_path;
using link_text::relative_link;

// A page placeholder; where it is a Markdown link's target, the ")" closing
// the link and the link marker after it.
const RE2& placeholder_re() {
  static const RE2 re(R"re((velmora-page://page[^\s\)"]+)(\)((?:<!-- velmora-link [^<>]* -->)?))?)re");
  return re;
}
// What every match of it starts with.
constexpr std::string_view kPlaceholderStart = "velmora-page://page";

// The match of `placeholder_re` that starts at `at` in `text`: [0] all of
// it, [1] the placeholder, [2] the ")" with [3] the link marker after it;
// empty where none starts there. Read by hand, but by RE2 where the text
// is no UTF-8, whose reading of it RE2 has its own way for.
std::vector<std::string_view> placeholder_at(std::string_view text, std::size_t at) {
  if (text.compare(at, kPlaceholderStart.size(), kPlaceholderStart) != 0) return {};
  std::size_t end = at + kPlaceholderStart.size();
  // RE2's \s: no vertical tab.
  const auto in_target = [](char c) {
    return c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ')' && c != '"';
  };
  while (end < text.size() && in_target(text[end])) {
    if (static_cast<unsigned char>(text[end]) < 0x80) {
      ++end;
      continue;
    }
    const std::size_t n = utf8_sequence_length(text, end);
    if (n == 0) {
      std::vector<re2::StringPiece> match(4);
      if (!placeholder_re().Match(re2::StringPiece(text.data(), text.size()), at, text.size(), RE2::ANCHOR_START,
                                  match.data(), 4))
        return {};
      std::vector<std::string_view> m(4);
      for (std::size_t g = 0; g < m.size(); ++g)
        if (match[g].data() != nullptr) m[g] = std::string_view(match[g].data(), match[g].size());
      return m;
    }
    end += n;
  }
  if (end == at + kPlaceholderStart.size()) return {};
  std::vector<std::string_view> m(4);
  m[1] = text.substr(at, end - at);
  if (end < text.size() && text[end] == ')') {
    const std::size_t closed = end++;
    // The marker runs to the first "<" or ">" after its start, which must
    // be the ">" of its " -->".
    constexpr std::string_view kMarker = "<!-- velmora-link ", kClose = " -->";
    if (text.compare(end, kMarker.size(), kMarker) == 0) {
      const std::size_t stop = text.find_first_of("<>", end + kMarker.size());
      if (stop != std::string_view::npos && text[stop] == '>' && stop + 1 >= end + kMarker.size() + kClose.size() &&
          text.compare(stop + 1 - kClose.size(), kClose.size(), kClose) == 0) {
        m[3] = text.substr(end, stop + 1 - end);
        end = stop + 1;
      }
    }
    m[2] = text.substr(closed, end - closed);
  }
  m[0] = text.substr(at, end - at);
  return m;
}

std::string index_link(const fs::path& page_dir, std::string_view target_dir) {
  return relative_link(page_dir.native(), join_path(target_dir, kIndexFileName));
}

// The link from `page_dir` to the attachment `file_name` of the page at `owner_dir`.
std::string attachment_link(const fs::path& page_dir, std::string_view owner_dir, std::string_view file_name) {
  return relative_link(page_dir.native(), join_path(join_path(owner_dir, kAttachmentsDirName),
                                                    dialect::attachment_link_name(file_name)));
}

// Starts with a URL scheme and its ":".
bool has_scheme(std::string_view link) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (link.empty() || !alpha(link.front())) return false;
  for (char c : link.substr(1)) {
    if (c == ':') return true;
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

// `path` is `context` or below it, segment by segment.
bool below_path(std::string_view path, std::string_view context) {
  while (!context.empty() && context.back() == '/') context.remove_suffix(1);
  return path.starts_with(context) && (path.size() == context.size() || path[context.size()] == '/');
}

// Whether a page link found in a body points into the pulled site: the
// same origin and below its context path. A relative link has no other
// site to point to; a site-relative one must stay below the context path.
bool link_into_site(std::string_view link, const std::optional<ParsedUrl>& site) {
  std::string absolute;
  if (link.starts_with("//")) {
    if (!site) return false;
    absolute = site->scheme + ":" + std::string(link);
  } else if (has_scheme(link)) {
    absolute = std::string(link);
  } else if (link.starts_with("/")) {
    return site && below_path(link.substr(0, link.find_first_of("?#")), site->path);
  } else {
    return true;
  }
  if (!site) return false;
  auto parsed = parse_url(absolute);
  return parsed.ok() && parsed->scheme == site->scheme && parsed->host == site->host &&
         parsed->port == site->port && below_path(parsed->path, site->path);
}

// The relative link for a page placeholder naming a pulled page, and the
// marker words for how it names it: push writes it back as it was written,
// by title or by content ID, with or without its own space's key, unless
// the page was renamed or moved. A page named by both title and ID keeps
// its placeholder; so does one named by title alone that is not of the
// page's own space, where such a link points.
struct LocalPageLink {
  std::string link;
  dialect::LinkMarker marker;
};
std::optional<LocalPageLink> local_page_link(std::string_view target, const fs::path& page_dir,
                                             const std::optional<std::string>& own, const PulledPages& pages) {
  auto page = parse_page_placeholder(target);
  if (!page || (page->content_id && page->content_title)) return std::nullopt;
  std::optional<std::string> id = pages.page_id(*page, own);
  if (!id) return std::nullopt;
  auto dir = pages.layout().find(*id);
  if (dir == pages.layout().end()) return std::nullopt;
  LocalPageLink out;
  out.marker.content_id = page->content_id.has_value();
  out.marker.space_key = page->space_key && page->space_key == own;
  out.link = index_link(page_dir, dir->second);
  if (page->anchor) out.link += "#" + *page->anchor;
  return out;
}

// The same for a Markdown link: the link, its ")" and the marker after it.
std::optional<std::string> local_markdown_link(std::string_view target, std::string_view marker_text,
                                               const fs::path& page_dir, const std::optional<std::string>& own,
                                               const PulledPages& pages) {
  dialect::LinkMarker marker = dialect::parse_link_marker(marker_text).value_or(dialect::LinkMarker{});
  if (marker.space_key || marker.content_id) return std::nullopt;  // not a marker pull wrote
  if (!marker.posting_day.empty()) return std::nullopt;             // a blog post keeps its placeholder
  std::optional<LocalPageLink> local = local_page_link(target, page_dir, own, pages);
  if (!local) return std::nullopt;
  marker.content_id = local->marker.content_id;
  marker.space_key = local->marker.space_key;
  return local->link + ")" + dialect::link_marker(marker);
}

// The same for a macro parameter's value: the link, then its marker.
std::optional<std::string> local_parameter_link(std::string_view target, const fs::path& page_dir,
                                                const std::optional<std::string>& own, const PulledPages& pages) {
  std::optional<LocalPageLink> local = local_page_link(target, page_dir, own, pages);
  if (!local) return std::nullopt;
  return local->link + dialect::link_marker(local->marker);
}

}  // namespace

PulledPages::PulledPages(const PullLayout& layout, const std::map<std::string, ContentRecord>& contents)
    : layout_(layout) {
  // In content-ID order, the first of a title keeps it.
  by_title_.reserve(contents.size());
  by_space_title_.reserve(contents.size());
  for (const auto& [content_id, content] : contents) {
    by_title_.emplace(content.title, content_id);
    if (content.space_key)
      by_space_title_.emplace(std::pair<std::string_view, std::string_view>(*content.space_key, content.title),
                              content_id);
  }
}

std::optional<std::string> PulledPages::page_id(const PagePlaceholder& page,
                                                const std::optional<std::string>& default_space) const {
  if (page.content_id) return page.content_id;
  if (!page.content_title) return std::nullopt;
  const std::optional<std::string>& space = page.space_key ? page.space_key : default_space;
  if (space) {
    auto found = by_space_title_.find({*space, *page.content_title});
    if (found == by_space_title_.end()) return std::nullopt;
    return std::string(found->second);
  }
  auto found = by_title_.find(*page.content_title);
  if (found == by_title_.end()) return std::nullopt;
  return std::string(found->second);
}

void PulledPages::set_attachments(const std::string& content_id, std::set<std::string> file_names) {
  attachments_.insert_or_assign(content_id, std::move(file_names));
}

bool PulledPages::holds_attachment(const std::string& content_id, const std::string& file_name) const {
  const auto found = attachments_.find(content_id);
  return found == attachments_.end() || found->second.contains(file_name);
}

std::optional<ParsedUrl> pulled_site(std::string_view site_web_base) {
  if (auto parsed = parse_url(site_web_base); parsed.ok()) return std::move(*parsed);
  return std::nullopt;
}

std::optional<std::string> local_link_for_page_url(std::string_view href, const fs::path& page_dir,
                                                   const PullLayout& layout,
                                                   std::string_view site_web_base) {
  std::optional<ParsedUrl> site;
  return local_link_for_page_url(href, page_dir, layout, [&]() -> const std::optional<ParsedUrl>& {
    site = pulled_site(site_web_base);
    return site;
  });
}

std::optional<std::string> local_link_for_page_url(std::string_view href, const fs::path& page_dir,
                                                   const PullLayout& layout,
                                                   const std::function<const std::optional<ParsedUrl>&()>& site) {
  const std::optional<link_text::PageAddress> address = link_text::page_address(href);
  if (!address) return std::nullopt;
  const auto found = layout.find(address->content_id);
  if (found == layout.end()) return std::nullopt;
  if (!link_into_site(address->prefix, site())) return std::nullopt;
  return index_link(page_dir, found->second) + address->fragment;
}

std::string rewrite_page_links_on_pull(std::string_view markdown, const fs::path& page_dir,
                                       const std::optional<std::string>& page_space, const PulledPages& pages) {
  if (markdown.find(dialect::kPageScheme) == std::string_view::npos) return std::string(markdown);
  std::string out;
  out.reserve(markdown.size());
  // Every placeholder of `text` rewritten, from the left.
  const auto rewrite = [&](std::string_view text) {
    std::size_t copied = 0;
    for (std::size_t at = text.find(kPlaceholderStart); at != std::string_view::npos;
         at = text.find(kPlaceholderStart, at + 1)) {
      const std::vector<std::string_view> m = placeholder_at(text, at);
      if (m.empty()) continue;
      out.append(text.substr(copied, at - copied));
      std::optional<std::string> link = !m[2].empty() ? local_markdown_link(m[1], m[3], page_dir, page_space, pages)
                                                      : local_parameter_link(m[1], page_dir, page_space, pages);
      out += link ? std::string_view(*link) : m[0];
      copied = at + m[0].size();
      at = copied - 1;
    }
    out.append(text.substr(copied));
  };
  // Code is text: a placeholder written in a code block or span stays as it is.
  std::size_t from = 0;
  for (const auto& [begin, end] : code_ranges(markdown)) {
    rewrite(markdown.substr(from, begin - from));
    out.append(markdown.substr(begin, end - begin));
    from = end;
  }
  rewrite(markdown.substr(from));
  return out;
}

std::string rewrite_typed_macro_params_on_pull(std::string_view markdown, const fs::path& page_dir,
                                              const std::optional<std::string>& page_space,
                                              const PulledPages& pages) {
  // Only a typed value is rewritten, and only line ends otherwise.
  if (markdown.find(link_text::kTypedPagePrefix) == std::string_view::npos &&
      markdown.find('\r') == std::string_view::npos)
    return std::string(markdown);
  const std::string generic_header = std::string(dialect::kGenericMacroFence) + " ";
  return link_text::rewrite_fence_parameters(
      markdown, [&](std::string_view header) { return header.starts_with(generic_header); },
      [&](std::string_view key, std::string_view value) -> std::optional<std::string> {
        const std::optional<link_text::TypedPageValue> typed = link_text::typed_page_value(value);
        if (!typed) return std::nullopt;
        auto link = local_parameter_link(typed->target, page_dir, page_space, pages);
        return fmt::format("{}: {} {}", key, typed->kind, link ? *link : std::string(typed->target));
      });
}

std::optional<std::string> local_link_for_attachment_url(std::string_view href, const fs::path& page_dir,
                                                         const std::vector<AttachmentRecord>& attachments) {
  const std::optional<link_text::AttachmentAddress> address = link_text::attachment_address(href);
  for (const AttachmentRecord& attachment : attachments) {
    // Only a plain file name can live in the attachments directory; the pull
    // refuses other titles, and no link may point outside the page.
    const std::string& title = attachment.title;
    if (title.empty() || title == "." || title == ".." || title.find_first_of("/\\") != std::string::npos) {
      continue;
    }
    const bool download_url = attachment.download_url && href == *attachment.download_url;
    if (!download_url && !(address && address->file_name == title)) continue;
    const std::string fragment = download_url ? std::string() : address->fragment;
    std::string link = attachment_link(page_dir, page_dir.native(), title);
    if (link.empty()) link = std::string(dialect::kAttachmentsPrefix) + dialect::attachment_link_name(title);
    return link + fragment;
  }
  return std::nullopt;
}

std::optional<std::string> local_link_to_page(std::string_view target, const fs::path& page_dir,
                                              const PulledPages& pages) {
  auto page = parse_page_placeholder(target);
  if (!page) return std::nullopt;
  std::optional<std::string> id = pages.page_id(*page, std::nullopt);
  if (!id) return std::nullopt;
  auto dir = pages.layout().find(*id);
  if (dir == pages.layout().end()) return std::nullopt;
  std::string link = index_link(page_dir, dir->second);
  if (page->anchor) link += "#" + *page->anchor;
  return link;
}

std::optional<AttachmentTarget> local_link_to_attachment(const PageAttachmentRef& attachment,
                                                         std::string_view page_id,
                                                         const std::optional<std::string>& page_space,
                                                         const fs::path& page_dir, const PulledPages& pages) {
  if (!is_safe_file_name(attachment.file_name)) return std::nullopt;
  // Push names the owner by its ID alone or by its title (and space key), as
  // the marker says: an ID beside either stays storage.
  if (attachment.page.content_id && (attachment.page.content_title || attachment.page.space_key)) return std::nullopt;
  std::optional<std::string> owner = pages.page_id(attachment.page, page_space);
  // The page's own attachment named through its page has no relative form
  // of its own: "attachments/" goes back without the ri:page.
  if (!owner || *owner == page_id) return std::nullopt;
  auto dir = pages.layout().find(*owner);
  // A link to a file the owner's directory will not have stays as the page
  // holds it.
  if (dir == pages.layout().end() || !pages.holds_attachment(*owner, attachment.file_name)) return std::nullopt;
  AttachmentTarget target;
  target.link = attachment_link(page_dir, dir->second, attachment.file_name);
  target.content_id = attachment.page.content_id.has_value();
  target.space_key = attachment.page.space_key && attachment.page.space_key == page_space;
  return target;
}

std::string pulled_markdown(std::string_view storage, const PulledPage& page, const PulledPages& pages,
                            std::string_view site_web_base, std::optional<KeptStorage> keep) {
  return pulled_markdown(StoredBody(storage), page, pages, site_web_base, keep);
}

std::string pulled_markdown(const StoredBody& storage, const PulledPage& page, const PulledPages& pages,
                            std::string_view site_web_base, std::optional<KeptStorage> keep) {
  const PageAttachmentTarget attachment_target = [&](const PageAttachmentRef& attachment) {
    return local_link_to_attachment(attachment, page.content_id, page.space_key, page.dir, pages);
  };
  // The site is read once a body, by the first link that names a pulled
  // page, not once for each such link.
  std::optional<std::optional<ParsedUrl>> site;
  const auto read_site = [&]() -> const std::optional<ParsedUrl>& {
    if (!site) site.emplace(pulled_site(site_web_base));
    return *site;
  };
  const PageUrlTarget page_url_target = [&](std::string_view href) {
    if (auto target = local_link_for_page_url(href, page.dir, pages.layout(), read_site)) return target;
    return local_link_for_attachment_url(href, page.dir, page.attachments);
  };
  std::string markdown =
      keep ? storage_to_markdown_keeping(storage, attachment_target, page_url_target, &pushed_markdown_shows_body, *keep)
           : storage_to_markdown(storage, attachment_target, page_url_target, &pushed_markdown_shows_body);
  markdown = rewrite_page_links_on_pull(markdown, page.dir, page.dir_space, pages);
  return rewrite_typed_macro_params_on_pull(markdown, page.dir, page.dir_space, pages);
}

}  // namespace velmora
