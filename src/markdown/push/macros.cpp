// Macro fences (":::velmora-{kind}" and ":::velmora-macro {name}") to storage
// macros on push.
#include "markdown/dialect.h"
#include "markdown/escape.h"
#include "markdown/pull/internal.h"
#include "markdown/push/internal.h"
#include "markdown/text_util.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace velmora::push {
namespace {

std::string strip_trailing_newlines(std::string_view body) {
  while (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  return std::string(body);
}

Error plain(std::string message) { return Error(std::move(message)); }

std::string short_macro(std::string_view name) {
  return fmt::format("<ac:macro ac:name=\"{}\" />", name);
}

std::optional<std::string> take(ParameterMap& parameters, const std::string& key) {
  auto it = parameters.find(key);
  if (it == parameters.end()) return std::nullopt;
  std::string value = std::move(it->second);
  parameters.erase(it);
  return value;
}

// blog-posts and recently-updated: other parameters, spaces, then an author
// that is dropped when it names no user.
std::string write_spaces_and_author(std::string_view name, ParameterMap parameters) {
  auto spaces = take(parameters, "spaces");
  auto author = take(parameters, "author");
  std::string inner = write_macro_parameters(parameters);
  if (spaces) inner += write_space_list_parameter("spaces", *spaces).value_or("");
  if (author) inner += write_user_parameter("author", *author).value_or("");
  return fmt::format("<ac:structured-macro ac:name=\"{}\">{}</ac:structured-macro>", name, inner);
}

Result<std::string> write_children(ParameterMap parameters) {
  std::string page_parameter;
  if (auto value = take(parameters, "page")) {
    std::string_view v = text::trim(*value);
    if (!v.empty()) {
      std::optional<PagePlaceholder> page = parse_page_placeholder(v);
      if (!page) page = pull::parse_page_reference(v);
      VM_TRY(ref, write_page_ref(*page));
      page_parameter = parameter_element("page", "<ac:link>" + ref + "</ac:link>");
    }
  }
  return "<ac:structured-macro ac:name=\"children\">" + write_macro_parameters(parameters) +
         page_parameter + "</ac:structured-macro>";
}

Result<std::string> write_page_tree(ParameterMap parameters) {
  std::string root_parameter;
  if (auto it = parameters.find("root"); it != parameters.end()) {
    if (auto page = parse_page_placeholder(it->second)) {
      if (!page->content_title) {
        return plain("velmora include-page references require a page title");
      }
      VM_TRY(ref, write_page_ref(*page));
      root_parameter = parameter_element("root", "<ac:link>" + ref + "</ac:link>");
      parameters.erase(it);
    }
  }
  return "<ac:structured-macro ac:name=\"pagetree\">" + write_macro_parameters(parameters) +
         root_parameter + "</ac:structured-macro>";
}

Result<std::string> write_include_page(ParameterMap parameters) {
  auto value = take(parameters, "page");
  if (!value) return plain("velmora include-page macro requires a `page` parameter");
  auto page = parse_page_placeholder(*value);
  if (!page) {
    return plain(
        "velmora include-page `page` must be a velmora-page placeholder; local paths are "
        "resolved during sync apply");
  }
  if (!page->content_title) return plain("velmora include-page references require a page title");
  VM_TRY(ref, write_page_ref(*page));
  return "<ac:structured-macro ac:name=\"include\">" + write_macro_parameters(parameters) +
         parameter_element("", "<ac:link>" + ref + "</ac:link>") + "</ac:structured-macro>";
}

Result<std::string> write_excerpt_include(ParameterMap parameters) {
  auto value = take(parameters, "page");
  if (!value) return plain("velmora excerpt-include macro requires a `page` parameter");
  auto page = parse_page_placeholder(*value);
  if (!page) {
    return plain(
        "velmora excerpt-include `page` must be a velmora-page placeholder; local paths are "
        "resolved during sync apply");
  }
  VM_TRY(reference, page_reference_text(*page));
  parameters["default-parameter"] = reference;
  return write_plain_macro("excerpt-include", parameters);
}

std::string write_page_tree_search(ParameterMap parameters) {
  if (auto it = parameters.find("root"); it != parameters.end()) {
    if (auto page = parse_page_placeholder(it->second)) {
      auto reference = page_reference_text(*page);
      if (reference.ok()) it->second = *reference;
    }
  }
  return write_plain_macro("pagetreesearch", parameters);
}

// The storage XML of a fence of one of the fixed kinds, without the
// comments among its parameters, which go to `notes`.
Result<std::string> convert_fixed_fence(const dialect::NamedFence& fence, std::string_view body,
                                        const Context& ctx, ParameterNotes& notes) {
  const std::string label = fmt::format("velmora {} macro", fence.fence);
  const std::string_view kind = fence.fence;
  const std::string_view storage = fence.storage;
  switch (fence.body) {
    case dialect::FenceBody::RichText: {
      VM_TRY(split, split_macro_body(label, body, ctx));
      notes = std::move(split.notes);
      const std::string rich = split.storage.value_or("");
      if (dialect::fence_writes_legacy_macro(kind, !split.parameters.empty() || !notes.comments.empty())) {
        return fmt::format("<ac:macro ac:name=\"{}\">{}<ac:rich-text-body>{}</ac:rich-text-body></ac:macro>",
                           storage, write_macro_parameters(split.parameters), rich);
      }
      return write_rich_text_macro(storage, split.parameters, rich);
    }
    case dialect::FenceBody::Generic: {
      VM_TRY(split, split_generic_macro_body(label, body, ctx));
      notes = std::move(split.notes);
      return write_generic_macro_parameters(storage, split.parameters, split.storage);
    }
    case dialect::FenceBody::Parameters:
      break;
  }
  VM_TRY(parameters, parse_macro_parameters(body, label, &notes));
  if (kind == "anchor") return write_macro_with_default_parameter(storage, parameters, "name");
  if (kind == "spaces-list") return write_macro_with_default_parameter(storage, parameters, "scope");
  if (kind == "blog-posts" || kind == "recently-updated") {
    return write_spaces_and_author(storage, parameters);
  }
  if (dialect::fence_writes_legacy_macro(kind, !parameters.empty() || !notes.comments.empty())) {
    if (kind == "content-properties-report") {
      return fmt::format("<ac:macro ac:name=\"{}\">{}</ac:macro>", storage, write_macro_parameters(parameters));
    }
    return short_macro(storage);
  }
  if (kind == "change-history" || kind == "favorite-pages" || kind == "page-index") {
    return write_plain_macro(storage, parameters);
  }
  if (kind == "children") return write_children(parameters);
  if (kind == "content-by-user") {
    auto user = take(parameters, "user");
    std::string inner = write_macro_parameters(parameters);
    if (user) inner += write_macro_parameter("", *user);
    return fmt::format("<ac:structured-macro ac:name=\"{}\">{}</ac:structured-macro>", storage, inner);
  }
  if (kind == "content-report-table" || kind == "contributors" || kind == "contributors-summary" ||
      kind == "recently-updated-dashboard") {
    return write_macro_with_spaces(storage, parameters);
  }
  if (kind == "excerpt-include") return write_excerpt_include(parameters);
  if (kind == "include-page") return write_include_page(parameters);
  if (kind == "labels-list" || kind == "livesearch" || kind == "popular-labels") {
    return write_macro_with_space_key(storage, parameters);
  }
  if (kind == "network") return write_network_macro(parameters);
  if (kind == "page-tree") return write_page_tree(parameters);
  if (kind == "page-tree-search") return write_page_tree_search(parameters);
  if (kind == "profile") return write_macro_with_user(storage, parameters, "user");
  if (kind == "status-list") return write_macro_with_user(storage, parameters, "username");
  if (kind == "space-attachments") return write_space_attachments_macro(parameters);
  if (kind == "view-doc" || kind == "view-file" || kind == "view-ppt" || kind == "view-xls") {
    return write_attachment_viewer_macro(storage, parameters);
  }
  // attachments, content-by-label, gallery, recently-used-labels,
  // related-labels, space-details, task-report, toc
  return write_plain_macro(storage, parameters);
}

struct Header {
  const dialect::NamedFence* fixed = nullptr;
  std::string generic_name;  // set for ":::velmora-macro {name}"
  std::size_t run = 3;       // colons of the opening and closing lines
};

std::optional<Header> read_named_header(std::string_view t);

std::optional<Header> read_header(std::string_view line) {
  const std::optional<dialect::MacroFenceHeader> fence = dialect::parse_macro_fence_header(text::trim(line));
  if (!fence || fence->header.size() <= dialect::kMacroFencePrefix.size()) return std::nullopt;
  std::optional<Header> h = read_named_header(fence->header);
  if (h) h->run = fence->run;
  return h;
}

std::optional<Header> read_named_header(std::string_view t) {
  const std::string generic_prefix = std::string(dialect::kGenericMacroFence) + " ";
  if (t.substr(0, generic_prefix.size()) == generic_prefix) {
    std::string_view name = text::trim(t.substr(generic_prefix.size()));
    if (name.empty()) return std::nullopt;
    Header h;
    h.generic_name = std::string(name);
    return h;
  }
  if (const dialect::NamedFence* f = dialect::find_named_fence(t.substr(dialect::kMacroFencePrefix.size()))) {
    Header h;
    h.fixed = f;
    return h;
  }
  return std::nullopt;
}

}  // namespace

Result<ParameterMap> parse_macro_parameters(std::string_view text, std::string_view label,
                                            ParameterNotes* notes) {
  ParameterMap parameters;
  for (std::string_view raw : split_lines(text)) {
    // Spaces that show (U+00A0, U+2028) at a value's edge are its own.
    std::string_view line = text::trim_markup(raw);
    if (line.empty()) continue;
    if (notes != nullptr && dialect::is_parameter_comment(line)) {
      notes->comments.emplace_back(line);
      continue;
    }
    std::size_t colon = line.find(':');
    std::string_view key = colon == std::string_view::npos ? std::string_view() : text::trim(line.substr(0, colon));
    if (colon == std::string_view::npos || key.empty()) {
      return Error(fmt::format("invalid {} header line: {}", label, line));
    }
    parameters[std::string(key)] = std::string(text::trim_markup(line.substr(colon + 1)));
    // A parameter before every comment is in the first run, as one of no line is.
    if (notes != nullptr && !notes->comments.empty()) notes->runs[std::string(key)] = notes->comments.size();
  }
  return parameters;
}

std::string place_parameter_notes(std::string xml, const ParameterNotes& notes) {
  if (notes.comments.empty() || !xml.starts_with("<")) return xml;
  const std::size_t tag_end = text::tag_end(xml, 1);
  if (tag_end >= xml.size()) return xml;
  const std::string_view name = std::string_view(xml).substr(1, xml.find_first_of(" />", 1) - 1);
  const std::string close = "</" + std::string(name) + ">";
  const bool empty = xml[tag_end - 1] == '/';
  if (!empty && !xml.ends_with(close)) return xml;
  // The writers put the parameters first, each "<ac:parameter ac:name=...>"
  // up to its end tag (no parameter holds another), then the bodies.
  std::map<std::string, std::size_t> runs;
  for (const auto& [key, run] : notes.runs) runs[escape_xml_attribute(key)] = std::min(run, notes.comments.size());
  std::vector<std::string> placed(notes.comments.size() + 1);
  constexpr std::string_view kOpen = "<ac:parameter ac:name=\"";
  constexpr std::string_view kClose = "</ac:parameter>";
  std::size_t at = empty ? xml.size() : tag_end + 1;
  const std::size_t inner_end = empty ? xml.size() : xml.size() - close.size();
  while (at < inner_end && std::string_view(xml).substr(at).starts_with(kOpen)) {
    const std::size_t quote = xml.find('"', at + kOpen.size());
    const std::size_t end = xml.find(kClose, at);
    if (quote == std::string::npos || end == std::string::npos) return xml;
    const auto it = runs.find(xml.substr(at + kOpen.size(), quote - at - kOpen.size()));
    placed[it == runs.end() ? 0 : it->second].append(xml, at, end + kClose.size() - at);
    at = end + kClose.size();
  }
  std::string out = xml.substr(0, empty ? tag_end - 1 : tag_end);
  while (empty && out.ends_with(' ')) out.pop_back();
  out += '>';
  for (std::size_t i = 0; i < notes.comments.size(); ++i) out += placed[i] + notes.comments[i];
  out += placed.back();
  if (!empty) out.append(xml, at, inner_end - at);
  out += close;
  return out;
}

Result<MacroBody> split_macro_body(std::string_view label, std::string_view body,
                                   const Context& ctx) {
  const std::string trimmed = strip_trailing_newlines(body);
  // A "---" line that ends the body separates the parameters from an empty
  // body, so the separator is looked for with a line break after the text.
  const std::string lines = trimmed + "\n";
  MacroBody out;
  std::size_t sep = lines.find("\n---\n");
  std::string_view rich = trimmed;
  if (sep != std::string::npos) {
    VM_TRY(parameters, parse_macro_parameters(std::string_view(lines).substr(0, sep), label, &out.notes));
    out.parameters = std::move(parameters);
    rich = std::string_view(lines).substr(sep + 5);
  }
  VM_TRY(storage, convert_nested(rich, ctx));
  out.storage = std::move(storage);
  return out;
}

Result<MacroBody> split_generic_macro_body(std::string_view label, std::string_view body,
                                           const Context& ctx) {
  // With a line break after the text, a "---" line that ends the body (an
  // empty body after parameters, or alone) is found like any other.
  const std::string trimmed = strip_trailing_newlines(body) + "\n";
  const std::string_view view = trimmed;
  MacroBody out;
  if (view.substr(0, 4) == "---\n") {
    VM_TRY(storage, convert_nested(view.substr(4), ctx));
    out.storage = std::move(storage);
    return out;
  }
  std::size_t sep = view.find("\n---\n");
  if (sep == std::string_view::npos) {
    VM_TRY(parameters, parse_macro_parameters(view, label, &out.notes));
    out.parameters = std::move(parameters);
    return out;
  }
  VM_TRY(parameters, parse_macro_parameters(view.substr(0, sep), label, &out.notes));
  out.parameters = std::move(parameters);
  VM_TRY(storage, convert_nested(view.substr(sep + 5), ctx));
  out.storage = std::move(storage);
  return out;
}

namespace {

// The macro's XML in the other element: "ac:macro" for "ac:structured-macro"
// or back. Only the outer tags change; the writers put nothing after the end tag.
std::string in_element(std::string xml, bool legacy) {
  const std::string_view from = legacy ? "ac:structured-macro" : "ac:macro";
  const std::string_view to = legacy ? "ac:macro" : "ac:structured-macro";
  const std::string open = "<" + std::string(from);
  if (!xml.starts_with(open) || xml.size() <= open.size() ||
      (xml[open.size()] != ' ' && xml[open.size()] != '>' && xml[open.size()] != '/')) {
    return xml;
  }
  const std::string close = "</" + std::string(from) + ">";
  if (xml.ends_with(close)) xml.replace(xml.size() - close.size(), close.size(), "</" + std::string(to) + ">");
  xml.replace(1, from.size(), to);
  return xml;
}

// The macro's XML with `data-layout` on its start tag.
std::string with_layout(std::string xml, std::string_view layout) {
  if (layout.empty() || !xml.starts_with("<")) return xml;
  const std::size_t end = text::tag_end(xml, 1);
  if (end >= xml.size()) return xml;
  const std::size_t at = end > 0 && xml[end - 1] == '/' ? end - 1 : end;
  xml.insert(at, " data-layout=\"" + std::string(layout) + "\"");
  return xml;
}

// The index of the macro whose token of `prefix` starts at `at` of `text`
// and ends where `end` says; nothing for no such token.
std::optional<std::size_t> macro_token_at(std::string_view text, std::size_t at, std::string_view prefix,
                                          std::size_t& end) {
  if (text.substr(at, prefix.size()) != prefix) return std::nullopt;
  const std::size_t digits = at + prefix.size();
  end = digits;
  while (end < text.size() && end - digits < 18 && text[end] >= '0' && text[end] <= '9') ++end;
  if (end == digits || (text[digits] == '0' && end > digits + 1)) return std::nullopt;
  if (end < text.size() && text[end] >= '0' && text[end] <= '9') return std::nullopt;
  return static_cast<std::size_t>(std::stoull(std::string(text.substr(digits, end - digits))));
}

// A marker line before a macro's fence in the body of a fence a later pass
// reads (an expand's): an earlier pass took the macro out of that body,
// leaving its token, and the body was converted on its own, so the marker
// stands there as a comment before the token's paragraph. It goes to its
// macro here, as a marker beside its token does.
void apply_nested_macro_markers(Context& ctx, std::string_view prefix) {
  constexpr std::string_view kOpen = "<!-- velmora-macro ";
  for (std::size_t j = 0; j < ctx.macros.size(); ++j) {
    for (std::size_t at = ctx.macros[j].find(kOpen); at != std::string::npos; at = ctx.macros[j].find(kOpen, at + 1)) {
      const std::string_view xml = ctx.macros[j];
      const std::size_t close = xml.find("-->", at);
      if (close == std::string_view::npos) break;
      const std::optional<dialect::MacroMarker> marker = dialect::parse_macro_marker(xml.substr(at, close + 3 - at));
      std::size_t token = close + 3;
      if (token < xml.size() && xml[token] == '\n') ++token;
      const bool paragraph = xml.substr(token, 3) == "<p>";
      std::size_t end = 0;
      const std::optional<std::size_t> index =
          marker ? macro_token_at(xml, token + (paragraph ? 3 : 0), prefix, end) : std::nullopt;
      if (!index || *index >= ctx.macros.size() || *index == j || (paragraph && xml.substr(end, 4) != "</p>")) continue;
      if (marker->legacy) ctx.macros[*index] = in_element(std::move(ctx.macros[*index]), *marker->legacy);
      ctx.macros[*index] = with_layout(std::move(ctx.macros[*index]), marker->layout);
      ctx.macros[j].erase(at, token - at);
    }
  }
}

}  // namespace

bool macro_markers_may_change(std::string_view text, const Context& ctx) {
  constexpr std::string_view kOpen = "<!-- velmora-macro ";
  if (ctx.macros.empty()) return false;
  if (text.find(kOpen) != std::string_view::npos) return true;
  // A marker in a macro's body before another macro's token.
  return ctx.macros.size() > 1 &&
         std::any_of(ctx.macros.begin(), ctx.macros.end(), [&](const std::string& xml) {
           return xml.find(kOpen) != std::string::npos;
         });
}

std::string apply_macro_markers(std::string_view text, Context& ctx) {
  if (!macro_markers_may_change(text, ctx)) return std::string(text);
  const std::string prefix = [&] {
    std::string t = ctx.macro_token(0);
    t.pop_back();  // the "0"
    return t;
  }();
  if (ctx.macros.size() > 1) apply_nested_macro_markers(ctx, prefix);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    // In a list item both lines have the item's indent.
    const std::size_t indent = leading_spaces(line);
    const std::optional<dialect::MacroMarker> marker = dialect::parse_macro_marker(line.substr(indent));
    if (marker && end < text.size()) {
      // The marker belongs to the macro whose token is the next line.
      std::size_t next_end = text.find('\n', end + 1);
      if (next_end == std::string_view::npos) next_end = text.size();
      std::string_view next = text.substr(end + 1, next_end - end - 1);
      if (leading_spaces(next) != indent) next = std::string_view();
      next.remove_prefix(std::min(indent, next.size()));
      if (next.starts_with(prefix) && next.size() > prefix.size() && next.size() - prefix.size() <= 18 &&
          next.find_first_not_of("0123456789", prefix.size()) == std::string_view::npos &&
          (next[prefix.size()] != '0' || next.size() == prefix.size() + 1)) {
        const std::size_t index = std::stoull(std::string(next.substr(prefix.size())));
        if (index < ctx.macros.size()) {
          if (marker->legacy) ctx.macros[index] = in_element(std::move(ctx.macros[index]), *marker->legacy);
          ctx.macros[index] = with_layout(std::move(ctx.macros[index]), marker->layout);
          // The marker's line goes with its macro.
          note_token_lines(ctx, std::string(next), "", 1);
          pos = end + 1;
          continue;
        }
      }
    }
    out += line;
    if (end < text.size()) out += '\n';
    pos = end + 1;
  }
  return out;
}

