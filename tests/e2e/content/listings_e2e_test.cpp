// `page list` and `space list` as the real binary against the fake site, on
// both editions: what they print, byte for byte, whether or not the server
// counts its listings, and which requests they send for it.
//
// The golden files under golden/listings were written by the binary that
// read every page with its body before slicing; VELMORA_UPDATE_GOLDEN=1
// rewrites them, running the binary VELMORA_LISTING_BINARY names when set.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fake_cloud.h"
#include "fake_confluence.h"
#include "run_binary.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeConfluence;
using testing::FakeOptions;
using testing::RecordedRequest;
using testing::RunResult;

// The answers of both live services: their content and space listings say
// "size" and give a next link, and count nothing.
void leave_listings_uncounted(FakeOptions& o) { o.uncounted_listings = {"content", "space"}; }

FakeOptions edition_options(bool cloud, bool counted) {
  FakeOptions o = cloud ? testing::cloud_options() : FakeOptions{};
  if (!counted) leave_listings_uncounted(o);
  return o;
}

std::string binary() {
  const char* other = std::getenv("VELMORA_LISTING_BINARY");
  return other && *other ? other : VELMORA_BINARY;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A space of eight pages in three levels, with labels (one page holds more
// than the answers embed) and properties, beside a blog post and a page of
// another space that no page listing of it shows; five more spaces, one
// personal; an empty space. Every listing's answers hold three records at
// most (spaces two), so each window spans answers.
void seed(FakeConfluence& site) {
  FakeOptions o = site.options();
  o.listing_caps["content"] = 3;
  o.listing_caps["space"] = 2;
  o.listing_caps["label"] = 2;
  site.set_options(o);
  auto& dev = site.add_space("DEV", "Development");
  const std::string home = site.add_page("DEV", "Home", "<p>Welcome</p>");
  dev.homepage_id = home;
  const std::string guide = site.add_page("DEV", "Guide", "<h1>Guide</h1><p>Read <strong>this</strong>.</p>", home);
  site.add_label(guide, "howto");
  site.set_property(guide, "status", json{{"state", "draft"}}, 3);
  const std::string setup = site.add_page("DEV", "Set-up & \"tools\"", "<p>x &lt; y</p>", guide);
  for (const char* label : {"a", "b", "c"}) site.add_label(setup, label);
  site.set_property(setup, "owner", "ops");
  site.set_property(setup, "rank", 2);
  site.add_blog_post("DEV", "News", "<p>blog</p>");
  site.add_page("DEV", "Reference", "", home);
  site.add_page("DEV", "Tab\there", "<p>tab</p>", setup);
  site.add_space("OPS", "Operations");
  site.add_page("OPS", "Elsewhere", "<p>other space</p>");
  site.add_page("DEV", "Notes", "<ac:structured-macro ac:name=\"toc\"/>", home);
  site.add_page("DEV", "Ünïcödé ✓", "<p>ü</p>", guide);
  site.add_page("DEV", "Last", "<p>last</p>");
  site.edit([](auto& contents, auto&) {
    for (auto& [id, c] : contents)
      if (c.title == "Last") c.version = 7;
  });
  auto& personal = site.add_space("~jdoe", "J Doe");
  personal.type = "personal";
  for (const char* key : {"S1", "S2", "S3"}) site.add_space(key, std::string("Space ") + key);
  site.add_space("EMPTY", "Nothing here");
}

struct ListingRun {
  const char* name;
  std::vector<std::string> args;
};

const ListingRun kRuns[] = {
    {"page-json", {"page", "list", "DEV"}},
    {"page-text", {"-o", "text", "page", "list", "DEV"}},
    {"page-limit-json", {"page", "list", "DEV", "--limit", "3"}},
    {"page-limit-text", {"-o", "text", "page", "list", "DEV", "--limit", "3"}},
    {"page-offset-json", {"page", "list", "DEV", "--offset", "2", "--limit", "4"}},
    {"page-offset-text", {"-o", "text", "page", "list", "DEV", "--offset", "2", "--limit", "4"}},
    {"page-tail-text", {"-o", "text", "page", "list", "DEV", "--offset", "6", "--limit", "3"}},
    {"page-beyond-json", {"page", "list", "DEV", "--offset", "20"}},
    {"page-beyond-text", {"-o", "text", "page", "list", "DEV", "--offset", "8", "--limit", "2"}},
    {"page-zero-json", {"page", "list", "DEV", "--limit", "0"}},
    {"page-zero-text", {"-o", "text", "page", "list", "DEV", "--limit", "0"}},
    {"page-all-json", {"page", "list", "DEV", "--all", "--limit", "2", "--offset", "1"}},
    {"page-all-text", {"-o", "text", "page", "list", "DEV", "--all", "--limit", "2"}},
    {"page-fields-json", {"page", "list", "DEV", "--offset", "1", "--limit", "2", "--fields", "id,title,labels"}},
    {"page-by-id-text", {"-o", "text", "page", "list", "98000", "--limit", "2"}},
    {"page-empty-json", {"page", "list", "EMPTY"}},
    {"page-empty-text", {"-o", "text", "page", "list", "EMPTY", "--limit", "1"}},
    {"page-unknown-space", {"page", "list", "NOPE"}},
    {"space-json", {"space", "list"}},
    {"space-text", {"-o", "text", "space", "list"}},
    {"space-limit-json", {"space", "list", "--limit", "2"}},
    {"space-limit-text", {"-o", "text", "space", "list", "--limit", "2"}},
    {"space-offset-json", {"space", "list", "--offset", "3", "--limit", "2", "--fields", "key,homepage_id"}},
    {"space-offset-text", {"-o", "text", "space", "list", "--offset", "4", "--limit", "1"}},
    {"space-beyond-json", {"space", "list", "--offset", "10"}},
    {"space-beyond-text", {"-o", "text", "space", "list", "--offset", "7", "--limit", "1"}},
    {"space-zero-text", {"-o", "text", "space", "list", "--limit", "0"}},
    {"space-all-json", {"space", "list", "--all", "--limit", "1", "--offset", "2"}},
    {"space-all-text", {"-o", "text", "space", "list", "--all", "--limit", "1"}},
};

// The run as one text: exit code, standard output and standard error, the
// site's address (it names a port of this run) written {site}.
std::string transcript(const RunResult& r, const std::string& site_url) {
  return replace_all("exit " + std::to_string(r.code) + "\n--- stdout\n" + r.out + "--- stderr\n" + r.err, site_url,
                     "{site}");
}

TEST(ListingsE2E, PrintTheirGoldenOutputOnBothEditionsCountedOrNot) {
  const bool update = std::getenv("VELMORA_UPDATE_GOLDEN") != nullptr;
  const fs::path golden_dir = fs::path(VELMORA_SOURCE_DIR) / "tests/e2e/content/golden/listings";
  const fs::path home = testing::fresh_test_dir("velmora-listings-e2e");
  for (const bool cloud : {false, true}) {
    for (const bool counted : {true, false}) {
      SCOPED_TRACE(std::string(cloud ? "cloud" : "data center") + (counted ? ", counted" : ", uncounted"));
      FakeConfluence site(edition_options(cloud, counted));
      if (cloud) testing::add_cloud_routes(site);
      seed(site);
      const auto options = testing::site_run_options(home, site.url(), cloud);
      for (const auto& run : kRuns) {
        SCOPED_TRACE(run.name);
        const std::string got = transcript(testing::run_binary(binary(), run.args, options), site.url());
        const fs::path file = golden_dir / (std::string(cloud ? "cloud-" : "dc-") + run.name + ".txt");
        // Both answer shapes print the same; the counted one writes the file.
        if (update && counted) testing::write_text(file, got);
        EXPECT_EQ(got, testing::read_text(file)) << file;
      }
    }
  }
  fs::remove_all(home);
}

}  // namespace
}  // namespace velmora
