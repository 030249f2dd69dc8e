// How much of a pulled page a person cannot edit as Markdown: the bytes of
// raw storage fences, HTML blocks and inline HTML, as CommonMark with the
// table extension reads the file pull writes (after its proof, which keeps
// as storage what does not come back). The dialect's one-line markers
// ("<!-- velmora-... -->", at most 200 bytes) carry facts Markdown cannot
// say and count as Markdown, as do the cells of one line of an HTML table
// after a marker that says they hold Markdown. Measured over the corpus
// and over the spaces the end-to-end round trip uses, in all and by the
// construct each raw piece carries.
#include "bound.h"

#include "markdown/dialect.h"
#include "markdown/pull/storage_to_markdown.h"
#include "markdown/push/to_storage.h"
#include "sync/legacy_pull.h"
#include "sync/pull_proof.h"
#include "sync/push_links.h"
#include "sync/tree.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool is_marker(std::string_view literal) {
  std::string_view text = literal;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  return text.size() <= 200 && text.starts_with("<!-- velmora-") && text.ends_with("-->") &&
         text.find('\n') == std::string_view::npos;
}

// The elements of a raw piece in document order, opening tags only: a macro
// as "macro NAME", an XML comment as "comment".
std::vector<std::string> elements_of(std::string_view raw) {
  std::vector<std::string> out;
  for (std::size_t at = raw.find('<'); at != std::string_view::npos; at = raw.find('<', at + 1)) {
    const std::string_view rest = raw.substr(at + 1);
    if (rest.starts_with("!--")) {
      out.push_back("comment");
      continue;
    }
    if (rest.empty() || !std::isalpha(static_cast<unsigned char>(rest[0]))) continue;
    std::size_t end = 0;
    while (end < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[end])) || rest[end] == ':' ||
                                 rest[end] == '-'))
      ++end;
    const std::string name(rest.substr(0, end));
    if (name != "ac:structured-macro" && name != "ac:macro") {
      out.push_back(name);
      continue;
    }
    const std::string_view tag = rest.substr(0, rest.find('>'));
    const std::size_t attr = tag.find("ac:name=\"");
    const std::string_view value = attr == std::string_view::npos ? "" : tag.substr(attr + 9);
    out.push_back("macro " + std::string(value.substr(0, value.find('"'))));
  }
  return out;
}

// Inside a raw piece, what is likely to have kept it raw: a macro, another
// storage element or a date, or a comment; not the parts of a link or a
// macro, which every form carries.
bool is_telling(const std::string& element) {
  if (element.starts_with("macro ") || element == "comment" || element == "time") return true;
  if (!element.starts_with("ac:")) return false;
  for (std::string_view part : {"ac:parameter", "ac:rich-text-body", "ac:plain-text-body", "ac:link",
                                "ac:plain-text-link-body", "ac:link-body", "ac:task-id", "ac:task-uuid",
                                "ac:task-status", "ac:task-body", "ac:caption"})
    if (element == part) return false;
  return true;
}

// What a raw piece carries: its first element, and after " > " the telling
// elements inside it, each once ("ul > time, ac:inline-comment-marker",
// "macro expand > macro expand"); a closing tag alone, as inline HTML ends
// an element, by the element it closes; "text" when it holds no tag.
std::string construct_of(std::string_view raw) {
  const std::vector<std::string> elements = elements_of(raw);
  if (elements.empty()) {
    const std::size_t at = raw.find("</");
    if (at == std::string_view::npos) return "text";
    const std::string_view name = raw.substr(at + 2);
    return std::string(name.substr(0, name.find_first_of("> \t\n")));
  }
  std::vector<std::string> telling;
  for (std::size_t i = 1; i < elements.size(); ++i)
    if (is_telling(elements[i]) && std::find(telling.begin(), telling.end(), elements[i]) == telling.end())
      telling.push_back(elements[i]);
  std::string out = elements[0];
  for (std::size_t i = 0; i < telling.size(); ++i) out += (i == 0 ? " > " : ", ") + telling[i];
  return out;
}

