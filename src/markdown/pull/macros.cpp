// Storage macros to Markdown fences on pull.
#include "markdown/dialect.h"
#include "markdown/pull/internal.h"
#include "markdown/push/internal.h"
#include "markdown/pull/storage_to_markdown.h"
#include "markdown/text_util.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <vector>

namespace velmora::pull {
namespace {

// Server bookkeeping a macro keeps without the fence carrying it.
bool bookkeeping(const storage::Attribute& a) {
  return a.local == "macro-id" || a.local == "schema-version" || a.local == "local-id" ||
         a.local == "version-at-save";
}

void shape_children(NodeRef node, bool skip_bodies, std::string& out, bool with_comments = false);

// A comment or processing instruction, which no fence line has a place for
// but a comment among a macro's parameters.
bool is_markup_note(NodeRef node) {
  return node.kind() == storage::NodeKind::Comment || node.kind() == storage::NodeKind::ProcessingInstruction;
}

// An element as push could give it back: attributes in name order, blank
// text and comments left out (but those among a macro's parameters, which
// split them into runs), words of text joined by one space; the two macro
// spellings alike.
void shape(NodeRef node, std::string& out, bool skip_bodies = false, bool skip_layout = false) {
  if (node.is_text()) {
    std::string storage;
    const std::string_view t = text::collapse_words(node.text(), storage);
    if (!t.empty()) {
      out += '"';
      out += t;
      out += '"';
    }
    return;
  }
  if (!node.is_element()) return;
  std::vector<std::string> attrs;
  attrs.reserve(node.attribute_count());
  for (std::size_t i = 0; i < node.attribute_count(); ++i) {
    const storage::Attribute& a = node.attribute(i);
    if (bookkeeping(a)) continue;
    // The macro marker line carries the macro's own layout.
    if (skip_layout && a.ns == nullptr && a.local == "data-layout") continue;
    std::string& written = attrs.emplace_back();
    written.reserve((a.ns ? a.ns->size() + 1 : 0) + a.local.size() + 1 + a.value.size());
    if (a.ns) {
      written += *a.ns;
      written += ':';
    }
    written += a.local;
    written += '=';
    written += a.value;
  }
  std::sort(attrs.begin(), attrs.end());
  std::string_view local = node.local();
  if (node.is(dialect::kAcNamespace, "macro")) local = "structured-macro";
  out += '<';
  out += node.ns();
  out += ':';
  out += local;
  for (const std::string& a : attrs) {
    out += ' ';
    out += a;
  }
  out += '>';
  // The macro's own children (`skip_layout` is asked for it alone): the
  // comments among its parameters count.
  shape_children(node, skip_bodies, out, skip_layout);
  out += "</>";
}

// Parameters compare in name order, as storage keeps no meaning in theirs.
void shape_children(NodeRef node, bool skip_bodies, std::string& out, bool with_comments) {
  std::vector<std::string> parameters;
  auto flush = [&] {
    std::sort(parameters.begin(), parameters.end());
    for (const std::string& p : parameters) out += p;
    parameters.clear();
  };
  for (NodeRef c = node.first_child(); c; c = c.next_sibling()) {
    if (is_ac(c, "parameter")) {
      std::string one;
      shape(c, one);
      parameters.push_back(std::move(one));
      continue;
    }
    if (with_comments && is_markup_note(c)) {
      flush();
      out += node_source(c, c.document()->source());
      continue;
    }
    if (!c.is_element() && !(c.is_text() && !text::is_blank(c.text()))) continue;
    if (skip_bodies && is_ac(c, "rich-text-body")) continue;
    flush();
    shape(c, out);
  }
  flush();
}

// Whether a comment stands among the macro's children.
bool holds_comment(NodeRef macro) {
  for (NodeRef c = macro.first_child(); c; c = c.next_sibling()) {
    if (is_markup_note(c)) return true;
  }
  return false;
}

// The comments among a macro's parameters, as the fence's comment lines
// carry them, and for each parameter by its storage name the number of
// comments before it.
struct MacroNotes {
  std::vector<std::string_view> comments;
  std::map<std::string, std::size_t, std::less<>> runs;
};

// Nothing when a comment has no comment line: it spans lines, stands after
// a body, or is an instruction; or when a parameter name comes twice.
std::optional<MacroNotes> macro_notes(NodeRef macro) {
  MacroNotes notes;
  if (!holds_comment(macro)) return notes;
  bool after_body = false;
  for (NodeRef c = macro.first_child(); c; c = c.next_sibling()) {
    if (is_markup_note(c)) {
      const std::string_view comment = node_source(c, c.document()->source());
      if (c.kind() != storage::NodeKind::Comment || after_body || !dialect::is_parameter_comment(comment)) {
        return std::nullopt;
      }
      notes.comments.push_back(comment);
    } else if (is_ac(c, "parameter")) {
      const std::string_view* name = c.attr_ns(dialect::kAcNamespace, "name");
      if (name != nullptr && !notes.runs.emplace(std::string(*name), notes.comments.size()).second) return std::nullopt;
    } else if (c.is_element()) {
      after_body = true;
    }
  }
  return notes;
}

// The macro, without its rich-text body when that converts on its own.
std::string macro_shape(NodeRef macro, bool skip_body) {
  std::string out;
  shape(macro, out, skip_body, true);
  return out;
}

// Whether the fence written for the macro's name and parameters (its body
// left out) pushes back to the same macro: a parameter value push writes
// another way (a reference as text, text as a reference, a name under
// another spelling) keeps the macro in storage.

bool only_ri_attributes(NodeRef node, std::initializer_list<std::string_view> names) {
  for (std::size_t i = 0; i < node.attribute_count(); ++i) {
    const storage::Attribute& a = node.attribute(i);
    if (a.ns == nullptr || *a.ns != dialect::kRiNamespace ||
        std::find(names.begin(), names.end(), a.local) == names.end()) {
      return false;
    }
  }
  return true;
}

// The one element child of a node with only white space around it.
NodeRef sole_element(NodeRef node) {
  NodeRef found;
  for (NodeRef c = node.first_child(); c; c = c.next_sibling()) {
    if (c.is_text() && text::is_blank(c.text())) continue;
    if (!c.is_element() || found) return {};
    found = c;
  }
  return found;
}

// "<ac:link><ri:page ri:content-title=... [ri:space-key=...]/></ac:link>",
// the form the page link writers give.
bool plain_page_link(NodeRef parameter) {
  NodeRef link = sole_element(parameter);
  if (!link || !is_ac(link, "link") || link.attribute_count() != 0) return false;
  NodeRef page = sole_element(link);
  return page && is_ri(page, "page") && !page.first_child() &&
         page.attr_ns(dialect::kRiNamespace, "content-title") != nullptr &&
         only_ri_attributes(page, {"content-title", "space-key"});
}

// "<ri:attachment ri:filename=.../>" with a name the attachment writer keeps.
bool plain_attachment(NodeRef parameter) {
  NodeRef attachment = sole_element(parameter);
  if (!attachment || !is_ri(attachment, "attachment") || attachment.first_child() ||
      !only_ri_attributes(attachment, {"filename"})) {
    return false;
  }
  const std::string_view* file = attachment.attr_ns(dialect::kRiNamespace, "filename");
  return file != nullptr && !file->empty() && text::trim(*file) == *file && *file != "." && *file != ".." &&
         file->find_first_of("/#") == std::string::npos;
}

// Whether the macro's parameters come back as they are without a push to
// show it: under the macro's own name, text that no writer reads as a
// reference or a typed value, and the plain link and attachment forms.
bool text_comes_back(NodeRef macro, std::string_view fence) {
  const std::string_view* name = macro.attr_ns(dialect::kAcNamespace, "name");
  if (name == nullptr) return false;
  std::string_view header = fence.substr(0, fence.find('\n'));
  const std::string generic = std::string(dialect::kGenericMacroFence) + " ";
  const dialect::NamedFence* writer = nullptr;
  if (header.starts_with(generic)) {
    if (header.substr(generic.size()) != *name) return false;
  } else {
    std::string_view kind = header.substr(dialect::kMacroFencePrefix.size());
    const dialect::NamedFence* f = dialect::find_named_fence(kind);
    if (f == nullptr || f->storage != *name || !f->text_writer) return false;
    writer = f;
  }
  std::vector<std::string_view> keys;
  bool required_seen = false;
  for (NodeRef c = macro.first_child(); c; c = c.next_sibling()) {
    if (!is_ac(c, "parameter")) continue;
    const std::string_view* key = c.attr_ns(dialect::kAcNamespace, "name");
    if (key == nullptr || std::find(keys.begin(), keys.end(), *key) != keys.end()) return false;
    keys.push_back(*key);
    if (writer != nullptr && *key == writer->page_link) {
      if (!plain_page_link(c)) return false;
      if (writer->attachment == dialect::kNoParameter) required_seen = true;
      continue;
    }
    if (writer != nullptr && *key == writer->attachment) {
      if (!plain_attachment(c)) return false;
      required_seen = true;
      continue;
    }
    if (key->empty() || *key == dialect::kDefaultParameterKey || (writer != nullptr && *key == writer->moved)) {
      return false;
    }
    NodeRef only = c.first_child();
    if (!only || !only.is_text() || only.next_sibling()) return false;
    std::string_view t = text::trim(only.text());
    // A space that shows (U+00A0, U+2028) at an edge: only a push shows
    // whether it comes back.
    if (t.size() != text::trim_markup(only.text()).size()) return false;
    if (t.empty() || t[0] == '!' || t.find('[') != std::string_view::npos ||
        t.find("://") != std::string_view::npos) {
      return false;
    }
  }
  return writer == nullptr || !writer->required || required_seen;
}

bool fence_gives_back(NodeRef macro, std::string_view fence, bool body_apart = false) {
  if (text_comes_back(macro, fence)) return true;
  auto pushed = push::macro_fence_storage(fence);
  if (!pushed.ok()) return false;
  std::string wrapped = "<root xmlns:ac=\"" + std::string(dialect::kAcNamespace) + "\" xmlns:ri=\"" +
                        std::string(dialect::kRiNamespace) + "\">" + *pushed + "</root>";
  std::optional<storage::Document> doc = storage::parse_document(wrapped);
  if (!doc) return false;
  NodeRef back = doc->root().first_child().first_child();
  while (back && !back.is_element()) back = back.next_sibling();
  if (!back || back.next_sibling()) return false;
  return macro_shape(back, body_apart) == macro_shape(macro, body_apart);
}

std::string macro_raw_block(NodeRef macro, Source source) {
  return dialect::raw_storage_block(text::trim(node_source(macro, source)));
}

std::string body_markdown(NodeRef body, Source source) {
  // Moved, not copied, when there is nothing to trim: a fence's body holds
  // every fence nested in it.
  std::string markdown = parsed_body_markdown(body, source);
  const std::string_view trimmed = text::trim(markdown);
  if (trimmed.size() == markdown.size()) return markdown;
  return std::string(trimmed);
}

bool has_line(std::string_view text, std::string_view wanted) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    if (text::trim(text.substr(pos, end - pos)) == wanted) return true;
    pos = end + 1;
  }
  return false;
}

