// Macro parameter values on pull: plain values for the named fences, typed
// values for the generic ones, and the page reference readers.
#include "markdown/dialect.h"
#include "markdown/pull/internal.h"
#include "markdown/text_util.h"

namespace velmora::pull {
namespace {

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// A space that shows (U+00A0, U+2028) at an edge is part of the value: the
// parameter lines and placeholders keep it.
std::string_view parameter_text(NodeRef parameter) { return text::trim_markup(element_text(parameter)); }

// The page of the first ac:link child, when that link holds a ri:page.
NodeRef linked_page(NodeRef parameter) {
  NodeRef link = find_child_element(parameter, dialect::kAcNamespace, "link");
  if (!link) return {};
  return find_child_element(link, dialect::kRiNamespace, "page");
}

}  // namespace

// Looks at direct children only, in document order. Each ri:user child adds one entry whatever
// attributes it has, so an empty result means there is no such child; the callers rely on that to
// move on to their next case.
std::vector<std::string> user_reference_urls(NodeRef node) {
  std::vector<std::string> out;
  for (NodeRef c = node.first_child(); c; c = c.next_sibling()) {
    if (!is_ri(c, "user")) continue;
    out.push_back(user_placeholder_url(user_placeholder_from_element(c)));
  }
  return out;
}

// The namespaced attribute wins over a plain "space-key". An element with neither adds nothing, so
// the result can be empty although a ri:space child exists, and the callers then treat the
// parameter as if it named no space.
std::vector<std::string> space_reference_keys(NodeRef node) {
  std::vector<std::string> out;
  for (NodeRef c = node.first_child(); c; c = c.next_sibling()) {
    if (!is_ri(c, "space")) continue;
    if (const std::string_view* k = c.attr_ns(dialect::kRiNamespace, "space-key")) {
      out.emplace_back(*k);
    } else if (const std::string_view* k2 = c.attr("space-key")) {
      out.emplace_back(*k2);
    }
  }
  return out;
}

// Keeps a missing attribute apart from an empty one: missing gives nullopt, while an empty value
// gives an empty string that counts as set.
std::optional<std::string> ri_attr_or_none(NodeRef node, std::string_view local) {
  const std::string_view* v = node.attr_ns(dialect::kRiNamespace, local);
  if (v == nullptr) return std::nullopt;
  return std::string(*v);
}

PagePlaceholder page_placeholder_from_element(NodeRef page) {
  return PagePlaceholder{ri_attr_or_none(page, "content-id"), ri_attr_or_none(page, "space-key"),
                         ri_attr_or_none(page, "content-title"), std::nullopt};
}

UserPlaceholder user_placeholder_from_element(NodeRef user) {
  return UserPlaceholder{ri_attr_or_none(user, "account-id"), ri_attr_or_none(user, "userkey"),
                         ri_attr_or_none(user, "username")};
}

// An attachment counts as another page's once it has an element inside; text inside it doesn't
// count. Only the first ri:attachment directly below each parameter is looked at.
bool names_another_pages_attachment(NodeRef macro) {
  for (NodeRef c = macro.first_child(); c; c = c.next_sibling()) {
    if (!is_ac(c, "parameter")) continue;
    NodeRef attachment = find_child_element(c, dialect::kRiNamespace, "attachment");
    if (!attachment) continue;
    for (NodeRef owner = attachment.first_child(); owner; owner = owner.next_sibling()) {
      if (owner.is_element()) return true;
    }
  }
  return false;
}

// The cases are tried in a fixed order and the first that yields something wins: spaces, users, a
// page, a linked page, an attachment's file name, then the text. Two spaces "A" and "B" give
// "A,B"; whatever else stands beside them in the parameter is not read.
std::string macro_parameter_value(NodeRef parameter) {
  std::vector<std::string> spaces = space_reference_keys(parameter);
  if (!spaces.empty()) return join(spaces, ",");
  std::vector<std::string> users = user_reference_urls(parameter);
  if (!users.empty()) return join(users, ",");
  if (NodeRef page = find_child_element(parameter, dialect::kRiNamespace, "page")) {
    return page_placeholder_url(page_placeholder_from_element(page));
  }
  if (NodeRef page = linked_page(parameter)) {
    return page_placeholder_url(page_placeholder_from_element(page));
  }
  if (NodeRef attachment = find_child_element(parameter, dialect::kRiNamespace, "attachment")) {
    // An attachment without a file name falls through to the parameter's text.
    if (const std::string_view* file = attachment.attr_ns(dialect::kRiNamespace, "filename")) return std::string(*file);
  }
  std::string_view t = parameter_text(parameter);
  // Text that parses as a user reference takes the same URL form as a ri:user element, so both
  // spellings give one kind of value.
  if (auto user = parse_user_reference(t)) return user_placeholder_url(*user);
  return std::string(t);
}

// A parameter without a name attribute is skipped, and of two with the same name the later one
// wins.
ParameterMap read_macro_parameters(NodeRef macro) {
  ParameterMap map;
  for (NodeRef c = macro.first_child(); c; c = c.next_sibling()) {
    if (!is_ac(c, "parameter")) continue;
    const std::string_view* name = c.attr_ns(dialect::kAcNamespace, "name");
    if (name == nullptr) continue;
    map[std::string(*name)] = macro_parameter_value(c);
  }
  return map;
}

// Gives the values with a leading type word, such as kTypedSpace, where they are references, and
// bare where they are plain text. One parameter that can't be written this way makes the whole
// result nullopt, so a caller never gets a map with a parameter silently left out for that reason.
std::optional<ParameterMap> typed_macro_parameters(NodeRef macro) {
  ParameterMap map;
  for (NodeRef c = macro.first_child(); c; c = c.next_sibling()) {
    if (!is_ac(c, "parameter")) continue;
    const std::string_view* name = c.attr_ns(dialect::kAcNamespace, "name");
    if (name == nullptr) return std::nullopt;
    // An empty name is allowed and goes under the default key; only a missing name attribute
    // refuses the macro.
    std::string key = name->empty() ? std::string(dialect::kDefaultParameterKey) : std::string(*name);
    std::string value;
    std::vector<std::string> spaces = space_reference_keys(c);
    std::vector<std::string> users;
    if (!spaces.empty()) {
      value = std::string(dialect::kTypedSpace) + " " + join(spaces, ",");
    } else if (!(users = user_reference_urls(c)).empty()) {
      value = std::string(dialect::kTypedUser) + " " + join(users, ",");
    } else if (NodeRef page = find_child_element(c, dialect::kRiNamespace, "page")) {
      value = std::string(dialect::kTypedPage) + " " +
              page_placeholder_url(page_placeholder_from_element(page));
    } else if (NodeRef linked = linked_page(c)) {
      value = std::string(dialect::kTypedPageLink) + " " +
              page_placeholder_url(page_placeholder_from_element(linked));
    } else {
      // Any element still here is one that none of the branches above could read, for instance an
      // attachment or a ri:space without a key. Taking just the text would lose it, so the macro
      // is refused.
      bool other_child = false;
      for (NodeRef g = c.first_child(); g; g = g.next_sibling()) {
        if (g.is_element()) other_child = true;
      }
      if (other_child) return std::nullopt;
      std::string_view t = parameter_text(c);
      std::optional<PagePlaceholder> page;
      if (auto user = parse_user_reference(t)) {
        value = std::string(dialect::kTypedUser) + " " + user_placeholder_url(*user);
      } else if (t.find("DefaultLink[") != std::string_view::npos &&
                 parse_page_resource_identifier(t) &&
                 (page = parse_page_resource_placeholder(*parse_page_resource_identifier(t)))) {
        constexpr std::string_view kAnchorMarker = "anchor=Optional[";
        // "anchor=Optional[top]" sets the anchor "top"; an empty value or the word "empty" sets
        // none. Without a closing bracket the rest of the text is taken.
        std::size_t at = t.find(kAnchorMarker);
        if (at != std::string_view::npos) {
          std::size_t start = at + kAnchorMarker.size();
          std::size_t close = t.find(']', start);
          std::string_view a = t.substr(start, close == std::string_view::npos ? t.size() - start
                                                                                : close - start);
          if (!a.empty() && a != "empty") page->anchor = std::string(a);
        }
        value = std::string(dialect::kTypedPageLink) + " " + page_placeholder_url(*page);
      } else if ((page = parse_page_resource_placeholder(t))) {
        value = std::string(dialect::kTypedPage) + " " + page_placeholder_url(*page);
      } else {
        value = std::string(t);
      }
    }
    map[key] = std::move(value);
  }
  return map;
}

// Splits at the first colon when the left side looks like a space key: "DOCS: Setup" gives the key
// "DOCS" and the title "Setup", while "Note: Setup" has lowercase letters on the left and stays
// one title. Blank input gives a page with nothing set.
PagePlaceholder parse_page_reference(std::string_view input) {
  std::string_view t = text::trim(input);
  PagePlaceholder page;
  std::size_t colon = t.find(':');
  if (colon != std::string_view::npos) {
    std::string_view left = text::trim(t.substr(0, colon));
    std::string_view right = text::trim(t.substr(colon + 1));
    // A leading "~" is enough by itself; what follows it is not checked against the key
    // characters.
    bool key_like = !left.empty() && left[0] == '~';
    if (!key_like && !left.empty()) {
      key_like = true;
      for (char c : left) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) {
          key_like = false;
        }
      }
    }
    // With either side empty the colon belongs to the title, so "DOCS:" becomes the title "DOCS:".
    if (!left.empty() && !right.empty() && key_like) {
      page.space_key = std::string(left);
      page.content_title = std::string(right);
      return page;
    }
  }
  if (!t.empty()) page.content_title = std::string(t);
  return page;
}

