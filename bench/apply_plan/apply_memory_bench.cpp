// The peak memory of `apply` of one edit to a large page, beside the size of
// its body: the real binary against the fake server on 127.0.0.1. One page
// of plain paragraphs, 10 MiB of storage, is pulled once; one paragraph in
// its middle is edited, and `apply` writes it.
// Bound: apply's peak resident memory is at most 8 times the page's body
// (the least of two runs, each from the tree and the site as pulled).
// Figures on a shared machine are noisy.
#include "bound.h"
#include "space_run.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace velmora::testing;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBodyBytes = std::size_t{10} << 20;

// Plain paragraphs, each told apart by its number, to `size` bytes.
std::string paragraphs(std::size_t size) {
  std::string body;
  body.reserve(size + 256);
  for (std::size_t p = 0; body.size() < size; ++p)
    body += "<p>Paragraph " + std::to_string(p) +
            " explains the service, its limits and how to deploy it safely across regions, with notes on "
            "monitoring, alerting and the on-call rotation.</p>";
  return body;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main() {
  FakeConfluence site;
  site.add_space("DEV", "Development");
  const std::string body = paragraphs(kBodyBytes);
  const std::string id = site.add_page("DEV", "Large page", body);
  velmora::bench::SiteState as_pulled(site);
  const fs::path home = fs::temp_directory_path() / ("velmora-bench-apply-memory-" + std::to_string(::getpid()));
  const fs::path pulled = home / "pulled", docs = home / "docs";
  fs::remove_all(home);
  fs::create_directories(home);
  velmora::bench::Bounds bounds;
  if (velmora::bench::run_velmora(home, site.url(), {"pull", "space", "DEV", pulled.string()}).code != 0) {
    bounds.failed("the pull of the page failed");
    return bounds.status();
  }
  fs::path index;
  for (const auto& e : fs::recursive_directory_iterator(pulled))
    if (e.path().filename() == "index.md") index = e.path();
  const std::string markdown = read_all(index);
  // One paragraph in the middle of the page, by its own words.
  const std::string was = "Paragraph " + std::to_string(body.size() / 300) + " explains";
  const std::size_t at = markdown.find(was);
  if (index.empty() || at == std::string::npos) {
    bounds.failed("the pulled page holds no paragraph to edit");
    return bounds.status();
  }
  std::string edited = markdown;
  edited.replace(at, was.size(), "Paragraph " + std::to_string(body.size() / 300) + " now explains");
  const fs::path edited_index = docs / fs::relative(index, pulled);

  long least_kb = 0;
  for (int r = 0; r < 2; ++r) {
    fs::remove_all(docs);
    fs::copy(pulled, docs, fs::copy_options::recursive);
    std::ofstream(edited_index, std::ios::binary | std::ios::trunc) << edited;
    as_pulled.restore();
    const auto usage = velmora::bench::run_velmora(home, site.url(), {"apply", docs.string()});
    const auto page = site.content(id);
    if (usage.code != 0 || !page || page->version != 2 || page->body.find(" now explains") == std::string::npos) {
      bounds.failed("the apply of the edit failed or did not write it");
      fs::remove_all(home);
      return bounds.status();
    }
    if (r == 0 || usage.max_rss_kb < least_kb) least_kb = usage.max_rss_kb;
  }
  fs::remove_all(home);

  std::printf("one page of %.1f MiB of storage, one paragraph edited: apply peaks at %.1f MiB\n",
              body.size() / 1048576.0, least_kb / 1024.0);
  bounds.at_most("apply of a large page, peak memory over body", least_kb * 1024.0 / body.size(), 8.0);
  return bounds.status();
}
