// How much of a pulled page a person cannot edit as Markdown: the bytes of
// raw storage fences, HTML blocks and inline HTML, as CommonMark with the
// table extension reads the pulled file. The dialect's one-line markers
// ("<!-- velmora-... -->", at most 200 bytes) carry facts Markdown cannot
// say and count as Markdown. Measured over the corpus and over the realistic
// space the end-to-end round trip uses.
#include "bound.h"

#include "markdown/dialect.h"
#include "markdown/storage_to_markdown.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool is_marker(std::string_view literal) {
  std::string_view text = literal;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  return text.size() <= 200 && text.starts_with("<!-- velmora-") && text.ends_with("-->") &&
         text.find('\n') == std::string_view::npos;
}

// Bytes of the Markdown that stay raw.
std::size_t raw_bytes(const std::string& markdown) {
  cmark_gfm_core_extensions_ensure_registered();
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
  if (cmark_syntax_extension* table = cmark_find_syntax_extension("table"))
    cmark_parser_attach_syntax_extension(parser, table);
  cmark_parser_feed(parser, markdown.data(), markdown.size());
  cmark_node* doc = cmark_parser_finish(parser);
  std::size_t raw = 0;
  cmark_iter* iter = cmark_iter_new(doc);
  for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    if (ev != CMARK_EVENT_ENTER) continue;
    cmark_node* node = cmark_iter_get_node(iter);
    const cmark_node_type type = cmark_node_get_type(node);
    const char* literal = cmark_node_get_literal(node);
    const std::string_view text = literal ? literal : "";
    if (type == CMARK_NODE_HTML_BLOCK || type == CMARK_NODE_HTML_INLINE) {
      if (!is_marker(text)) raw += text.size();
    } else if (type == CMARK_NODE_CODE_BLOCK) {
      const std::string_view info = cmark_node_get_fence_info(node) ? cmark_node_get_fence_info(node) : "";
      if (info == velmora::dialect::kStorageFenceTag) raw += text.size();
      // CommonMark reads a layout section as one code block; its cells are
      // Markdown of their own, raw blocks and all.
      if (("~~~~" + std::string(info)).starts_with(velmora::dialect::kLayoutSectionHeader)) raw += raw_bytes(std::string(text));
    }
  }
  cmark_iter_free(iter);
  cmark_node_free(doc);
  cmark_parser_free(parser);
  return raw;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Prints the share of every page of `dir` whose name ends in `suffix`, and
// of them all under `label` beside its bound.
void report(const fs::path& dir, std::string_view suffix, const std::string& label,
            velmora::bench::Bounds& bounds) {
  std::vector<fs::path> pages;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().string().ends_with(suffix)) pages.push_back(e.path());
  std::sort(pages.begin(), pages.end());
  std::size_t all = 0, all_raw = 0;
  for (const auto& page : pages) {
    const std::string markdown = velmora::storage_to_markdown(read(page));
    const std::size_t raw = raw_bytes(markdown);
    all += markdown.size();
    all_raw += raw;
    std::printf("%-28s %7zu bytes, %6zu raw: %5.1f %%\n", page.filename().string().c_str(), markdown.size(), raw,
                markdown.empty() ? 0.0 : 100.0 * static_cast<double>(raw) / static_cast<double>(markdown.size()));
  }
  std::printf("%-28s %7zu bytes, %6zu raw\n", (label + ", " + std::to_string(pages.size()) + " pages").c_str(), all,
              all_raw);
  const double share = all == 0 ? 0.0 : 100.0 * static_cast<double>(all_raw) / static_cast<double>(all);
  bounds.at_most(label + ", raw share", share, 10, "%", 1);
}

}  // namespace

int main() {
  const fs::path fixtures = fs::path(VELMORA_SOURCE_DIR) / "tests/support/fixtures";
  velmora::bench::Bounds bounds;
  report(fixtures / "markdown/corpus", ".storage.xml", "corpus", bounds);
  std::printf("\n");
  // The space the end-to-end round trip pulls, edits and applies.
  report(fixtures / "spaces/realistic", ".xml", "realistic space", bounds);
  return bounds.status();
}
