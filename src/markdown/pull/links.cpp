// Storage links, images and status lozenges on pull.
#include "markdown/dialect.h"
#include "markdown/escape.h"
#include "markdown/pull/internal.h"
#include "markdown/text_util.h"
#include "records/utf8.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace velmora::pull {

// The autolink extension links nothing inside a link, so "scheme://" and
// "www." need no backslash there.
std::string without_autolink_escapes(std::string escaped) {
  if (escaped.find('\\') == std::string::npos) return escaped;
  return text::replace_all(text::replace_all(escaped, "\\://", "://"), "www\\.", "www.");
}

namespace {

// Text as a link label.
std::string label_text(std::string_view text) { return without_autolink_escapes(escape_markdown_text(text)); }

// `anchor` as a link's fragment that percent-decodes back to it: a "%"
// before two hex digits and the white space a URL parser drops are
// percent-encoded, all else stays as written.
std::string decodable_fragment(std::string_view anchor) {
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  std::string out;
  out.reserve(anchor.size());
  for (std::size_t i = 0; i < anchor.size(); ++i) {
    const char c = anchor[i];
    if (c == '%' && i + 2 < anchor.size() && hex(anchor[i + 1]) && hex(anchor[i + 2])) out += "%25";
    else if (c == '\t') out += "%09";
    else if (c == '\n') out += "%0A";
    else if (c == '\r') out += "%0D";
    else out += c;
  }
  return out;
}

// The target of an ri:attachment: "attachments/{file}" for the page's own,
// the conversion's answer for another page's (an ri:page inside), nothing for
// one that has no file name or another owner: such a link stays storage.
std::optional<AttachmentTarget> attachment_target(NodeRef attachment) {
  std::optional<std::string> file = ri_attr_or_none(attachment, "filename");
  // No path names a file of no name, nor one a path would read as a
  // directory.
  if (!file || file->empty() || *file == "." || *file == ".." || file->find_first_of("/\\") != std::string::npos) {
    return std::nullopt;
  }
  NodeRef owner;
  for (NodeRef c = attachment.first_child(); c; c = c.next_sibling()) {
    if (!c.is_element()) continue;
    if (owner || !is_ri(c, "page")) return std::nullopt;
    owner = c;
  }
  if (!owner) return AttachmentTarget{std::string(dialect::kAttachmentsPrefix) + dialect::attachment_link_name(*file)};
  const PageAttachmentTarget* target = other_page_attachment_target();
  if (target == nullptr || !*target) return std::nullopt;
  return (*target)(PageAttachmentRef{*file, page_placeholder_from_element(owner)});
}

// Whether the resource holds only the ri attributes the link writers give
// back (and the version the editor saved it at), and no element: anything
// else would be dropped.
bool plain_resource(NodeRef resource, std::initializer_list<std::string_view> kept, bool children) {
  for (std::size_t i = 0; i < resource.attribute_count(); ++i) {
    const storage::Attribute& a = resource.attribute(i);
    if (a.ns == nullptr || *a.ns != dialect::kRiNamespace) return false;
    // Bookkeeping: the version saved, the Cloud editor's id of a mention.
    if (a.local == "version-at-save" || a.local == "local-id") continue;
    if (std::find(kept.begin(), kept.end(), a.local) == kept.end()) return false;
  }
  for (NodeRef c = resource.first_child(); c; c = c.next_sibling()) {
    if (!c.is_text() && !c.is_element()) return false;  // a comment
    if (!children && (c.is_element() || !text::is_blank(c.text()))) return false;
  }
  return true;
}

}  // namespace

