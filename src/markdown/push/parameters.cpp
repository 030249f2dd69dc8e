// Writers of macro parameters and macro elements on push.
#include "markdown/dialect.h"
#include "markdown/escape.h"
#include "markdown/pull/internal.h"
#include "markdown/push/internal.h"
#include "markdown/text_util.h"

#include <fmt/format.h>

namespace velmora::push {
namespace {

// Turns maps of parameter names and values into storage markup, picking for each value between
// escaped text and a user, space or page reference element. The macro writers take their own copy
// of the map, pull out the entries that need special markup, write the rest as plain text and
// append the special elements last. Helpers that may find nothing to write return nullopt, and
// their callers choose between a text fallback, no element and an error. Escaping happens before
// the two element builders, which paste their arguments in unchanged.
std::vector<std::string> split_trimmed_pieces(std::string_view value) {
  std::vector<std::string> pieces;
  std::size_t pos = 0;
  // The bound includes size() so that the text after the last comma is handled as well. For "A, B"
  // (size 4) the passes start at 0 and 2, then pos becomes 5 and the loop ends; a start beyond
  // size() would make substr throw.
  while (pos <= value.size()) {
    std::size_t comma = value.find(',', pos);
    if (comma == std::string_view::npos) comma = value.size();
    std::string_view piece = text::trim(value.substr(pos, comma - pos));
    // Blank pieces are dropped, so "A,,B," gives just "A" and "B", and a value of commas alone
    // gives an empty vector that callers must check for.
    if (!piece.empty()) pieces.emplace_back(piece);
    pos = comma + 1;
  }
  return pieces;
}

// Neither argument is escaped here: inner is finished markup, and a name that comes from user text
// must be escaped by the caller.
std::string macro_element(std::string_view name, std::string_view inner) {
  return fmt::format("<ac:structured-macro ac:name=\"{}\">{}</ac:structured-macro>", name, inner);
}

// Removes the entry as well as returning it, so that a later write_macro_parameters does not write
// it a second time. The present flag tells a missing key from one whose value is empty, and each
// call overwrites it.
std::string take(ParameterMap& parameters, const std::string& key, bool& present) {
  auto it = parameters.find(key);
  present = it != parameters.end();
  if (!present) return {};
  std::string value = std::move(it->second);
  parameters.erase(it);
  return value;
}

}  // namespace

// Pastes both arguments as they are, since content may be text or nested elements. Callers pass
// the name already escaped for an attribute, and the content either escaped or as markup.
std::string parameter_element(std::string_view name, std::string_view content) {
  return fmt::format("<ac:parameter ac:name=\"{}\">{}</ac:parameter>", name, content);
}

std::string write_macro_parameters(const ParameterMap& parameters) {
  std::string out;
  for (const auto& [name, value] : parameters) {
    out += parameter_element(escape_xml_attribute(name), escape_xml(value));
  }
  return out;
}

// Tries the whole value as a user reference, then as a placeholder, then as a comma-separated
// list. A user that parses but cannot be written falls through to the next form. Nullopt means
// that no form fitted or the value was blank.
std::optional<std::string> write_user_parameter(std::string_view name, std::string_view value) {
  std::string_view v = text::trim(value);
  if (v.empty()) return std::nullopt;
  if (auto user = parse_user_reference(v)) {
    if (auto element = write_user_ref(*user)) return parameter_element(name, *element);
  }
  // A value with a comma goes straight to the list below, where its pieces are handled one by one.
  if (v.find(',') == std::string_view::npos) {
    if (auto user = parse_user_placeholder(v)) {
      if (auto element = write_user_ref(*user)) return parameter_element(name, *element);
    }
  }
  std::vector<std::string> pieces = split_trimmed_pieces(v);
  if (pieces.empty()) return std::nullopt;
  // All or nothing: when this yields no elements the whole value is refused, so a list is not
  // written with some of its users missing.
  auto elements = write_user_refs(pieces);
  if (!elements) return std::nullopt;
  std::string joined;
  for (const std::string& e : *elements) joined += e;
  return parameter_element(name, joined);
}

// Falls back to the untrimmed value as escaped text, so a blank or unrecognised value still
// produces an element.
std::string write_macro_parameter(std::string_view name, std::string_view value) {
  if (auto user = write_user_parameter(name, value)) return *user;
  return parameter_element(name, escape_xml(value));
}

std::optional<std::string> write_space_list_parameter(std::string_view name,
                                                      std::string_view value) {
  std::string_view v = text::trim(value);
  if (v.empty()) return std::nullopt;
  std::vector<std::string> pieces = split_trimmed_pieces(v);
  if (pieces.empty()) return std::nullopt;
  for (const std::string& piece : pieces) {
    // One special piece turns the entire list into text, commas included: if B is special, "A, B"
    // is written as the text "A, B" and A gets no reference of its own.
    if (dialect::is_special_space_value(piece)) return parameter_element(name, escape_xml(v));
  }
  return write_space_refs_parameter(name, v);
}

std::optional<std::string> write_space_refs_parameter(std::string_view name, std::string_view value) {
  std::vector<std::string> pieces = split_trimmed_pieces(text::trim(value));
  if (pieces.empty()) return std::nullopt;
  return parameter_element(name, write_space_ref(pieces));
}

std::string write_space_key_parameter(std::string_view value) {
  std::string_view key = text::trim(value);
  if (key.empty()) return {};
  if (dialect::is_special_space_value(key)) return parameter_element("spaceKey", escape_xml(key));
  // The key is passed as a list of one and is not split, so a comma in it stays part of the key.
  return parameter_element("spaceKey", write_space_ref({std::string(key)}));
}

std::string write_plain_macro(std::string_view name, const ParameterMap& parameters) {
  return macro_element(name, write_macro_parameters(parameters));
}

// The body is inserted without escaping and must already be storage markup.
std::string write_rich_text_macro(std::string_view name, const ParameterMap& parameters,
                                  std::string_view body) {
  return macro_element(name, write_macro_parameters(parameters) + "<ac:rich-text-body>" +
                                 std::string(body) + "</ac:rich-text-body>");
}

// The map is taken by value, so renaming the entry does not touch the caller's copy. An entry
// already stored under the target key is replaced.
std::string write_macro_with_default_parameter(std::string_view name, ParameterMap parameters,
                                               const std::string& moved) {
  bool present = false;
  std::string value = take(parameters, moved, present);
  if (present) parameters[""] = std::move(value);
  return write_plain_macro(name, parameters);
}

std::string write_macro_with_user(std::string_view name, ParameterMap parameters,
                                  const std::string& user_key) {
  bool present = false;
  std::string user = take(parameters, user_key, present);
  std::string inner = write_macro_parameters(parameters);
  if (present) inner += write_macro_parameter(user_key, user);
  return macro_element(name, inner);
}

std::string write_macro_with_space_key(std::string_view name, ParameterMap parameters) {
  bool present = false;
  std::string key = take(parameters, "spaceKey", present);
  std::string inner = write_macro_parameters(parameters);
  // A blank key adds no element, because the writer returns an empty string for it.
  if (present) inner += write_space_key_parameter(key);
  return macro_element(name, inner);
}

std::string write_macro_with_spaces(std::string_view name, ParameterMap parameters) {
  bool present = false;
  std::string spaces = take(parameters, "spaces", present);
  std::string inner = write_macro_parameters(parameters);
  if (present) inner += write_space_list_parameter("spaces", spaces).value_or("");
  return macro_element(name, inner);
}

std::string write_space_attachments_macro(ParameterMap parameters) {
  bool present = false;
  std::string space = take(parameters, "space", present);
  std::string inner = write_macro_parameters(parameters);
  if (present) inner += write_space_list_parameter("space", space).value_or("");
  return macro_element("space-attachments", inner);
}

std::string write_network_macro(ParameterMap parameters) {
  bool present = false;
  std::string mode = take(parameters, "mode", present);
  if (present) parameters[""] = std::move(mode);
  // This call reuses present, so what it said about mode has to be acted on before this point;
  // from here on it speaks of username.
  std::string username = take(parameters, "username", present);
  std::string inner = write_macro_parameters(parameters);
  if (present) inner += write_macro_parameter("username", username);
  return macro_element("network", inner);
}

Result<std::string> write_attachment_viewer_macro(std::string_view name, ParameterMap parameters) {
  bool present = false;
  std::string value = take(parameters, "attachment", present);
  // The second key is only consulted when the first is missing. A first key that is there but
  // blank ends in the error below instead.
  if (!present) value = take(parameters, "name", present);
  if (!present) {
    return Error(fmt::format("velmora {} macro requires an `attachment` parameter", name));
  }
  std::string_view trimmed = text::trim(value);
  if (trimmed.empty()) return Error(std::string("attachment parameter cannot be empty"));
  // Cuts off a fragment before the path is read: "docs/a.pdf#p2" becomes "docs/a.pdf". Without a
  // "#", find returns npos and substr keeps everything.
  std::string_view path = trimmed.substr(0, trimmed.find('#'));
  // The last normal component of the path; ".." at the end or no normal
  // component at all keeps the whole value.
  std::string_view file;
  bool ends_in_parent = false;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view component = path.substr(pos, slash - pos);
    // The flag records whether a ".." came after the last normal component. "a/../b.pdf" sets it
    // and then clears it, giving "b.pdf"; "a/.." leaves it set although file still holds "a".
    // Empty and "." components change neither.
    if (component == "..") {
      ends_in_parent = true;
    } else if (!component.empty() && component != ".") {
      file = component;
      ends_in_parent = false;
    }
    pos = slash + 1;
  }
  // The fallback uses trimmed and not path, so a fragment that was cut off above is kept in the
  // name.
  std::string file_name = (ends_in_parent || file.empty()) ? std::string(trimmed) : std::string(file);