// A body that holds a line the fence reader would take for the fence's end
// cannot come back inside the fence.
bool body_fits_fence(std::string_view markdown) {
  return !has_line(markdown, dialect::kMacroFenceClose);
}

// Whether a macro that push reads before the fence around it stands in the
// element outside any other macro: an admonition, or, with
// `after_macro_fences`, any macro but an expand, code or noformat.
bool holds_macro_read_first(NodeRef element, bool after_macro_fences) {
  std::vector<NodeRef> pending{element};
  while (!pending.empty()) {
    NodeRef node = pending.back();
    pending.pop_back();
    for (NodeRef c = node.first_child(); c; c = c.next_sibling()) {
      if (!c.is_element()) continue;
      if (is_ac(c, "structured-macro") || is_ac(c, "macro")) {
        const std::string_view* name = c.attr_ns(dialect::kAcNamespace, "name");
        if (name == nullptr) continue;
        if (dialect::is_admonition_name(*name)) return true;
        if (after_macro_fences && *name != "expand" && *name != "code" && *name != "noformat") return true;
        continue;
      }
      pending.push_back(c);
    }
  }
  return false;
}

// A body inside a fence that push reads after the admonition fences (an
// excerpt, a generic macro) or after all other macro fences (an expand) may
// hold those fences: push takes them out first, so only the closing lines
// left without them count.
bool body_fits_outer_fence(NodeRef body, std::string_view markdown, bool after_macro_fences) {
  if (body_fits_fence(markdown)) return true;
  return holds_macro_read_first(body, after_macro_fences) &&
         push::fits_fence_read_later(markdown, after_macro_fences);
}