Result<std::string> macro_fence_storage(std::string_view fence) {
  Context ctx;
  VM_TRY(converted, convert_macro_fences(fence, ctx));
  (void)converted;
  if (ctx.macros.size() != 1) return Error(std::string("not one velmora macro fence"));
  return std::move(ctx.macros.front());
}

namespace {

// Step 3; with `build` false only the fences are taken out, nothing written.
Result<std::string> macro_fences(std::string_view text, Context& ctx, bool build) {
  if (!macro_fences_may_change(text)) return std::string(text);
  const std::vector<std::string_view> lines = split_lines(text);
  // Index of the next closing line at or after each line, so that a run of
  // unterminated headers stays linear.
  // For each closing run, found once per run.
  std::map<std::size_t, std::vector<std::size_t>> next_close;
  auto find_close = [&](std::size_t from, std::size_t run) {
    auto [it, inserted] = next_close.try_emplace(run);
    if (inserted) {
      const std::string close(run, ':');
      it->second.assign(lines.size() + 1, lines.size());
      for (std::size_t k = lines.size(); k-- > 0;) it->second[k] = text::trim(lines[k]) == close ? k : it->second[k + 1];
    }
    return it->second[from];
  };
  const CodeFences fences(lines);
  ItemColumns columns;
  std::string out;
  out.reserve(text.size() + 16);
  // Cheap test first: a header holds ":::velmora-". Where the text holds
  // one next is found in the whole text, not again in each line: the lines
  // are views of the text, and no "\n" stands in the prefix.
  std::size_t mark_from = std::string_view::npos, mark = std::string_view::npos;
  auto holds_mark = [&](std::string_view line) {
    const std::size_t begin = static_cast<std::size_t>(line.data() - text.data());
    if (mark_from == std::string_view::npos || begin < mark_from || (mark != std::string_view::npos && mark < begin)) {
      mark = dialect::find_after_colons(text, dialect::kMacroFencePrefix, begin);
      mark_from = begin;
    }
    return mark != std::string_view::npos && mark + dialect::kMacroFencePrefix.size() <= begin + line.size();
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::size_t indent = 0;
    const bool placed = columns.take(lines[i], indent);
    std::optional<Header> header;
    if (holds_mark(lines[i])) header = read_header(lines[i]);
    if (!header) {
      i = fences.copy_through(lines, i, out);  // a code block as it is
      continue;
    }
    const std::size_t close = find_close(i + 1, header->run);
    const std::string name = header->fixed ? std::string(header->fixed->fence) : header->generic_name;
    if (close >= lines.size())
      return unclosed_fence_error(ctx, lines[i], std::string(header->run, ':'),
                                  fmt::format("unterminated velmora {} block", name));
    // A fence indented into a list item, all its lines inside the item, is
    // read without the item's indent and stays in the item.
    bool in_item = placed && indent > 0 && leading_spaces(lines[close]) >= indent;
    for (std::size_t j = i + 1; in_item && j < close; ++j) {
      in_item = leading_spaces(lines[j]) >= indent || text::is_blank(lines[j]);
    }
    if (!in_item) indent = 0;
    const std::string body = outdented_lines(lines, i + 1, close, indent);
    auto built = [&]() -> Result<std::string> {
      if (!build) return std::string();
      if (header->fixed) {
        ParameterNotes notes;
        VM_TRY(converted, convert_fixed_fence(*header->fixed, body, ctx, notes));
        return place_parameter_notes(std::move(converted), notes);
      }
      const std::string label = fmt::format("velmora macro `{}`", name);
      VM_TRY(split, split_generic_macro_body(label, body, ctx));
      VM_TRY(converted, write_generic_macro_parameters(name, split.parameters, split.storage));
      return place_parameter_notes(std::move(converted), split.notes);
    }();
    if (!built.ok()) return located(std::move(built).error(), ctx, text, i);
    std::string xml = std::move(*built);
    out.append(indent, ' ');
    if (indent > 0) ctx.macros_in_items.insert(ctx.macros.size());
    const std::string token = ctx.macro_token(ctx.macros.size());
    out += token;
    const bool spaced = end_token_line(out, indent == 0 && close + 1 < lines.size()
                                                ? std::optional<std::string_view>(lines[close + 1])
                                                : std::nullopt);
    ctx.macros.push_back(std::move(xml));
    if (build)
      note_token_lines(ctx, token,
                       std::string_view(lines[i].data(), lines[close].data() + lines[close].size() - lines[i].data()));
    if (build && spaced) note_added_line(ctx, token);
    i = close;
  }
  if (!(text.size() > 0 && text.back() == '\n') && !out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

// Some line holds a header this step reads, or a "\r" is dropped. A body
// that holds fences of other kinds nested deep is not read line by line for
// none.
bool macro_fences_may_change(std::string_view text) {
  if (text.find('\r') != std::string_view::npos) return true;
  for (std::size_t at = dialect::find_after_colons(text, dialect::kMacroFencePrefix); at != std::string_view::npos;
       at = dialect::find_after_colons(text, dialect::kMacroFencePrefix, at + 1)) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (read_header(text.substr(at, end - at))) return true;
  }
  return false;
}

Result<std::string> convert_macro_fences(std::string_view text, Context& ctx) {
  return macro_fences(text, ctx, true);
}

bool fits_fence_read_later(std::string_view body, bool after_macro_fences) {
  Context scratch;
  std::string text = without_admonition_fences(body, scratch);
  if (after_macro_fences) {
    auto taken = macro_fences(text, scratch, false);
    if (!taken.ok()) return false;
    text = std::move(*taken);
  }
  const std::string prefix = [&] {
    std::string t = scratch.macro_token(0);
    t.pop_back();  // the "0"
    return t;
  }();
  bool after_marker = false;
  for (std::string_view line : split_lines(text)) {
    const std::string_view t = text::trim(line);
    if (t == dialect::kMacroFenceClose) return false;
    // A marker line stays in the body, its macro is taken out before it.
    if (after_marker && t.starts_with(prefix)) return false;
    after_marker = dialect::parse_macro_marker(t).has_value();
  }
  return true;
}

}  // namespace velmora::push