namespace {

bool tag_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The code point the UTF-8 sequence `c` spells; a lone byte stands for
// itself.
std::uint32_t first_code_point(std::string_view c) {
  const auto b = static_cast<unsigned char>(c[0]);
  if (c.size() == 1) return b;
  std::uint32_t cp = b & (0x7F >> c.size());
  for (std::size_t k = 1; k < c.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(c[k]) & 0x3F);
  return cp;
}

// may_name_tree_target of an address as an attribute spells it: its
// references decoded, where it has any.
bool written_address_may_name_tree_target(std::string_view value) {
  if (value.find('&') == std::string_view::npos) return may_name_tree_target(value);
  return may_name_tree_target(decode_char_refs(value));
}

bool placeholder_scheme(std::string_view value) {
  for (std::string_view scheme : {"velmora-page://", "velmora-user://", "velmora-status://"}) {
    if (value.starts_with(scheme)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> spell_held_addresses(std::string_view s) {
  // Only the spelt characters differ from the text: it is copied in runs
  // between them, and not at all when none is.
  std::string out;
  std::size_t copied = 0;
  const auto spell = [&](std::size_t at, std::size_t length, std::string_view reference) {
    if (out.empty()) out.reserve(s.size() + 16);
    out.append(s.substr(copied, at - copied));
    out += reference;
    copied = at + length;
  };
  std::size_t i = 0;
  // As XML and push's link write-back read them, a section ends at the
  // first close after its opener: "<!-->" opens a comment, it closes none.
  const auto copy_through = [&](std::string_view open, std::string_view close) {
    std::size_t end = s.find(close, i + open.size());
    i = end == std::string_view::npos ? s.size() : end + close.size();
  };
  // Only markup is looked at: the text up to the next "<" goes whole.
  while ((i = s.find('<', i)) != std::string_view::npos) {
    // Most tags are told apart by the character after the "<".
    const char next = i + 1 < s.size() ? s[i + 1] : '\0';
    if (next == '!' && s.compare(i, 9, "<![CDATA[") == 0) {
      copy_through("<![CDATA[", "]]>");
      continue;
    }
    if (next == '!' && s.compare(i, 4, "<!--") == 0) {
      copy_through("<!--", "-->");
      continue;
    }
    if (next == '?') {
      copy_through("<?", "?>");
      continue;
    }
    const bool anchor = next == 'a' && i + 2 < s.size() && tag_space(s[i + 2]);
    const bool image = next == 'i' && i + 4 < s.size() && s.compare(i, 4, "<img") == 0 && tag_space(s[i + 4]);
    ++i;
    if (!anchor && !image) continue;
    // The start tag up to its ">" outside quotes; the name before a quoted
    // value is that value's attribute.
    std::string_view name;
    std::size_t name_begin = std::string_view::npos;
    // A quote opens a value only right after "=": one inside an unquoted
    // value (href=#") is a character of it, and what follows is markup.
    bool after_equals = false;
    while (i < s.size() && s[i] != '>') {
      const char c = s[i];
      if ((c == '"' || c == '\'') && !after_equals) {
        ++i;
        continue;
      }
      if (c == '"' || c == '\'') {
        after_equals = false;
        std::size_t end = s.find(c, i + 1);
        if (end == std::string_view::npos) end = s.size();
        std::string_view value = s.substr(i + 1, end - i - 1);
        if (end == s.size()) {
          // Never closed: no value to spell.
        } else if (anchor && name == "href" && placeholder_scheme(value)) {
          spell(i + 1, 1, "&#118;");
        } else if (name == (anchor ? "href" : "src") && !value.empty() && value[0] != '&' &&
                   static_cast<unsigned char>(value[0]) > ' ' && utf8_sequence_length(value, 0) > 0 &&
                   written_address_may_name_tree_target(value)) {
          // Its first character as a reference: apply leaves such an
          // address as written rather than read it as a link into the tree,
          // as it leaves one that starts with white space.
          const std::size_t n = utf8_sequence_length(value, 0);
          spell(i + 1, n, "&#" + std::to_string(first_code_point(value.substr(0, n))) + ";");
        }
        i = end + 1;
        name = {};
        continue;
      }
      const bool name_char = c != '=' && c != '/' && !tag_space(c);
      if (name_char && name_begin == std::string_view::npos) name_begin = i;
      if (!name_char && name_begin != std::string_view::npos) {
        name = s.substr(name_begin, i - name_begin);
        name_begin = std::string_view::npos;
      }
      if (c == '=') {
        after_equals = true;
      } else if (!tag_space(c)) {
        after_equals = false;
      }
      ++i;
    }
  }
  if (copied == 0) return std::nullopt;
  out.append(s.substr(copied));
  return out;
}

namespace {

}  // namespace

std::optional<std::string> with_edge_spaces(std::string_view body, std::string_view label) {
  const std::size_t lead = body.size() - text::trim_start(body).size();
  const std::size_t trail = lead == body.size() ? 0 : body.size() - text::trim_end(body).size();
  const std::string_view before = body.substr(0, lead), after = body.substr(body.size() - trail);
  if (text::has_line_break(before) || text::has_line_break(after)) return std::nullopt;
  return space_references(before) + std::string(label) + space_references(after);
}

namespace {

// What a link's body says, as `link_body` reads it.
struct LinkBody {
  std::optional<std::string> label;
  // The plain body's text, to tell it from a label made up for a link
  // without body; whether a rich body is text alone, which push would
  // otherwise write as a plain one.
  std::optional<std::string> plain;
  bool rich_text_only = false;
};

// The label a link's body gives, the text of a plain body, and whether a
// rich body is text alone; nothing for a body without Markdown form.
std::optional<LinkBody> link_body(NodeRef link, Source source) {
  LinkBody body;
  if (NodeRef plain = find_child_element(link, dialect::kAcNamespace, "plain-text-link-body")) {
    NodeRef first = plain.first_child();
    // An empty body would come back as the made-up label.
    if (!first || !first.is_text() || first.next_sibling()) return std::nullopt;
    // White space the next pull would collapse keeps the link in storage.
    const std::string_view whole = first.text(), t = text::trim(whole);
    if (text::collapse_words(t) != t || t.empty()) return std::nullopt;
    // Text reads as the label of an HTML link does.
    body.label = with_edge_spaces(whole, label_text(t));
    if (!body.label) return std::nullopt;
    body.plain = std::string(whole);
  } else if (NodeRef rich = find_child_element(link, dialect::kAcNamespace, "link-body")) {
    // A body without Markdown form (a sized image, say) keeps the link in
    // storage rather than losing the body to a fallback label.
    // A link inside the body would come back as the only link: Markdown
    // nests none.
    std::vector<NodeRef> pending{rich};
    while (!pending.empty()) {
      NodeRef n = pending.back();
      pending.pop_back();
      for (NodeRef c = n.first_child(); c; c = c.next_sibling()) {
        if (!c.is_element()) continue;
        if ((!c.has_ns() && c.local() == "a") || c.is(dialect::kAcNamespace, "link")) return std::nullopt;
        pending.push_back(c);
      }
    }
    MaybeText inner = convert_inline_children(rich, source);
    if (!inner) return std::nullopt;
    // Text alone reads as the label of an HTML link does.
    const bool only_text = !rich.first_child() || (rich.first_child().is_text() && !rich.first_child().next_sibling());
    const std::string_view t = text::trim(*inner);
    if (t.empty() && !inner->empty()) return std::nullopt;
    body.label = with_edge_spaces(*inner, only_text ? without_autolink_escapes(std::string(t)) : std::string(t));
    if (!body.label) return std::nullopt;
    body.rich_text_only = only_text;
  }
  return body;
}

// The marker a link's attributes give, when the link holds one resource
// and one body at the most, and nothing else.
std::optional<dialect::LinkMarker> link_shape(NodeRef link) {
  // One resource and one body at the most, and nothing else: what else the
  // link holds has no place in a Markdown link.
  int resources = 0, bodies = 0;
  for (NodeRef c = link.first_child(); c; c = c.next_sibling()) {
    if (c.is_text() && !text::is_blank(c.text())) return std::nullopt;
    // A comment between the resource and the body has no place either.
    if (!c.is_text() && !c.is_element()) return std::nullopt;
    if (!c.is_element()) continue;
    if (is_ri(c, "page") || is_ri(c, "blog-post") || is_ri(c, "user") || is_ri(c, "attachment") || is_ri(c, "url")) {
      if (++resources > 1) return std::nullopt;
    } else if (is_ac(c, "plain-text-link-body") || is_ac(c, "link-body")) {
      if (++bodies > 1) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  // The marker after the link says what the Markdown link cannot; an
  // attribute it has no word for keeps the link in storage.
  dialect::LinkMarker marker;
  for (std::size_t i = 0; i < link.attribute_count(); ++i) {
    const storage::Attribute& a = link.attribute(i);
    const bool ac = a.ns != nullptr && *a.ns == dialect::kAcNamespace;
    if (ac && (a.local == "anchor" || a.local == "local-id")) continue;
    if (ac && a.local == "card-appearance") {
      marker.card = a.value;
      if (!dialect::parse_link_marker(dialect::link_marker(marker))) return std::nullopt;
      continue;
    }
    return std::nullopt;
  }
  return marker;
}

}  // namespace

MaybeText convert_link(NodeRef link, Source source) {
  std::optional<dialect::LinkMarker> shape = link_shape(link);
  if (!shape) return std::nullopt;
  dialect::LinkMarker& marker = *shape;
  const std::string_view* anchor_attr = link.attr_ns(dialect::kAcNamespace, "anchor");
  std::optional<std::string> anchor;
  if (anchor_attr != nullptr) anchor = *anchor_attr;
  // The anchor as the fragment of a link push percent-decodes (to a page, a
  // blog post or an attachment).
  std::optional<std::string> fragment;
  if (anchor) fragment = decodable_fragment(*anchor);

  std::optional<LinkBody> body = link_body(link, source);
  if (!body) return std::nullopt;
  const std::optional<std::string>& link_text = body->label;
  const std::optional<std::string>& plain_text = body->plain;
  marker.rich = body->rich_text_only;
  // The link text is Markdown already; a fallback label (a title, a file
  // name, a target) is text, and "[", "]" or "*" in it would split or
  // emphasise the link on the way back.
  // A fallback label whose white space the next pull would collapse (a
  // title with two spaces in a row) keeps the link in storage, and so does
  // one with white space at its edge, which the label loses: push would
  // no longer know it for the made-up label and write it as a body.
  bool unsteady_label = false;
  // The fallbacks are looked at where they are, not copied: null for one
  // that is missing.
  auto choose = [&](std::initializer_list<const std::string*> fallbacks, std::string_view last) -> std::string {
    // A plain body that reads as the label of a link without body.
    std::string_view made_up = last;
    bool trimmed = false, fallen_back = false;
    for (const std::string* l : fallbacks) {
      if (l != nullptr) {
        made_up = text::trim(*l);
        trimmed = made_up.size() != l->size();
        fallen_back = true;
        break;
      }
    }
    if (plain_text && *plain_text == made_up) marker.plain = true;
    if (link_text) return std::string(text::trim(*link_text));
    std::string words;
    unsteady_label = text::collapse_words(made_up, words) != made_up || trimmed;
    if (fallen_back) return label_text(made_up);
    return std::string(made_up);
  };
  auto given = [](const std::optional<std::string>& value) { return value ? &*value : nullptr; };
  auto written = [&](const std::string& label, const std::string& target) -> MaybeText {
    if (unsteady_label) return std::nullopt;
    return markdown_link(label, target) + dialect::link_marker(marker);
  };

  if (NodeRef page = find_child_element(link, dialect::kRiNamespace, "page")) {
    if (!plain_resource(page, {"content-id", "space-key", "content-title"}, false)) return std::nullopt;
    PagePlaceholder p = page_placeholder_from_element(page);
    if (!p.names_its_page()) return std::nullopt;
    p.anchor = fragment;
    std::string label = choose({given(p.content_title), given(p.content_id), given(anchor)}, "Confluence page");
    return written(label, page_placeholder_url(p));
  }
  // A blog post, named by title and posting day: the page placeholder, the
  // day in the marker.
  if (NodeRef post = find_child_element(link, dialect::kRiNamespace, "blog-post")) {
    if (!plain_resource(post, {"space-key", "content-title", "posting-day"}, false)) return std::nullopt;
    const std::optional<std::string> title = ri_attr_or_none(post, "content-title");
    const std::optional<std::string> day = ri_attr_or_none(post, "posting-day");
    if (!title || !day || day->empty()) return std::nullopt;
    PagePlaceholder p{std::nullopt, ri_attr_or_none(post, "space-key"), title, fragment};
    marker.posting_day = *day;
    std::string label = choose({given(p.content_title)}, "");
    const std::string target = page_placeholder_url(p);
    if (dialect::link_marker(marker).size() > dialect::kMaxMarkerBytes) return std::nullopt;
    return written(label, target);
  }
  if (NodeRef user = find_child_element(link, dialect::kRiNamespace, "user")) {
    if (!plain_resource(user, {"account-id", "userkey", "username"}, false)) return std::nullopt;
    UserPlaceholder u = user_placeholder_from_element(user);
    // Push names a user by one of these, and a user link has no anchor.
    if (anchor || (!u.account_id && !u.userkey && !u.username)) return std::nullopt;
    std::optional<std::string> at_name;
    if (u.username) at_name = "@" + *u.username;
    std::string label = choose({given(at_name), given(u.account_id), given(u.userkey)}, "@user");
    return written(label, user_placeholder_url(u));
  }
  if (NodeRef attachment = find_child_element(link, dialect::kRiNamespace, "attachment")) {
    if (!plain_resource(attachment, {"filename"}, true)) return std::nullopt;
    std::optional<AttachmentTarget> target = attachment_target(attachment);
    if (!target) return std::nullopt;
    if (fragment) target->link += "#" + *fragment;
    marker.space_key = target->space_key;
    marker.content_id = target->content_id;
    const std::optional<std::string> file_name = ri_attr_or_none(attachment, "filename");
    std::string label = choose({given(file_name)}, "");
    return written(label, target->link);
  }
  // A storage link to an address: the Markdown link with the marker's
  // "url", since the Markdown link alone is the HTML link. An address with
  // a "#" of its own would lend it to the anchor on the way back.
  if (NodeRef url = find_child_element(link, dialect::kRiNamespace, "url")) {
    std::optional<std::string> value = ri_attr_or_none(url, "value");
    // One of the dialect's schemes push cannot read whole it would refuse.
    if (!value || value->empty() || value->find('#') != std::string::npos || !plain_resource(url, {"value"}, false) ||
        unread_placeholder(*value)) {
      return std::nullopt;
    }
    std::string target = *value;
    if (anchor) target += "#" + *anchor;
    marker.url = true;
    std::string label = choose({&target}, "");
    return written(label, target);
  }
  if (anchor) {
    // Push writes a link to "#anchor" as a storage link to that anchor.
    std::string label = choose({given(anchor)}, "");
    return written(label, "#" + *anchor);
  }
  return std::nullopt;
}

MaybeText convert_status_macro(NodeRef macro) {
  const std::string_view* name = macro.attr_ns(dialect::kAcNamespace, "name");
  // Its Markdown is a link, which cannot stand in a link's body.
  if (name == nullptr || *name != "status" || inside_link(macro)) return std::nullopt;
  if (!macro_fits_fence(macro) || !text_parameters(macro)) return std::nullopt;
  ParameterMap params = read_macro_parameters(macro);
  for (const auto& [key, value] : params) {
    if (key != "title" && key != "colour" && key != "subtle") return std::nullopt;
  }
  auto title = params.find("title");
  if (title == params.end()) return std::nullopt;
  // The title is the link's text, which holds no line break.
  if (title->second.find_first_of("\r\n\t") != std::string_view::npos) return std::nullopt;
  StatusPlaceholder status{title->second, std::nullopt, std::nullopt};
  auto colour = params.find("colour");
  // An empty colour is kept: the lozenge comes back with the parameter it had.
  if (colour != params.end()) status.colour = colour->second;
  if (auto subtle = params.find("subtle"); subtle != params.end()) status.subtle = subtle->second;
  return markdown_link(escape_markdown_text(status.title), status_placeholder_url(status));
}

bool has_block_fence_form(NodeRef macro) {
  const std::string_view* name = macro.attr_ns(dialect::kAcNamespace, "name");
  return name == nullptr || (*name != "status" && *name != "anchor");
}

MaybeText convert_inline_macro(NodeRef macro) {
  if (!is_ac(macro, "structured-macro") || inside_link(macro)) return std::nullopt;
  const std::string_view* name = macro.attr_ns(dialect::kAcNamespace, "name");
  // The name is the label, written as it is.
  if (name == nullptr || name->empty() || *name == "status" || *name == "anchor") return std::nullopt;
  for (char c : *name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return std::nullopt;
  }
  if (!macro_fits_fence(macro) || !text_parameters(macro)) return std::nullopt;
  MacroPlaceholder placeholder;
  for (NodeRef c = macro.first_child(); c; c = c.next_sibling()) {
    if (is_ac(c, "rich-text-body") || is_ac(c, "plain-text-body")) return std::nullopt;
    if (!is_ac(c, "parameter")) continue;
    const std::string_view* key = c.attr_ns(dialect::kAcNamespace, "name");
    if (key == nullptr || key->empty() || !holds_only_text(c)) return std::nullopt;
    for (const auto& [seen, value] : placeholder.parameters) {
      if (seen == *key) return std::nullopt;
    }
    placeholder.parameters.emplace_back(std::string(*key), std::string(element_text(c)));
  }
  std::sort(placeholder.parameters.begin(), placeholder.parameters.end());
  return markdown_link(*name, macro_placeholder_url(placeholder));
}

namespace {

// Server bookkeeping that the image keeps without the Markdown carrying it.
bool server_managed(const storage::Attribute& a) {
  return a.local == "version-at-save" || a.local == "local-id";
}

bool is_ac_attribute(const storage::Attribute& a) { return a.ns != nullptr && *a.ns == dialect::kAcNamespace; }

// Whether the resource holds only the attribute `kept` (and bookkeeping).
bool plain_image_resource(NodeRef resource) {
  if (is_ri(resource, "url") && resource.first_child()) return false;
  const std::string_view kept = is_ri(resource, "url") ? "value" : "filename";
  for (std::size_t i = 0; i < resource.attribute_count(); ++i) {
    const storage::Attribute& a = resource.attribute(i);
    if (!server_managed(a) && !(a.ns != nullptr && *a.ns == dialect::kRiNamespace && a.local == kept)) {
      return false;
    }
  }
  return true;
}

// The text of a caption of one paragraph of text alone.
std::optional<std::string> caption_text(NodeRef caption) {
  if (caption.attribute_count() > 0) return std::nullopt;
  NodeRef paragraph;
  for (NodeRef c = caption.first_child(); c; c = c.next_sibling()) {
    if (c.is_text() && text::is_blank(c.text())) continue;
    if (paragraph || !c.is_element() || c.has_ns() || c.local() != "p" || c.attribute_count() > 0) return std::nullopt;
    paragraph = c;
  }
  if (!paragraph) return std::nullopt;
  NodeRef first = paragraph.first_child();
  if (!first) return std::string();
  if (!first.is_text() || first.next_sibling()) return std::nullopt;
  return std::string(first.text());
}

// The inline Markdown of a caption of one paragraph of formatted text: no
// link, image or storage element, which the marker's one line could not
// hold as push writes them.
MaybeText rich_caption(NodeRef caption, Source source) {
  NodeRef paragraph;
  for (NodeRef c = caption.first_child(); c; c = c.next_sibling()) {
    if (c.is_text() && text::is_blank(c.text())) continue;
    if (paragraph || !c.is_element() || c.has_ns() || c.local() != "p" || c.attribute_count() > 0) return std::nullopt;
    paragraph = c;
  }
  if (!paragraph || caption.attribute_count() > 0 || contains_storage_element(paragraph)) return std::nullopt;
  const auto no_link_or_image = [](NodeRef n) { return n.local() != "a" && n.local() != "img"; };
  if (!only_text_and_elements_below(paragraph, no_link_or_image)) return std::nullopt;
  MaybeText inner = convert_inline_children(paragraph, source);
  if (!inner || inner->find('\n') != std::string::npos) return std::nullopt;
  // Push reads the caption as a paragraph: text that would start a block
  // is escaped, and a tag that would open an HTML block has no such form.
  const std::string_view t = text::trim(*inner);
  if (t.size() != inner->size() || starts_with_lone_tag(t) || line_opens_html_block(t)) return std::nullopt;
  return escape_trimmed_line_starts(std::move(*inner));
}

// The attributes of an editor's mark on an image, when the image marker
// can carry them: empty, unprefixed names of marker words, values of one
// line without "," or ":".
std::optional<std::vector<std::pair<std::string, std::string>>> image_mark(NodeRef mark) {
  if (mark.first_child() || mark.attribute_count() == 0) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t i = 0; i < mark.attribute_count(); ++i) {
    const storage::Attribute& a = mark.attribute(i);
    if (a.ns != nullptr || !dialect::is_marker_word(a.local) ||
        std::string_view(a.value).find_first_of(",:\t\n\r") != std::string_view::npos) {
      return std::nullopt;
    }
    out.emplace_back(std::string(a.local), a.value);
  }
  return out;
}

}  // namespace

MaybeText convert_image(NodeRef image, Source source) {
  // The resource, then a caption at the most; the marker after the image
  // carries what the Markdown image cannot say.
  NodeRef resource, caption;
  dialect::ImageMarker marker;
  for (NodeRef c = image.first_child(); c; c = c.next_sibling()) {
    if (c.is_text()) {
      if (!text::is_blank(c.text())) return std::nullopt;
      continue;
    }
    if (!c.is_element()) return std::nullopt;
    if (resource && is_ac(c, "adf-mark")) {
      // The editor's border, after the caption.
      std::optional<std::vector<std::pair<std::string, std::string>>> mark = image_mark(c);
      if (!mark) return std::nullopt;
      marker.marks.push_back(std::move(*mark));
    } else if (!marker.marks.empty()) {
      return std::nullopt;
    } else if (!resource && (is_ri(c, "attachment") || is_ri(c, "url"))) {
      // An attachment may name its owning page inside; attachment_target
      // decides whether that has a Markdown form.
      if (!plain_image_resource(c)) return std::nullopt;
      resource = c;
    } else if (resource && !caption && is_ac(c, "caption")) {
      caption = c;
    } else {
      return std::nullopt;
    }
  }
  if (!resource) return std::nullopt;
  marker.url = is_ri(resource, "url");
  const std::string_view* alt = nullptr;
  for (std::size_t i = 0; i < image.attribute_count(); ++i) {
    const storage::Attribute& a = image.attribute(i);
    if (server_managed(a)) continue;
    if (!is_ac_attribute(a) || a.local == dialect::kImageMarkerCaption) return std::nullopt;
    if (a.local == "alt" && !a.value.empty()) {
      alt = &a.value;
      continue;
    }
    marker.attributes.emplace_back(std::string(a.local), a.value);
  }
  // The Markdown image's title: the caption, which the marker says, or the
  // image's own title.
  std::string title;
  if (caption) {
    std::optional<std::string> text = caption_text(caption);
    if (!text) {
      text = rich_caption(caption, source);
      marker.rich_caption = true;
    }
    if (!text) return std::nullopt;
    std::optional<std::string> in_title = markdown_title(*text);
    if (in_title || text->empty()) {
      marker.caption_in_title = true;
      title = in_title.value_or("");
    } else {
      marker.caption = std::move(*text);
    }
  } else {
    const auto own = std::find_if(marker.attributes.begin(), marker.attributes.end(),
                                  [](const auto& a) { return a.first == "title"; });
    if (own != marker.attributes.end()) {
      if (std::optional<std::string> in_title = markdown_title(own->second)) {
        title = std::move(*in_title);
        marker.attributes.erase(own);
      }
    }
  }
  // Push writes these as they are, and an attribute value reads them as
  // spaces.
  if (alt != nullptr && alt->find_first_of("\t\n\r") != std::string::npos) return std::nullopt;
  std::string alt_text = alt ? escape_markdown_text(*alt) : std::string();
  std::optional<AttachmentTarget> target;
  if (is_ri(resource, "attachment")) {
    target = attachment_target(resource);
    if (!target) return std::nullopt;
    marker.space_key = target->space_key;
    marker.content_id = target->content_id;
  }
  // The marker is as long as what it carries needs.
  const std::string written_marker =
      marker.url || marker.space_key || marker.content_id || !marker.attributes.empty() || marker.caption ||
              marker.caption_in_title || !marker.marks.empty()
          ? dialect::image_marker(marker)
          : std::string();
  if (!written_marker.empty() && !dialect::parse_image_marker(written_marker)) return std::nullopt;
  if (target) return markdown_image(alt_text, target->link, title) + written_marker;
  // The marker's "url" reads an empty address as no address at all.
  std::optional<std::string> value = ri_attr_or_none(resource, "value");
  // Push shows no image of a link of the dialect.
  if (!value || value->empty() || unread_image_placeholder(*value)) return std::nullopt;
  return markdown_image(alt_text, *value, title) + written_marker;
}

MaybeText convert_anchor_macro(NodeRef macro) {
  const std::string_view* name = macro.attr_ns(dialect::kAcNamespace, "name");
  if (!is_ac(macro, "structured-macro") || name == nullptr || *name != "anchor") return std::nullopt;
  for (std::size_t i = 0; i < macro.attribute_count(); ++i) {
    const storage::Attribute& a = macro.attribute(i);
    if (!is_ac_attribute(a) ||
        (a.local != "name" && a.local != "schema-version" && a.local != "macro-id" && a.local != "local-id")) {
      return std::nullopt;
    }
  }
  // One unnamed parameter of text: the anchor's name.
  NodeRef parameter;
  for (NodeRef c = macro.first_child(); c; c = c.next_sibling()) {
    if (c.is_text() && text::is_blank(c.text())) continue;
    if (parameter || !is_ac(c, "parameter")) return std::nullopt;
    parameter = c;
  }
  if (!parameter || parameter.attribute_count() != 1) return std::nullopt;
  const std::string_view* key = parameter.attr_ns(dialect::kAcNamespace, "name");
  NodeRef value = parameter.first_child();
  if (key == nullptr || !key->empty() || !value || !value.is_text() || value.next_sibling() ||
      value.text().empty()) {
    return std::nullopt;
  }
  std::string marker =
      std::string(dialect::kAnchorMarkerOpen) + dialect::marker_value(value.text()) + std::string(dialect::kAnchorMarkerClose);
  if (marker.size() > dialect::kMaxMarkerBytes) return std::nullopt;
  return marker;
}

MaybeText convert_emoticon(NodeRef emoticon) {
  if (emoticon.first_child() || inside_link(emoticon)) return std::nullopt;
  std::optional<std::string> name;
  EmoticonPlaceholder e;
  for (std::size_t i = 0; i < emoticon.attribute_count(); ++i) {
    const storage::Attribute& a = emoticon.attribute(i);
    if (server_managed(a)) continue;
    if (!is_ac_attribute(a)) return std::nullopt;
    if (a.local == "name") name = a.value;
    else if (a.local == "emoji-shortname") e.shortname = a.value;
    else if (a.local == "emoji-id") e.id = a.value;
    else if (a.local == "emoji-fallback") e.fallback = a.value;
    else return std::nullopt;
  }
  if (!name) return std::nullopt;
  e.name = *name;
  // The label only shows the emoticon: the emoji, else its short name, else
  // the name; push reads the target alone.
  std::string label = "emoticon";
  for (const std::optional<std::string>& shown : {e.fallback, e.shortname, name}) {
    if (shown && !shown->empty() && text::collapse_words(*shown) == *shown && shown->find(' ') == std::string::npos) {
      label = *shown;
      break;
    }
  }
  return markdown_link(label_text(label), emoticon_placeholder_url(e));
}

MaybeText convert_instruction(NodeRef placeholder) {
  if (inside_link(placeholder)) return std::nullopt;
  InstructionPlaceholder instruction;
  for (std::size_t i = 0; i < placeholder.attribute_count(); ++i) {
    const storage::Attribute& a = placeholder.attribute(i);
    if (!is_ac_attribute(a) || a.local != "type" || instruction.type) return std::nullopt;
    instruction.type = a.value;
  }
  // Text alone, which the label shows as it is.
  NodeRef text = placeholder.first_child();
  if (!text || !text.is_text() || text.next_sibling()) return std::nullopt;
  const std::string_view shown = text.text();
  if (shown.empty() || text::collapse_words(shown) != shown) return std::nullopt;
  return markdown_link(label_text(shown), instruction_placeholder_url(instruction));
}

namespace {

// A comment on one link alone (a page, user or external link, a lozenge or
// another inline macro): the link's Markdown, then the comment's marker,
// which push wraps around it. Markdown nests no links.
MaybeText comment_on_a_link(NodeRef marker, std::string_view ref, Source source) {
  const NodeRef only = marker.first_child();
  if (!only || only.next_sibling() || !only.is_element()) return std::nullopt;
  if (!(!only.has_ns() && only.local() == "a") && !is_ac(only, "link") && !is_ac(only, "structured-macro")) {
    return std::nullopt;
  }
  MaybeText link = convert_inline_nodes(only, source);
  // One Markdown link, its marker after it at the most.
  if (!link || !link->starts_with('[')) return std::nullopt;
  const std::size_t marker_at = link->find(dialect::kLinkMarkerOpen);
  const std::string_view bare = std::string_view(*link).substr(0, marker_at);
  if (!bare.ends_with(')') || bare.find('\n') != std::string_view::npos) return std::nullopt;
  const std::string comment = dialect::comment_marker(ref);
  if (comment.empty()) return std::nullopt;
  return *link + comment;
}

}  // namespace

MaybeText convert_comment_marker(NodeRef marker, Source source) {
  if (inside_link(marker) || marker.attribute_count() != 1) return std::nullopt;
  const std::string_view* ref = marker.attr_ns(dialect::kAcNamespace, "ref");
  if (ref == nullptr || ref->empty()) return std::nullopt;
  if (MaybeText on_link = comment_on_a_link(marker, *ref, source)) return on_link;
  // Markdown nests no links: around what pull writes as links (macros
  // too), the comment is a pair of markers around their Markdown.
  bool links = false;
  std::vector<NodeRef> pending{marker};
  while (!pending.empty()) {
    NodeRef n = pending.back();
    pending.pop_back();
    for (NodeRef c = n.first_child(); c; c = c.next_sibling()) {
      if (!c.is_element()) continue;
      if (is_ac(c, "inline-comment-marker")) return std::nullopt;
      links = links || (!c.has_ns() && c.local() == "a") || is_ac(c, "link") || is_ac(c, "placeholder") ||
              is_ac(c, "emoticon") || is_ac(c, "structured-macro") || is_ac(c, "macro") ||
              (!c.has_ns() && (c.local() == "time" || (c.local() == "span" && c.attr("style") != nullptr)));
      pending.push_back(c);
    }
  }
  MaybeText inner = convert_inline_children(marker, source);
  if (!inner || text::is_blank(*inner)) return std::nullopt;
  const bool edge_space = text::is_blank(inner->substr(0, 1)) || text::is_blank(inner->substr(inner->size() - 1));
  if (links) {
    // White space at the edge would move out of the markers.
    const std::string open = dialect::comment_start_marker(*ref), close = dialect::comment_marker(*ref);
    if (edge_space || open.empty() || close.empty() || inner->find('\n') != std::string::npos) return std::nullopt;
    return open + *inner + close;
  }
  // The label keeps the commented text's own white space at its edges as
  // references, which push writes back as the characters.
  std::optional<std::string> label = edge_space ? with_edge_spaces(*inner, text::trim(*inner)) : *inner;
  if (!label) return std::nullopt;
  return markdown_link(*label, comment_placeholder_url(CommentPlaceholder{std::string(*ref)}));
}

MaybeText convert_time(NodeRef time) {
  if (time.first_child() || time.attribute_count() != 1 || inside_link(time)) return std::nullopt;
  const std::string_view* datetime = time.attr("datetime");
  if (datetime == nullptr || datetime->empty()) return std::nullopt;
  // The label is the date, which push reads back: characters of dates and
  // times alone, which Markdown shows as they are.
  for (char c : *datetime) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == ':' ||
          c == '+' || c == '.')) {
      return std::nullopt;
    }
  }
  return markdown_link(std::string(*datetime), time_placeholder_url(TimePlaceholder{std::string(*datetime)}));
}

}  // namespace velmora::pull