// Bytes of the Markdown that stay raw, by the construct each piece carries.
using Shares = std::map<std::string, std::size_t>;

// Whether `line` opens (or closes, with "</table") a tag of that name.
std::size_t tag_count(std::string_view line, std::string_view open) {
  std::size_t n = 0;
  for (std::size_t at = line.find(open); at != std::string_view::npos; at = line.find(open, at + 1)) {
    const std::size_t after = at + open.size();
    if (after == line.size() || line[after] == ' ' || line[after] == '>' || line[after] == '/' || line[after] == '\t')
      ++n;
  }
  return n;
}

// The HTML tables open where a block is read, innermost last: whether each
// follows a table marker that says its cells of one line hold Markdown.
struct Tables {
  bool marked_next = false;
  std::vector<bool> open;
};

// The bytes of an HTML block's lines that a marked table reads as Markdown:
// what stands between the tags of a cell on one line.
std::size_t markdown_in_cells(std::string_view block, Tables& tables) {
  std::size_t markdown = 0;
  for (std::size_t at = 0; at < block.size();) {
    const std::size_t end = std::min(block.find('\n', at), block.size());
    std::string_view line = block.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
    const bool cell = line.starts_with("<td") || line.starts_with("<th");
    if (cell && !tables.open.empty() && tables.open.back() && (line.ends_with("</td>") || line.ends_with("</th>"))) {
      const std::size_t open_end = line.find('>');
      const std::size_t inner = line.size() - 5 - open_end - 1;
      if (open_end != std::string_view::npos && open_end + 1 <= line.size() - 5) markdown += inner;
    }
    for (std::size_t n = tag_count(line, "<table"); n > 0; --n) tables.open.push_back(std::exchange(tables.marked_next, false));
    for (std::size_t n = tag_count(line, "</table"); n > 0 && !tables.open.empty(); --n) tables.open.pop_back();
  }
  return markdown;
}

// The line at `at` of `text` and where the next one starts.
std::pair<std::string_view, std::size_t> line_at(std::string_view text, std::size_t at) {
  const std::size_t end = text.find('\n', at);
  if (end == std::string_view::npos) return {text.substr(at), text.size()};
  return {text.substr(at, end - at), end + 1};
}

// Whether `line` opens a storage block inside a list item: the fence after
// list markers or indented into the item.
bool opens_item_storage(std::string_view line) {
  std::size_t at = 0;
  for (;;) {
    while (at < line.size() && line[at] == ' ') ++at;
    std::size_t marker = at;
    while (marker < line.size() && std::isdigit(static_cast<unsigned char>(line[marker]))) ++marker;
    if (marker > at && marker < line.size() && (line[marker] == '.' || line[marker] == ')')) ++marker;
    else if (marker == at && marker < line.size() && (line[marker] == '-' || line[marker] == '*' || line[marker] == '+'))
      ++marker;
    if (marker == at || marker >= line.size() || line[marker] != ' ') break;
    at = marker;
  }
  return at > 0 && line.substr(at) == "```" + std::string(velmora::dialect::kStorageFenceTag);
}

// A list item's storage blocks (opened on its marker's line or indented into
// it, closed at the margin) are raw; CommonMark would read their XML as HTML
// blocks and their closing line as a fence running to the end. Each is
// counted and taken out of what CommonMark reads, its opening line's fence
// left as a word so the item stays.
std::string take_item_storage(const std::string& markdown, Shares& raw) {
  std::string out;
  std::size_t at = 0;
  while (at < markdown.size()) {
    const auto [line, next] = line_at(markdown, at);
    if (opens_item_storage(line)) {
      std::size_t close = next;
      while (close < markdown.size() && line_at(markdown, close).first != "```") close = line_at(markdown, close).second;
      if (close < markdown.size()) {
        const std::string_view xml = std::string_view(markdown).substr(next, close - next);
        raw[construct_of(xml)] += xml.size();
        out.append(line.substr(0, line.find('`')));
        out += "storage\n";
        at = line_at(markdown, close).second;
        continue;
      }
    }
    out.append(markdown, at, next - at);
    at = next;
  }
  return out;
}