// The colon run of a fence around the body: ":::" where that holds it,
// else a longer one, which holds any body.
std::size_t fence_run(bool fits, std::string_view markdown) {
  return fits ? dialect::kMacroFenceClose.size() : dialect::longer_macro_fence_run(markdown);
}

// The fence of that run: its opening (from its ":::" form), the lines
// after it, the body's lines (none when it is empty), then its closing line.
// Written into one string: the body holds every fence nested in it.
std::string fence_of_run(std::string_view opening, std::size_t run, std::string_view rest,
                         std::string_view body = {}) {
  std::string out = dialect::macro_fence_opening(opening, run);
  out.reserve(out.size() + rest.size() + body.size() + 1 + run);
  out += rest;
  if (!body.empty()) {
    out += body;
    out += '\n';
  }
  out.append(run, ':');
  return out;
}

// Parameter lines come back only when each stays one "key: value" line whose
// key the reader finds again.
bool parameters_fit_lines(const ParameterMap& params) {
  for (const auto& [key, value] : params) {
    if (key.empty() || key.find(':') != std::string::npos || text::trim(key) != key) return false;
    // A line that starts like a comment line could be read as one.
    if (key.starts_with("<!--")) return false;
    if (text::has_line_break(key)) return false;
    if (text::has_line_break(value)) return false;
  }
  return true;
}

