// Writes, for each body in the files named on the command line, what pull
// makes of it, what push makes of it and of pull's Markdown, and what the
// HTML converter makes of it; a file whose first line says its bodies each
// follow a line "=== name" holds several. Two builds given the same files
// must write the same bytes where neither conversion was meant to change.
#include "downwrite/lib.h"
#include "markdown/pull/storage_to_markdown.h"
#include "markdown/push/to_storage.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::pair<std::string, std::string>> bodies_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const std::string first = text.substr(0, text.find('\n'));
  if (first.find("after a line \"=== name\"") == std::string::npos) return {{path, text}};
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t at = text.find("\n=== "); at != std::string::npos;) {
    const std::size_t name_end = text.find('\n', at + 1);
    if (name_end == std::string::npos) break;
    const std::size_t next = text.find("\n=== ", name_end);
    out.emplace_back(path + ":" + text.substr(at + 5, name_end - at - 5),
                     text.substr(name_end + 1, next == std::string::npos ? std::string::npos : next - name_end - 1));
    at = next;
  }
  return out;
}

void show(const char* what, const std::string& text) {
  std::printf("--- %s (%zu bytes)\n", what, text.size());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::printf("\n");
}

void show(const char* what, const velmora::Result<std::string>& result) {
  if (result.ok()) return show(what, result.value());
  show(what, "refused: " + result.error().display());
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    for (const auto& [name, body] : bodies_of(argv[i])) {
      std::printf("=== %s\n", name.c_str());
      const std::string markdown = velmora::storage_to_markdown(body);
      show("pull", markdown);
      show("push of pull", velmora::markdown_to_storage(markdown, false));
      show("push", velmora::markdown_to_storage(body, false));
      show("push, lossy", velmora::markdown_to_storage(body, true));
      show("html", downwrite::parse_html(body));
    }
  }
  return 0;
}