void add_raw_bytes(const std::string& pulled, Shares& raw) {
  const std::string markdown = take_item_storage(pulled, raw);
  cmark_gfm_core_extensions_ensure_registered();
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
  if (cmark_syntax_extension* table = cmark_find_syntax_extension("table"))
    cmark_parser_attach_syntax_extension(parser, table);
  cmark_parser_feed(parser, markdown.data(), markdown.size());
  cmark_node* doc = cmark_parser_finish(parser);
  cmark_iter* iter = cmark_iter_new(doc);
  Tables tables;
  for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    if (ev != CMARK_EVENT_ENTER) continue;
    cmark_node* node = cmark_iter_get_node(iter);
    const cmark_node_type type = cmark_node_get_type(node);
    const char* literal = cmark_node_get_literal(node);
    const std::string_view text = literal ? literal : "";
    if (type == CMARK_NODE_HTML_BLOCK && is_marker(text)) {
      // After "<!-- velmora-table html ... -->", the table's cells of one
      // line hold Markdown, which push reads as such.
      std::string_view line = text;
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
      const std::optional<velmora::dialect::TableMarker> marker = velmora::dialect::parse_table_marker(line);
      tables.marked_next = marker && marker->html;
    } else if (type == CMARK_NODE_HTML_BLOCK) {
      raw[construct_of(text)] += text.size() - markdown_in_cells(text, tables);
    } else if (type == CMARK_NODE_HTML_INLINE) {
      if (!is_marker(text)) raw[construct_of(text)] += text.size();
    } else if (type == CMARK_NODE_CODE_BLOCK) {
      const std::string_view info = cmark_node_get_fence_info(node) ? cmark_node_get_fence_info(node) : "";
      if (info == velmora::dialect::kStorageFenceTag) raw[construct_of(text)] += text.size();
      // CommonMark reads a layout section as one code block; its cells are
      // Markdown of their own, raw blocks and all.
      if (("~~~~" + std::string(info)).starts_with(velmora::dialect::kLayoutSectionHeader))
        add_raw_bytes(std::string(text), raw);
    }
  }
  cmark_iter_free(iter);
  cmark_node_free(doc);
  cmark_parser_free(parser);
}

std::size_t sum(const Shares& shares) {
  std::size_t n = 0;
  for (const auto& [construct, bytes] : shares) n += bytes;
  return n;
}