// The lines of the parameters, and with `notes` its comment lines between
// them: each parameter after as many comments as stood before the storage
// parameter of its name (the unnamed one for the default key; a parameter
// of no such name before them all).
std::string parameter_lines(const ParameterMap& params, const MacroNotes* notes = nullptr) {
  if (notes == nullptr || notes->comments.empty()) {
    std::string out;
    for (const auto& [key, value] : params) {
      out += key;
      out += ": ";
      out += value;
      out += '\n';
    }
    return out;
  }
  std::vector<std::string> runs(notes->comments.size() + 1);
  for (const auto& [key, value] : params) {
    const auto it = notes->runs.find(key == dialect::kDefaultParameterKey ? std::string_view() : std::string_view(key));
    std::string& run = runs[it == notes->runs.end() ? 0 : it->second];
    run += key;
    run += ": ";
    run += value;
    run += '\n';
  }
  std::string out = std::move(runs[0]);
  for (std::size_t i = 0; i < notes->comments.size(); ++i) {
    out += notes->comments[i];
    out += '\n';
    out += runs[i + 1];
  }
  return out;
}

MaybeText typed_fence(NodeRef macro, Source source, std::string_view header);

// A parameter without a name has no parameter line: the fences drop it.
bool has_unnamed_parameter(NodeRef macro) {
  for (NodeRef c = macro.first_child(); c; c = c.next_sibling()) {
    if (is_ac(c, "parameter") && c.attr_ns(dialect::kAcNamespace, "name") == nullptr) return true;
  }
  return false;
}

// The generic fence under the macro's name when it gives the macro back,
// else the macro's storage.
std::string generic_fence_or_raw(NodeRef macro, Source source, std::string_view name) {
  if (MaybeText fence = typed_fence(macro, source, std::string(dialect::kGenericMacroFence) + " " + std::string(name))) {
    return std::move(*fence);
  }
  return macro_raw_block(macro, source);
}

MaybeText admonition(NodeRef macro, Source source, std::string_view name) {
  NodeRef body = find_child_element(macro, dialect::kAcNamespace, "rich-text-body");
  if (!body) return std::nullopt;
  // The admonition fence has no parameter lines: a macro with parameters
  // (a title, say) or comments takes the generic fence, which keeps them, or
  // stays storage.
  if (!read_macro_parameters(macro).empty() || has_unnamed_parameter(macro) || holds_comment(macro)) {
    return generic_fence_or_raw(macro, source, name);
  }
  std::string markdown = body_markdown(body, source);
  const std::size_t run = fence_run(body_fits_fence(markdown), markdown);
  return fence_of_run(std::string(dialect::kMacroFencePrefix) + std::string(name), run, "\n", markdown);
}

MaybeText plain_text_macro(NodeRef macro, Source source, bool code) {
  NodeRef body_el = find_child_element(macro, dialect::kAcNamespace, "plain-text-body");
  if (!body_el) return std::nullopt;
  // The fence holds text alone: an element or comment in the body keeps the
  // macro in storage form.
  if (!holds_only_text(body_el)) return macro_raw_block(macro, source);
  // The text comes back byte for byte, its last line breaks too: the fence
  // reader takes every line up to the closing fence.
  std::string body(element_text(body_el));
  ParameterMap params = read_macro_parameters(macro);
  const std::optional<MacroNotes> notes = macro_notes(macro);
  if (!notes) return macro_raw_block(macro, source);
  std::string language;
  if (code) {
    auto it = params.find("language");
    if (it != params.end()) {
      language = it->second;
      params.erase(it);
      // No language on the fence line means no parameter at all; the fence
      // line stands before every comment line.
      if (language.empty() || (!notes->comments.empty() && notes->runs.find("language")->second != 0)) {
        return macro_raw_block(macro, source);
      }
    }
  }
  // Markup the fence reader would misread keeps the macro in storage form:
  // a language it cannot read back, parameter lines that do not stay lines,
  // or, without parameters, code that holds the parameter separator (a last
  // line "---" included: after parameters it stands for an empty text).
  if (language.find_first_of("~\r\n") != std::string::npos || !parameters_fit_lines(params) ||
      !text_parameters(macro) ||
      (params.empty() && notes->comments.empty() && (body + "\n").find("\n---\n") != std::string::npos)) {
    return macro_raw_block(macro, source);
  }
  // Nothing after the fence line is read as part of an element otherwise:
  // a body holding a line of tildes gets a longer fence.
  std::string fence = dialect::fence_for(body, '~', 3, true);
  std::string out = fence;
  out += code ? dialect::kCodeFenceTag : dialect::kNoformatFenceTag;
  if (!language.empty()) out += " " + language;
  out += '\n';
  out += parameter_lines(params, &*notes);
  if (!params.empty() || !notes->comments.empty()) out += "---\n";
  if (!body.empty()) out += body + "\n";
  out += fence;
  return out;
}

