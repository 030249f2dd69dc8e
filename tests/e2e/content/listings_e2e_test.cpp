// `page list`, `blog list` and `space list` as the real binary against the fake site, on
// both editions: what they print, byte for byte, whether or not the server
// counts its listings, and which requests they send for it.
//
// The golden files under golden/listings were written by the binary that
// read every page with its body before slicing; VELMORA_UPDATE_GOLDEN=1
// rewrites them, running the binary VELMORA_LISTING_BINARY names when set.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <optional>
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
  // Blog posts after "News", one with labels and a property, and one of
  // another space.
  const std::string release = site.add_blog_post("DEV", "Release 2.0", "<p>What is <em>new</em>.</p>");
  site.add_label(release, "release");
  site.add_label(release, "news");
  site.set_property(release, "audience", json{{"teams", json::array({"ops", "dev"})}});
  site.add_blog_post("DEV", "Outage \"report\"", "<p>a &amp; b</p>");
  site.add_blog_post("OPS", "Ops only", "<p>ops</p>");
  site.add_blog_post("DEV", "Ünïcödé post", "");
  site.add_blog_post("DEV", "Last post", "<p>bye</p>");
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
    {"blog-json", {"blog", "list", "DEV"}},
    {"blog-text", {"-o", "text", "blog", "list", "DEV"}},
    {"blog-limit-json", {"blog", "list", "DEV", "--limit", "2"}},
    {"blog-limit-text", {"-o", "text", "blog", "list", "DEV", "--limit", "2"}},
    {"blog-offset-json", {"blog", "list", "DEV", "--offset", "1", "--limit", "3"}},
    {"blog-offset-text", {"-o", "text", "blog", "list", "DEV", "--offset", "1", "--limit", "3"}},
    {"blog-tail-text", {"-o", "text", "blog", "list", "DEV", "--offset", "3", "--limit", "3"}},
    {"blog-beyond-json", {"blog", "list", "DEV", "--offset", "20"}},
    {"blog-beyond-text", {"-o", "text", "blog", "list", "DEV", "--offset", "5", "--limit", "2"}},
    {"blog-zero-json", {"blog", "list", "DEV", "--limit", "0"}},
    {"blog-zero-text", {"-o", "text", "blog", "list", "DEV", "--limit", "0"}},
    {"blog-all-json", {"blog", "list", "DEV", "--all", "--limit", "2", "--offset", "1"}},
    {"blog-all-text", {"-o", "text", "blog", "list", "DEV", "--all", "--limit", "2"}},
    {"blog-fields-json", {"blog", "list", "DEV", "--offset", "1", "--limit", "2", "--fields", "id,title,labels"}},
    {"blog-by-id-text", {"-o", "text", "blog", "list", "98000", "--limit", "2"}},
    {"blog-empty-json", {"blog", "list", "EMPTY"}},
    {"blog-empty-text", {"-o", "text", "blog", "list", "EMPTY", "--limit", "1"}},
    {"blog-unknown-space", {"blog", "list", "NOPE"}},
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

// The ID in ".../content/{id}/label" or ".../content/{id}/property" (and
// their pages), or in ".../content/{id}": a read of one content's own.
std::optional<std::string> content_read(const RecordedRequest& r, const std::string& api) {
  const std::string prefix = api + "/content/";
  if (!r.path.starts_with(prefix)) return std::nullopt;
  const std::string rest = r.path.substr(prefix.size());
  const std::string id = rest.substr(0, rest.find('/'));
  if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return id;
}

bool expands(const RecordedRequest& r, const std::string& what) {
  const std::string expand = "," + r.query_value("expand").value_or("") + ",";
  return expand.find("," + what + ",") != std::string::npos;
}

std::uint64_t query_number(const RecordedRequest& r, const char* name) {
  return std::stoull(r.query_value(name).value_or("0"));
}