double percent(std::size_t part, std::size_t all) {
  return all == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(all);
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// As pull sees another page's attachment when that page is pulled too, as
// every page a test space names is.
std::optional<velmora::AttachmentTarget> owner_in_the_pull(const velmora::PageAttachmentRef& ref) {
  return velmora::AttachmentTarget{"../owner/attachments/" + ref.file_name, ref.page.space_key.has_value(),
                                   ref.page.content_id.has_value()};
}

// The Markdown pull writes for `body`: proven as pull proves it, pushed
// as apply pushes it in a tree of that page alone (so other pages'
// attachments stay storage there), and then converted as wide as that proof
// kept, with other pages' attachments linked.
std::string pulled_markdown(const std::string& body) {
  const auto convert = [&](std::optional<velmora::KeptStorage> width, const velmora::PageAttachmentTarget& owner) {
    return width ? velmora::storage_to_markdown_keeping(body, owner, velmora::PageUrlTarget{},
                                                        &velmora::pushed_markdown_shows_body, *width)
                 : velmora::storage_to_markdown(body, owner, velmora::PageUrlTarget{},
                                                &velmora::pushed_markdown_shows_body);
  };
  static const velmora::DocumentIndex tree = [] {
    velmora::IndexedDocument page;
    page.dir = "/sync/Page--1";
    page.title = "Page";
    page.content_id = "1";
    page.space_key = "DOC";
    velmora::DocumentIndex index;
    index.by_dir.emplace(page.dir, page);
    return index;
  }();
  const auto push = [](std::string_view markdown) -> velmora::Result<std::string> {
    velmora::Result<std::string> storage = velmora::markdown_to_storage(markdown, false);
    if (!storage.ok()) return storage;
    return velmora::restore_placeholder_links(*storage, "/sync/Page--1", tree, "");
  };
  std::vector<std::pair<velmora::KeptStorage, std::string>> tried;
  velmora::Result<velmora::ProvenBody> proven = velmora::prove_pulled_body(
      body, convert(std::nullopt, {}),
      [&](velmora::KeptStorage width) { return tried.emplace_back(width, convert(width, {})).second; }, push);
  std::optional<velmora::KeptStorage> width;
  if (proven.ok())
    for (const auto& [w, markdown] : tried)
      if (markdown == proven->markdown) width = w;
  return convert(width, owner_in_the_pull);
}

// Prints the share of every page of `dir` whose name ends in `suffix`, of
// each construct over them all, and of them all under `label` beside
// `bound`.
void report(const fs::path& dir, std::string_view suffix, const std::string& label, double bound,
            velmora::bench::Bounds& bounds) {
  std::vector<fs::path> pages;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().string().ends_with(suffix)) pages.push_back(e.path());
  std::sort(pages.begin(), pages.end());
  std::size_t all = 0;
  Shares all_raw;
  for (const auto& page : pages) {
    const std::string markdown = pulled_markdown(read(page));
    Shares raw;
    add_raw_bytes(markdown, raw);
    all += markdown.size();
    for (const auto& [construct, bytes] : raw) all_raw[construct] += bytes;
    std::printf("%-28s %7zu bytes, %6zu raw: %5.1f %%\n", page.filename().string().c_str(), markdown.size(),
                sum(raw), percent(sum(raw), markdown.size()));
  }
  std::vector<std::pair<std::string, std::size_t>> by_size(all_raw.begin(), all_raw.end());
  std::stable_sort(by_size.begin(), by_size.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  for (const auto& [construct, bytes] : by_size)
    std::printf("  raw %-44s %6zu bytes: %5.1f %%\n", construct.c_str(), bytes, percent(bytes, all));
  std::printf("%-28s %7zu bytes, %6zu raw\n", (label + ", " + std::to_string(pages.size()) + " pages").c_str(), all,
              sum(all_raw));
  // The editor's extensions have no Markdown of their own by design.
  std::size_t extensions = 0;
  for (const auto& [construct, bytes] : all_raw)
    if (construct.find("ac:adf-extension") != std::string::npos) extensions += bytes;
  std::printf("  of which ac:adf-extension %6zu bytes: %5.1f %%, the rest %5.1f %%\n", extensions,
              percent(extensions, all), percent(sum(all_raw) - extensions, all));
  bounds.at_most(label + ", raw share", percent(sum(all_raw), all), bound, "%", 1);
}

}  // namespace

int main(int argc, char** argv) {
  // Given files, prints the Markdown pull writes for each, to see what
  // stays raw.
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) std::printf("=== %s\n%s\n", argv[i], pulled_markdown(read(argv[i])).c_str());
    return 0;
  }
  const fs::path fixtures = fs::path(VELMORA_SOURCE_DIR) / "tests/support/fixtures";
  velmora::bench::Bounds bounds;
  report(fixtures / "markdown/corpus", ".storage.xml", "corpus", 10, bounds);
  // The spaces the end-to-end round trip pulls, edits and applies: editor
  // output, what other Markdown publishing tools write, and the current
  // Cloud editor's output.
  std::printf("\n");
  report(fixtures / "spaces/realistic", ".xml", "realistic space", 5, bounds);
  std::printf("\n");
  report(fixtures / "spaces/other-tools", ".xml", "other-tools space", 10, bounds);
  std::printf("\n");
  report(fixtures / "spaces/cloud-editor", ".xml", "cloud-editor space", 15, bounds);
  std::printf("\n");
  // Bodies as Data Center and Server space exports and older editors store
  // them: indented, wrapped, older macro forms, named entities.
  report(fixtures / "spaces/exports", ".xml", "exports space", 15, bounds);
  return bounds.status();
}