MaybeText rich_body_fence(NodeRef macro, Source source, std::string_view fence) {
  NodeRef body = find_child_element(macro, dialect::kAcNamespace, "rich-text-body");
  if (!body) return std::nullopt;
  if (has_unnamed_parameter(macro)) return macro_raw_block(macro, source);
  ParameterMap params = read_macro_parameters(macro);
  const std::optional<MacroNotes> notes = macro_notes(macro);
  if (!notes) return macro_raw_block(macro, source);
  const bool lines = !params.empty() || !notes->comments.empty();
  std::string markdown = body_markdown(body, source);
  if (!parameters_fit_lines(params)) return macro_raw_block(macro, source);
  // Without parameters, a body holding a line "---" (a break, a nested
  // fence's separator) would be read as parameters up to it: the generic
  // fence has the separator before it.
  if (!lines && ("\n" + markdown + "\n").find("\n---\n") != std::string::npos) {
    const std::string_view* name = macro.attr_ns(dialect::kAcNamespace, "name");
    return generic_fence_or_raw(macro, source, name != nullptr ? *name : fence);
  }
  const std::string opening = std::string(dialect::kMacroFencePrefix) + std::string(fence);
  std::string rest = "\n" + parameter_lines(params, &*notes);
  if (lines) rest += "---\n";
  if (!fence_gives_back(macro, opening + rest + std::string(dialect::kMacroFenceClose), true)) {
    return macro_raw_block(macro, source);
  }
  return fence_of_run(opening, fence_run(body_fits_outer_fence(body, markdown, false), markdown), rest, markdown);
}

// Typed (search, navmap) and generic fences. Nothing when the macro cannot be
// expressed; the caller decides between no result and a raw block.
MaybeText typed_fence(NodeRef macro, Source source, std::string_view header) {
  for (NodeRef c = macro.first_child(); c; c = c.next_sibling()) {
    if (c.is_element() && !is_ac(c, "parameter") && !is_ac(c, "rich-text-body")) return std::nullopt;
  }
  std::optional<ParameterMap> params = typed_macro_parameters(macro);
  const std::optional<MacroNotes> notes = macro_notes(macro);
  if (!params || !notes || !parameters_fit_lines(*params)) return std::nullopt;
  std::string rest = "\n" + parameter_lines(*params, &*notes);
  if (!fence_gives_back(macro, std::string(header) + rest + std::string(dialect::kMacroFenceClose), true)) {
    return std::nullopt;
  }
  std::size_t run = dialect::kMacroFenceClose.size();
  std::string markdown;
  if (NodeRef body = find_child_element(macro, dialect::kAcNamespace, "rich-text-body")) {
    markdown = body_markdown(body, source);
    run = fence_run(body_fits_outer_fence(body, markdown, false), markdown);
    rest += "---\n";
  }
  return fence_of_run(header, run, rest, markdown);
}

// A space reference whose key reads as a keyword value ("@self") comes back
// as text: such a macro keeps its storage.
bool references_special_space(NodeRef macro) {
  for (NodeRef p = macro.first_child(); p; p = p.next_sibling()) {
    if (!is_ac(p, "parameter")) continue;
    for (const std::string& key : space_reference_keys(p)) {
      if (dialect::is_special_space_value(text::trim(key))) return true;
    }
  }
  return false;
}

// Whether the parameter lines hold the whole macro: nothing but named
// parameters, each name once, and every space reference with its key.
bool parameters_hold_macro(NodeRef macro) {
  std::vector<std::string_view> names;
  for (NodeRef c = macro.first_child(); c; c = c.next_sibling()) {
    if (!c.is_element()) continue;
    if (!is_ac(c, "parameter")) return false;
    const std::string_view* name = c.attr_ns(dialect::kAcNamespace, "name");
    if (name == nullptr || std::find(names.begin(), names.end(), *name) != names.end()) return false;
    names.push_back(*name);
    for (NodeRef g = c.first_child(); g; g = g.next_sibling()) {
      if (is_ri(g, "space") && g.attr_ns(dialect::kRiNamespace, "space-key") == nullptr &&
          g.attr("space-key") == nullptr) {
        return false;
      }
    }
  }
  return true;
}

MaybeText parameter_fence(NodeRef macro, Source source, std::string_view fence,
                          const ParameterMap& params) {
  const std::optional<MacroNotes> notes = macro_notes(macro);
  if (!notes || !parameters_fit_lines(params) || references_special_space(macro)) return macro_raw_block(macro, source);
  std::string out = std::string(dialect::kMacroFencePrefix) + std::string(fence) + "\n" +
                    parameter_lines(params, &*notes) + std::string(dialect::kMacroFenceClose);
  if (fence_gives_back(macro, out)) return out;
  // The named fence writes some references otherwise (a space, a page
  // link); the generic fence may give them back as they were.
  const std::string_view* name = macro.attr_ns(dialect::kAcNamespace, "name");
  if (name == nullptr || text::has_line_break(*name) || text::trim(*name) != *name) return macro_raw_block(macro, source);
  return generic_fence_or_raw(macro, source, *name);
}

// The value of the first parameter named `name` replaces the map's entry.
void first_parameter_wins(NodeRef macro, ParameterMap& params, std::string_view name) {
  if (NodeRef p = find_parameter(macro, name)) params[std::string(name)] = macro_parameter_value(p);
}