// Counts brackets so that a title may hold balanced ones: "PageResourceIdentifier[title=A [b]]" is
// returned through its last bracket, not cut after "b". The result is a view into the given text,
// valid only as long as that is; brackets that never close give nullopt.
std::optional<std::string_view> parse_page_resource_identifier(std::string_view text) {
  constexpr std::string_view kMarker = "PageResourceIdentifier[";
  std::size_t start = text.find(kMarker);
  if (start == std::string_view::npos) return std::nullopt;
  int depth = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] == '[') ++depth;
    if (text[i] == ']' && --depth == 0) return text.substr(start, i - start + 1);
  }
  return std::nullopt;
}

std::optional<PagePlaceholder> parse_page_resource_placeholder(std::string_view input) {
  constexpr std::string_view kMarker = "PageResourceIdentifier[";
  std::string_view t = text::trim(input);
  if (t.find(kMarker) == std::string_view::npos) return std::nullopt;
  auto span = parse_page_resource_identifier(t);
  if (!span || span->substr(0, kMarker.size()) != kMarker || span->size() <= kMarker.size() ||
      span->back() != ']') {
    return std::nullopt;
  }
  // Drops the marker, which includes the opening bracket, and the one closing bracket at the end,
  // leaving the fields alone.
  std::string_view inner = span->substr(kMarker.size(), span->size() - kMarker.size() - 1);
  auto fields = parse_placeholder_fields(inner);
  if (!fields) return std::nullopt;
  PagePlaceholder page;
  for (auto [key, value] : *fields) {
    if (key == "contentId") page.content_id = std::string(value);
    else if (key == "spaceKey") page.space_key = std::string(value);
    else if (key == "title") page.content_title = std::string(value);
  }
  // A space key alone names no page, so an id or a title is required.
  if (!page.content_id && !page.content_title) return std::nullopt;
  return page;
}

}  // namespace velmora::pull