// `page list BIG --limit 3` and `blog list BIG --limit 3` on a space of 450
// pages and 450 blog posts, each with a property and more labels than an
// answer embeds: the body, labels and properties are asked for the window
// printed only (none for the text table, which shows none of them), and the
// total comes from the server's count or, where it gives none, from
// listings without expansions.
TEST(ListingsE2E, ContentListsReadBodiesLabelsAndPropertiesOfThePrintedRowsOnly) {
  const fs::path home = testing::fresh_test_dir("velmora-listings-e2e");
  const struct {
    std::uint64_t offset, limit, rows;
  } windows[] = {{0, 3, 3}, {200, 3, 3}, {449, 5, 1}};
  const struct {
    const char* command;
    const char* noun;
    bool blog;
  } kinds[] = {{"page", "pages", false}, {"blog", "blog posts", true}};
  for (const bool cloud : {false, true}) {
    for (const bool counted : {true, false}) {
      FakeOptions o = edition_options(cloud, counted);
      o.listing_caps["label"] = 1;
      FakeConfluence site(o);
      const std::string api = site.options().api_prefix;
      site.add_space("BIG", "Big space");
      std::vector<std::string> ids[2];
      for (const bool blog : {false, true}) {
        for (int i = 0; i < 450; ++i) {
          const std::string title = (blog ? "Post " : "Page ") + std::to_string(i);
          const std::string body = "<p>" + std::string(4000, 'x') + "</p>";
          const std::string id = blog ? site.add_blog_post("BIG", title, body) : site.add_page("BIG", title, body);
          ids[blog].push_back(id);
          site.add_label(id, "l" + std::to_string(i));
          site.add_label(id, "all");
          site.set_property(id, "p", i);
        }
      }
      const auto options = testing::site_run_options(home, site.url(), cloud);
      for (const auto& kind : kinds) {
        for (const auto& w : windows) {
          for (const bool text : {false, true}) {
            SCOPED_TRACE(std::string(kind.command) + (cloud ? ", cloud" : ", data center") +
                         (counted ? ", counted, " : ", uncounted, ") + (text ? "text from " : "json from ") +
                         std::to_string(w.offset));
            const std::vector<std::string> args{"-o",     text ? "text" : "json", kind.command,
                                                "list",   "BIG",                  "--offset",
                                                std::to_string(w.offset), "--limit", std::to_string(w.limit)};
            site.clear_requests();
            const RunResult r = testing::run_binary(binary(), args, options);
            ASSERT_EQ(r.code, 0) << r.err;
            const auto& all = ids[kind.blog];
            const std::set<std::string> printed(all.begin() + static_cast<std::ptrdiff_t>(w.offset),
                                                all.begin() + static_cast<std::ptrdiff_t>(w.offset + w.rows));
            if (text) {
              EXPECT_EQ(r.err, w.offset + w.rows < 450 ? "Showing first " + std::to_string(w.limit) + " of 450 " +
                                                             kind.noun + " - use --all to fetch all\n"
                                                       : "");
            } else {
              const json out = r.out_json();
              EXPECT_EQ(out["total"], 450);
              std::set<std::string> shown;
              for (const auto& item : out["items"]) shown.insert(item["id"].get<std::string>());
              EXPECT_EQ(shown, printed);
            }
            const auto sent = site.requests();
            std::vector<std::string> beyond;
            for (const auto& q : sent) {
              bool wanted = true;
              if (auto id = content_read(q, api)) {
                wanted = !text && printed.count(*id);
              } else if (q.path == api + "/content" &&
                         (expands(q, "body.storage") || expands(q, "metadata.labels"))) {
                wanted = !text && query_number(q, "start") >= w.offset &&
                         query_number(q, "start") + query_number(q, "limit") <= w.offset + w.limit;
              }
              if (!wanted) beyond.push_back(q.target);
            }
            EXPECT_TRUE(beyond.empty()) << beyond.size() << " requests read rows not printed, first "
                                        << beyond.front();
            if (counted && w.offset == 0)
              std::printf("%s list BIG --limit 3 (%s, %s): %zu requests\n", kind.command,
                          cloud ? "cloud" : "data center", text ? "text" : "json", sent.size());
          }
        }
      }
    }
  }
  fs::remove_all(home);
}

// `space list` asks for the spaces' home pages only in the window it
// prints, and counts the rest without them.
TEST(ListingsE2E, SpaceListExpandsThePrintedRowsOnly) {
  const fs::path home = testing::fresh_test_dir("velmora-listings-e2e");
  for (const bool cloud : {false, true}) {
    for (const bool counted : {true, false}) {
      SCOPED_TRACE(std::string(cloud ? "cloud" : "data center") + (counted ? ", counted" : ", uncounted"));
      FakeConfluence site(edition_options(cloud, counted));
      for (int i = 0; i < 120; ++i) site.add_space("S" + std::to_string(i), "Space " + std::to_string(i));
      const auto options = testing::site_run_options(home, site.url(), cloud);
      const RunResult r = testing::run_binary(binary(), {"space", "list", "--offset", "60", "--limit", "2"}, options);
      ASSERT_EQ(r.code, 0) << r.err;
      const json out = r.out_json();
      EXPECT_EQ(out["total"], 120);
      ASSERT_EQ(out["items"].size(), 2u);
      EXPECT_EQ(out["items"][0]["key"], "S60");
      std::vector<std::string> beyond;
      for (const auto& q : site.requests())
        if (expands(q, "homepage") &&
            (query_number(q, "start") < 60 || query_number(q, "start") + query_number(q, "limit") > 62))
          beyond.push_back(q.target);
      EXPECT_TRUE(beyond.empty()) << beyond.size() << " requests read rows not printed, first " << beyond.front();
    }
  }
  fs::remove_all(home);
}

}  // namespace
}  // namespace velmora