std::optional<PagePlaceholder> page_from_reference_value(std::string_view value) {
  std::string_view t = text::trim(value);
  if (t.empty() || t[0] == '@') return std::nullopt;
  return parse_page_reference(t);
}

// Step 2 of the include rule: "default-parameter", else the macro's own ri:page.
std::optional<PagePlaceholder> included_page(NodeRef macro, ParameterMap& params) {
  auto it = params.find("default-parameter");
  if (it != params.end()) {
    PagePlaceholder page = parse_page_reference(it->second);
    params.erase(it);
    return page;
  }
  if (NodeRef page = find_child_element(macro, dialect::kRiNamespace, "page")) {
    return page_placeholder_from_element(page);
  }
  return std::nullopt;
}

MaybeText include_page(NodeRef macro, Source source, bool excerpt) {
  ParameterMap params = read_macro_parameters(macro);
  std::optional<PagePlaceholder> page;
  // The excerpt fence writes its page as "default-parameter"; the editors
  // write it as a link in the unnamed parameter, which the generic fence
  // carries as a typed page link.
  if (excerpt) {
    if (NodeRef linked = find_parameter(macro, "");
        linked && find_child_element(linked, dialect::kAcNamespace, "link")) {
      if (MaybeText fence = typed_fence(macro, source, std::string(dialect::kGenericMacroFence) + " excerpt-include")) {
        return fence;
      }
    }
  }
  NodeRef unnamed = excerpt ? NodeRef() : find_parameter(macro, "");
  if (unnamed) {
    params.erase("");
    if (NodeRef linked = find_child_element(unnamed, dialect::kAcNamespace, "link")) {
      if (NodeRef p = find_child_element(linked, dialect::kRiNamespace, "page")) {
        page = page_placeholder_from_element(p);
      }
    }
  } else {
    page = included_page(macro, params);
  }
  if (page) params["page"] = page_placeholder_url(*page);
  return parameter_fence(macro, source, excerpt ? "excerpt-include" : "include-page", params);
}

MaybeText page_tree(NodeRef macro, Source source) {
  ParameterMap params = read_macro_parameters(macro);
  std::optional<PagePlaceholder> page;
  NodeRef root = find_parameter(macro, "root");
  NodeRef linked;
  if (root) {
    if (NodeRef link = find_child_element(root, dialect::kAcNamespace, "link")) {
      linked = find_child_element(link, dialect::kRiNamespace, "page");
    }
  }
  if (linked) {
    page = page_placeholder_from_element(linked);
  } else if (auto it = params.find("root"); it != params.end()) {
    // Push's page tree fence writes a page reference as a link: a root
    // written as text that reads as one takes the generic fence, which
    // keeps text as text, when that gives it back.
    if (page_from_reference_value(it->second) || parse_page_placeholder(it->second)) {
      return generic_fence_or_raw(macro, source, "pagetree");
    }
  }
  if (page) params["root"] = page_placeholder_url(*page);
  return parameter_fence(macro, source, "page-tree", params);
}

MaybeText page_tree_search(NodeRef macro, Source source) {
  ParameterMap params = read_macro_parameters(macro);
  if (NodeRef key_param = find_parameter(macro, "spaceKey")) {
    if (NodeRef space = find_child_element(key_param, dialect::kRiNamespace, "space")) {
      const std::string_view* key = space.attr_ns(dialect::kRiNamespace, "space-key");
      if (key == nullptr) key = space.attr("space-key");
      if (key == nullptr) return std::nullopt;
      params["spaceKey"] = *key;
    }
  }
  if (auto it = params.find("root"); it != params.end()) {
    if (auto page = page_from_reference_value(it->second)) it->second = page_placeholder_url(*page);
  }
  return parameter_fence(macro, source, "page-tree-search", params);
}

MaybeText view_file(NodeRef macro, Source source, std::string_view fence) {
  ParameterMap params = read_macro_parameters(macro);
  if (auto it = params.find("page"); it != params.end()) {
    std::string_view t = text::trim(it->second);
    if (!t.empty() && t[0] != '@') {
      std::optional<PagePlaceholder> page = parse_page_placeholder(t);
      if (!page) page = parse_page_reference(t);
      it->second = page_placeholder_url(*page);
    }
  }
  if (auto it = params.find("name"); it != params.end()) {
    std::string value = it->second;
    params.erase(it);
    params["attachment"] = value;
  }
  // Push refuses a viewer without its file.
  if (auto it = params.find("attachment"); it != params.end() && text::trim(it->second).empty()) {
    return macro_raw_block(macro, source);
  }
  return parameter_fence(macro, source, fence, params);
}

MaybeText default_parameter(NodeRef macro, Source source, std::string_view fence,
                            std::string_view key) {
  ParameterMap params = read_macro_parameters(macro);
  if (auto it = params.find(""); it != params.end()) {
    std::string value = it->second;
    params.erase(it);
    params[std::string(key)] = value;
  }
  return parameter_fence(macro, source, fence, params);
}


}  // namespace