  std::string page_parameter;
  std::string page_value = take(parameters, "page", present);
  if (present) {
    std::optional<PagePlaceholder> page = parse_page_placeholder(page_value);
    if (!page) page = pull::parse_page_reference(page_value);
    // A reference that parsed but carries no title is refused here, before any markup is built
    // from it.
    if (!page->content_title) {
      return Error(std::string("velmora include-page references require a page title"));
    }
    VM_TRY(ref, write_page_ref(*page));
    page_parameter = parameter_element("page", "<ac:link>" + ref + "</ac:link>");
  }
  return macro_element(name, write_macro_parameters(parameters) + page_parameter +
                                 parameter_element("name", "<ri:attachment ri:filename=\"" +
                                                               escape_xml_attribute(file_name) + "\" />"));
}

// Chooses the form of each value in a fixed order: a leading type word, then a bare user
// placeholder, then a bare page placeholder, then text. A type word is a promise, so a value that
// does not fit it fails the whole macro, while an untyped value can fall back to text.
Result<std::string> write_generic_macro_parameters(std::string_view name,
                                                   const ParameterMap& parameters,
                                                   const std::optional<std::string>& body) {
  std::string inner;
  for (const auto& entry : parameters) {
    const std::string& key = entry.first;
    const std::string& value = entry.second;
    const std::string raw_name = key == dialect::kDefaultParameterKey ? std::string() : key;
    const std::string escaped_name = escape_xml_attribute(raw_name);  // every form, "!user" and "!space" too
    // Matches only when the word starts the value and a space follows it. With a word of 5
    // characters, the space must be at index 5 and the trimmed rest starts at index 6; it may be
    // empty, which the branches below have to cope with. The view points into the map's value.
    auto typed = [&](std::string_view word) -> std::optional<std::string_view> {
      if (value.size() > word.size() && value.compare(0, word.size(), word) == 0 &&
          value[word.size()] == ' ') {
        return text::trim(std::string_view(value).substr(word.size() + 1));
      }
      return std::nullopt;
    };
    // Reports the key as it stands in the map, not the escaped name, so the message matches the
    // input.
    auto declared = [&](std::string_view word, std::string_view what) {
      return Error(fmt::format("generic velmora macro parameter `{}` declared `{}` without {}", key,
                               word, what));
    };
    if (auto rest = typed(dialect::kTypedSpace)) {
      auto element = write_space_refs_parameter(escaped_name, *rest);
      if (!element) return declared(dialect::kTypedSpace, "a space key");
      inner += *element;
    } else if (auto rest = typed(dialect::kTypedUser)) {
      auto element = write_user_parameter(escaped_name, *rest);
      if (!element) return declared(dialect::kTypedUser, "a valid velmora-user placeholder");
      inner += *element;
    } else if (auto rest = typed(dialect::kTypedPageLink)) {
      auto page = parse_page_placeholder(*rest);
      if (!page) return declared(dialect::kTypedPageLink, "a valid velmora-page placeholder");
      VM_TRY(ref, write_page_ref(*page));
      inner += parameter_element(escaped_name, "<ac:link>" + ref + "</ac:link>");
    } else if (auto rest = typed(dialect::kTypedPage)) {
      auto page = parse_page_placeholder(*rest);
      if (!page) return declared(dialect::kTypedPage, "a valid velmora-page placeholder");
      VM_TRY(ref, write_page_ref(*page));
      inner += parameter_element(escaped_name, ref);
    } else if (auto user = parse_user_placeholder(value)) {
      inner += write_macro_parameter(escaped_name, value);
    } else if (auto page = parse_page_placeholder(value)) {
      VM_TRY(ref, write_page_ref(*page));
      inner += parameter_element(escaped_name, ref);
    } else {
      inner += parameter_element(escaped_name, escape_xml(value));
    }
  }
  // A body that is present but empty still gets its element; only a missing one leaves it out. The
  // contents go in unescaped.
  if (body) inner += "<ac:rich-text-body>" + *body + "</ac:rich-text-body>";
  // Names come from the fence as typed: escaped, so that a quote or an
  // ampersand in them cannot break the element.
  return macro_element(escape_xml_attribute(name), inner);
}

}  // namespace velmora::push