bool text_parameters(NodeRef macro) {
  for (NodeRef c = macro.first_child(); c; c = c.next_sibling()) {
    if (!is_ac(c, "parameter")) continue;
    for (NodeRef g = c.first_child(); g; g = g.next_sibling()) {
      if (g.is_element()) return false;
    }
    if (parse_user_reference(text::trim(element_text(c)))) return false;
  }
  return true;
}

bool macro_fits_fence(NodeRef macro, bool with_layout, bool with_comments) {
  for (std::size_t i = 0; i < macro.attribute_count(); ++i) {
    const storage::Attribute& a = macro.attribute(i);
    if (with_layout && a.ns == nullptr && a.local == "data-layout" && dialect::is_marker_word(a.value)) continue;
    if (!bookkeeping(a) && !(a.local == "name" && a.ns != nullptr && *a.ns == dialect::kAcNamespace)) {
      return false;
    }
  }
  int bodies = 0;
  for (NodeRef c = macro.first_child(); c; c = c.next_sibling()) {
    if (c.is_text()) {
      if (!text::is_blank(c.text())) return false;
    } else if (is_ac(c, "rich-text-body") || is_ac(c, "plain-text-body")) {
      if (++bodies > 1 || c.attribute_count() != 0) return false;
    } else if (is_ac(c, "parameter")) {
      if (c.attribute_count() > 1 ||
          (c.attribute_count() == 1 && c.attr_ns(dialect::kAcNamespace, "name") == nullptr)) {
        return false;
      }
      for (NodeRef g = c.first_child(); g; g = g.next_sibling()) {
        if (is_markup_note(g)) return false;
      }
    } else if (c.is_element() || (is_markup_note(c) && !(with_comments && c.kind() == storage::NodeKind::Comment))) {
      return false;
    }
  }
  return true;
}

MaybeText convert_expand_macro(NodeRef macro, Source source) {
  // The expand fence has no parameter lines for a comment.
  if (has_unnamed_parameter(macro) || !text_parameters(macro) || holds_comment(macro)) {
    return macro_raw_block(macro, source);
  }
  ParameterMap params = read_macro_parameters(macro);
  for (const auto& [key, value] : params) {
    if (key != "title") return macro_raw_block(macro, source);
  }
  NodeRef body = find_child_element(macro, dialect::kAcNamespace, "rich-text-body");
  if (!body) return std::nullopt;
  std::string title;
  if (auto it = params.find("title"); it != params.end()) {
    title = it->second;
    // No title on the fence line means no parameter at all.
    if (title.empty()) return macro_raw_block(macro, source);
  }
  if (text::has_line_break(title)) return macro_raw_block(macro, source);
  std::string opening(dialect::kExpandFence);
  if (!title.empty()) opening += " " + title;
  // A title ending in a run of colons would read as the fence's close.
  if (dialect::is_collapsed_fence(opening)) return macro_raw_block(macro, source);
  // An expand in an expand (or any fence whose end would end this one)
  // takes a longer fence than the one inside it.
  const std::string markdown = body_markdown(body, source);
  const std::size_t run = fence_run(body_fits_outer_fence(body, markdown, true), markdown);
  return fence_of_run(opening, run, "\n", markdown);
}

namespace {

// Whether push writes the macro of a fence pull wrote as "ac:macro".
bool fence_gives_legacy_element(std::string_view fence) {
  const std::size_t header_end = std::min(fence.find('\n'), fence.size());
  const std::optional<dialect::MacroFenceHeader> header = dialect::parse_macro_fence_header(fence.substr(0, header_end));
  if (!header) return false;
  const std::string_view name = header->header.substr(dialect::kMacroFencePrefix.size());
  if (dialect::find_named_fence(name) == nullptr) return false;
  const std::string_view rest = header_end < fence.size() ? fence.substr(header_end + 1) : std::string_view();
  const bool has_parameters = !rest.starts_with(std::string(header->run, ':')) && !rest.starts_with(dialect::kMacroBodySeparator);
  return dialect::fence_writes_legacy_macro(name, has_parameters);
}

// A macro fence, or a code or noformat fence; not a raw block or a lozenge.
bool is_fence(std::string_view markdown) {
  if (dialect::parse_macro_fence_header(markdown.substr(0, markdown.find('\n')))) return true;
  const std::string_view tag = markdown.substr(dialect::leading_run(markdown, '~'));
  return markdown.starts_with("~~~") &&
         (tag.starts_with(dialect::kCodeFenceTag) || tag.starts_with(dialect::kNoformatFenceTag));
}

MaybeText convert_macro_fence(NodeRef macro, Source source);

}  // namespace

MaybeText convert_structured_macro(NodeRef macro, Source source) {
  const bool legacy = is_ac(macro, "macro");
  const std::string_view* name = macro.attr_ns(dialect::kAcNamespace, "name");
  // A status lozenge is written back as a structured macro.
  if (legacy && name != nullptr && *name == "status") return macro_raw_block(macro, source);
  MaybeText out = convert_macro_fence(macro, source);
  if (!out || !is_fence(*out)) return out;
  // The macro comes back in the element it was stored in, with its layout.
  dialect::MacroMarker marker;
  if (fence_gives_legacy_element(*out) != legacy) marker.legacy = legacy;
  if (const std::string_view* layout = macro.attr("data-layout")) marker.layout = *layout;
  const std::string line = dialect::macro_marker(marker);
  return line.empty() ? std::move(out) : line + "\n" + *out;
}

MaybeText convert_block_fence(NodeRef macro, Source source) {
  MaybeText out = convert_structured_macro(macro, source);
  if (!out) return out;
  std::string_view fence = *out;
  if (dialect::parse_macro_marker(fence.substr(0, fence.find('\n')))) {
    fence.remove_prefix(std::min(fence.find('\n'), fence.size()));
    if (!fence.empty()) fence.remove_prefix(1);
  }
  if (!is_fence(fence)) return std::nullopt;
  return out;
}

namespace {

// A macro named `name` in the named fence that reads that name, as the
// fence's reader reads it; nothing where it takes the generic fence instead.
std::optional<MaybeText> read_named_fence(NodeRef macro, Source source, std::string_view name,
                                          const dialect::NamedFence& f) {
  using dialect::FenceReader;
  switch (f.reader) {
    case FenceReader::Plain:
      // References among the parameters (a space, a page link) take the
      // generic fence, which writes them back as they were, when it does.
      if (!parameters_hold_macro(macro)) return generic_fence_or_raw(macro, source, name);
      return parameter_fence(macro, source, f.fence, read_macro_parameters(macro));
    case FenceReader::Bare:
      // The fixed fences carry nothing: only a bare macro under the name
      // push writes back takes one; the others take the generic fence,
      // which keeps their name, parameters and body.
      for (NodeRef c = macro.first_child(); c; c = c.next_sibling()) {
        if (c.is_element() || is_markup_note(c)) return std::nullopt;
      }
      return std::string(dialect::kMacroFencePrefix) + std::string(f.fence) + "\n:::";
    case FenceReader::FirstWins: {
      if (!parameters_hold_macro(macro)) return macro_raw_block(macro, source);
      ParameterMap params = read_macro_parameters(macro);
      first_parameter_wins(macro, params, f.read_key);
      return parameter_fence(macro, source, f.fence, params);
    }
    case FenceReader::DefaultParameter:
      return default_parameter(macro, source, f.fence, f.read_key);
    case FenceReader::AttachmentViewer:
      return view_file(macro, source, f.fence);
    case FenceReader::IncludePage:
      return include_page(macro, source, false);
    case FenceReader::ExcerptInclude:
      return include_page(macro, source, true);
    case FenceReader::PageTree:
      return page_tree(macro, source);
    case FenceReader::PageTreeSearch:
      return page_tree_search(macro, source);
    case FenceReader::RichBody:
      return rich_body_fence(macro, source, f.fence);
    case FenceReader::GenericBody:
      return typed_fence(macro, source, std::string(dialect::kMacroFencePrefix) + std::string(f.fence));
  }
  return std::nullopt;
}

MaybeText convert_macro_fence(NodeRef macro, Source source) {
  const std::string_view* name_attr = macro.attr_ns(dialect::kAcNamespace, "name");
  if (name_attr == nullptr) return std::nullopt;
  const std::string_view name = *name_attr;
  if (names_another_pages_attachment(macro)) return std::nullopt;
  if (!macro_fits_fence(macro, true, true)) return macro_raw_block(macro, source);
  // A comment among the parameters stands on a line of the fence's
  // parameters; a lozenge has none.
  if (holds_comment(macro) && (!macro_notes(macro) || name == "status")) return macro_raw_block(macro, source);

  if (dialect::is_admonition_name(name)) return admonition(macro, source, name);
  if (name == "expand") return convert_expand_macro(macro, source);
  if (name == "code") return plain_text_macro(macro, source, true);
  if (name == "noformat") return plain_text_macro(macro, source, false);
  if (name == "status") return convert_status_macro(macro);
  if (const dialect::NamedFence* f = dialect::find_fence_reading(name)) {
    if (std::optional<MaybeText> fence = read_named_fence(macro, source, name, *f)) return *fence;
  }
  // Any other macro: the generic fence, or its storage unchanged. The name
  // must stay on the header line.
  if (!text::has_line_break(name) && !text::trim(name).empty() &&
      text::trim(name) == name) {
    if (MaybeText fence = typed_fence(macro, source, std::string(dialect::kGenericMacroFence) + " " + std::string(name))) {
      return fence;
    }
  }
  return macro_raw_block(macro, source);
}

}  // namespace

}  // namespace velmora::pull
