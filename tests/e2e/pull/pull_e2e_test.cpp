// `velmora pull` as the real binary against the fake site, with a profile
// taken from the environment only.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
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
using testing::FaultStep;
using testing::RunResult;

void spit(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Every file below `dir` with its bytes, to see that a refused pull changed
// nothing.
std::map<std::string, std::string> tree_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out[fs::relative(e.path(), dir).string()] = e.is_regular_file() ? testing::read_text(e.path()) : "<dir>";
  return out;
}

// The content IDs of the page directories a pull printed.
std::vector<std::string> pulled_ids(const RunResult& r) {
  const json out = json::parse(r.out);
  std::vector<std::string> ids;
  for (const auto& item : out["items"]) {
    const std::string path = item["path"];
    ids.push_back(path.substr(path.rfind("--") + 2));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

class PullE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = testing::fresh_test_dir("velmora-pull-e2e");
    fs::create_directories(home_ / "config");
    fs::create_directories(work_());
    site_.add_space("DEV", "Development");
  }
  void TearDown() override { fs::remove_all(home_); }

  fs::path work_() const { return home_ / "work"; }

  // Runs velmora in `work_()` (or `cwd`); killed and failed after 30 s.
  RunResult run(const std::vector<std::string>& args, const std::optional<fs::path>& cwd = std::nullopt,
               const testing::Environment& extra_env = {}) {
    testing::RunOptions options;
    options.env = testing::profile_env(home_, home_ / "config", site_.url());
    for (const auto& [name, value] : extra_env) options.env[name] = value;
    options.scratch = home_;
    options.cwd = cwd.value_or(work_());
    return testing::run_binary(VELMORA_BINARY, args, options);
  }

  // The JSON error report's kind.
  static std::string error_kind(const RunResult& r) {
    auto e = json::parse(r.err, nullptr, false);
    if (!e.is_object() || !e.contains("error")) return "<no JSON error: " + r.err + ">";
    return e["error"]["kind"];
  }

  // Names beside the destinations that only a pull's staging or backup use.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& name : names_in(work_()))
      if (name.rfind(".velmora-", 0) == 0) out.push_back(name);
    return out;
  }

  FakeConfluence site_;
  fs::path home_;
};

TEST_F(PullE2E, PullPagePrintsTheListEnvelope) {
  const std::string parent = site_.add_page("DEV", "Parent");
  const std::string page = site_.add_page("DEV", "Release Notes", "<p>Hello <strong>world</strong></p>", parent);
  auto r = run({"-o", "json", "pull", "page", "DEV:Release Notes", "notes"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string dir = "notes/release-notes--" + page;
  EXPECT_EQ(json::parse(r.out),
            (json{{"items", json::array({json{{"path", dir}}})}, {"limit", 1}, {"offset", 0}, {"total", 1}}));
  const std::string index = testing::read_text(work_() / dir / "index.md");
  EXPECT_EQ(index.rfind("---\n", 0), 0u) << index;
  EXPECT_NE(index.find("Release Notes"), std::string::npos);
  EXPECT_NE(index.find(parent), std::string::npos) << "the unpulled parent is named by its ID:\n" << index;
  EXPECT_NE(index.find("**world**"), std::string::npos) << index;
  EXPECT_TRUE(fs::is_directory(work_() / dir / "attachments"));
  auto sidecar = json::parse(testing::read_text(work_() / dir / ".velmora.json"));
  EXPECT_EQ(sidecar["content_id"], page);
  EXPECT_EQ(sidecar["provider"], "data_center");
  EXPECT_EQ(sidecar["remote_parent_id"], parent);
  EXPECT_EQ(sidecar["site_url"], site_.url());
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(PullE2E, PullTreeNestsPagesWithTheirAttachmentsAndReplacesACleanTree) {
  const std::string home = site_.add_page("DEV", "Home", "<p>Start</p>");
  const std::string guide = site_.add_page("DEV", "Guide", "<p>Read</p>", home);
  const std::string faq = site_.add_page("DEV", "FAQ", "<p>Ask</p>", guide);
  site_.add_attachment(guide, "diagram.png", std::string("\x89PNG\0\x01", 6), "image/png");
  site_.add_attachment(faq, "notes.txt", "n1", "text/plain");

  auto r = run({"-o", "text", "pull", "tree", home, "site"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string home_dir = "site/home--" + home;
  const std::string guide_dir = home_dir + "/guide--" + guide;
  const std::string faq_dir = guide_dir + "/faq--" + faq;
  EXPECT_EQ(r.out, home_dir + "\n" + guide_dir + "\n" + faq_dir + "\n");
  EXPECT_EQ(testing::read_text(work_() / guide_dir / "attachments" / "diagram.png"), std::string("\x89PNG\0\x01", 6));
  EXPECT_EQ(testing::read_text(work_() / faq_dir / "attachments" / "notes.txt"), "n1");
  EXPECT_NE(testing::read_text(work_() / faq_dir / "index.md").find("Guide"), std::string::npos);

  // Unchanged locally: the next pull replaces it with the new remote state.
  site_.edit([&](std::map<std::string, testing::FakeContent>& contents, std::vector<testing::FakeSpace>&) {
    contents[faq].body = "<p>Answered</p>";
    contents[faq].version = 2;
  });
  auto again = run({"-o", "text", "pull", "tree", home, "site"});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_NE(testing::read_text(work_() / faq_dir / "index.md").find("Answered"), std::string::npos);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(PullE2E, PullSpaceIncludesBlogPosts) {
  const std::string page = site_.add_page("DEV", "Overview", "<p>Space home</p>");
  const std::string blog = site_.add_blog_post("DEV", "Release 2.0", "<p>Shipped</p>");
  site_.add_page("OTHER", "Elsewhere");
  auto r = run({"-o", "json", "pull", "space", "DEV", "space"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto out = json::parse(r.out);
  EXPECT_EQ(out["total"], 2);
  EXPECT_EQ(out["items"][0]["path"], "space/overview--" + page);
  EXPECT_EQ(out["items"][1]["path"], "space/blog-posts/release-2-0--" + blog);
  const std::string blog_index = testing::read_text(work_() / "space" / "blog-posts" / ("release-2-0--" + blog) / "index.md");
  EXPECT_NE(blog_index.find("type: blog\n"), std::string::npos) << blog_index;
  EXPECT_EQ(names_in(work_() / "space"), (std::vector<std::string>{"blog-posts", "overview--" + page}));
}

// A title in another script gives a folder name a reader can say, word by
// word; accented Latin keeps its base letters.
TEST_F(PullE2E, TitlesInOtherScriptsGiveReadableFolderNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"Ελληνικά Straße", "ellenika-strasse"},
      {"Отчёт за квартал", "otchet-za-kvartal"},
      {"Жизнь и щука", "zhizn-i-shchuka"},
      {"日本語のページ", "ri-ben-yunopeji"},
      {"中文页面", "zhong-wen-ye-mian"},
      {"한국어 페이지", "hangug-eo-peiji"},
      {"Ça va où, Zoë? Ærø", "ca-va-ou-zoe-aero"},
      {"☃ ✔", "untitled"},
  };
  std::vector<std::string> expected;
  for (const auto& [title, name] : cases) expected.push_back("space/" + name + "--" + site_.add_page("DEV", title));
  auto r = run({"-o", "json", "pull", "space", "DEV", "space"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> paths;
  const json out = json::parse(r.out);
  for (const auto& item : out["items"]) paths.push_back(item["path"]);
  std::sort(paths.begin(), paths.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(paths, expected);
}

// The space listing carries each page's first window of attachments: only
// a page with more than the window holds is listed on its own.
TEST_F(PullE2E, PullSpaceTakesAttachmentsFromTheListing) {
  std::vector<std::string> pages;
  for (int i = 0; i < 5; ++i) pages.push_back(site_.add_page("DEV", "Page " + std::to_string(i)));
  site_.add_attachment(pages[1], "a.txt", "a1", "text/plain");
  site_.add_attachment(pages[1], "b.png", "b1", "image/png");
  for (int i = 0; i < 30; ++i) site_.add_attachment(pages[3], "f" + std::to_string(i) + ".txt", std::to_string(i));
  auto r = run({"-o", "json", "pull", "space", "DEV", "space"});
  ASSERT_EQ(r.code, 0) << r.err;
  const fs::path second = work_() / "space" / ("page-1--" + pages[1]) / "attachments";
  EXPECT_EQ(testing::read_text(second / "b.png"), "b1");
  const fs::path fourth = work_() / "space" / ("page-3--" + pages[3]) / "attachments";
  EXPECT_EQ(names_in(fourth).size(), 30u);
  EXPECT_EQ(testing::read_text(fourth / "f29.txt"), "29");
  auto sidecar = json::parse(testing::read_text(second.parent_path() / ".velmora.json"));
  EXPECT_EQ(sidecar["attachment_map"]["b.png"]["media_type"], "image/png");
  EXPECT_EQ(sidecar["attachment_map"]["b.png"]["remote_version"], 1);

  std::vector<std::string> listed;
  std::size_t others = 0;
  for (const auto& q : site_.requests()) {
    if (q.path.starts_with("/download/")) continue;
    ++others;
    if (q.path.ends_with("/child/attachment")) listed.push_back(q.path);
  }
  const std::string alone = "/rest/api/content/" + pages[3] + "/child/attachment";
  EXPECT_EQ(listed, (std::vector<std::string>{alone, alone})) << "in the server's windows of 25";
  // The space, one answer of pages, one of blog posts, and per page its
  // properties; the one attachment listing.
  EXPECT_EQ(others, 3u + 5u + 2u);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(PullE2E, DirtyDestinationIsRefusedUntilForced) {
  const std::string page = site_.add_page("DEV", "Home", "<p>Remote</p>");
  ASSERT_EQ(run({"pull", "page", page, "docs"}).code, 0);
  const fs::path index = work_() / "docs" / ("home--" + page) / "index.md";
  spit(index, testing::read_text(index) + "\n\nLocal edit.");
  spit(work_() / "docs" / "mine.txt", "unmanaged");
  const auto before = tree_of(work_() / "docs");
  site_.clear_requests();

  auto refused = run({"-o", "json", "pull", "page", page, "docs"});
  EXPECT_EQ(refused.code, 7) << refused.err;
  EXPECT_EQ(error_kind(refused), "conflict");
  EXPECT_EQ(tree_of(work_() / "docs"), before);
  EXPECT_TRUE(site_.requests().empty()) << "nothing is read before the destination check";
  EXPECT_TRUE(leftovers().empty());

  auto text = run({"-o", "text", "pull", "page", page, "docs"});
  EXPECT_EQ(text.code, 7);
  EXPECT_NE(text.err.find("error: pull destination `docs` contains local changes or unmanaged files"),
            std::string::npos)
      << text.err;
  EXPECT_NE(text.err.find("Try: run `velmora plan docs` to see the changes; choose an empty destination"),
            std::string::npos)
      << text.err;

  // The edit goes; the file pull never wrote stays.
  auto forced = run({"pull", "page", page, "docs", "--force"});
  ASSERT_EQ(forced.code, 0) << forced.err;
  EXPECT_EQ(testing::read_text(index).find("Local edit."), std::string::npos);
  EXPECT_EQ(testing::read_text(work_() / "docs" / "mine.txt"), "unmanaged");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(PullE2E, ForceNeverReplacesAFolderThatHoldsNoPulledPage) {
  site_.add_page("DEV", "Home", "<p>Remote</p>");
  spit(work_() / "somewhere" / ".ssh" / "id_ed25519", "secret");
  spit(work_() / "somewhere" / "Documents" / "notes.txt", "mine");
  const auto before = tree_of(work_() / "somewhere");
  site_.clear_requests();
  auto refused = run({"-o", "json", "pull", "space", "DEV", "somewhere", "--force"});
  EXPECT_EQ(refused.code, 7) << refused.err;
  EXPECT_EQ(error_kind(refused), "conflict");
  EXPECT_EQ(tree_of(work_() / "somewhere"), before);
  EXPECT_TRUE(site_.requests().empty());
  EXPECT_TRUE(leftovers().empty());
}

// A page retitled locally and applied: apply writes the new title into the
// links of the pages linking to it, and those pages are as the server
// holds them, not local changes a pull would be refused over; also where a
// sidecar (as an older release wrote it) keeps no digest of the Markdown,
// so that plan converts the page every time.
TEST_F(PullE2E, PullAfterApplyingALocalRenameIsNotRefusedOverTheRelinkedPages) {
  const std::string target = site_.add_page("DEV", "Target", "<p>target</p>");
  site_.add_page("DEV", "Plain", R"(<p>See <ac:link><ri:page ri:content-title="Target" /></ac:link>.</p>)");
  site_.add_page("DEV", "Worded",
                 R"(<p><ac:link><ri:page ri:content-title="Target" /><ac:plain-text-link-body>)"
                 R"(<![CDATA[the target]]></ac:plain-text-link-body></ac:link></p>)");
  ASSERT_EQ(run({"pull", "space", "DEV", "space"}).code, 0);
  for (const auto& e : fs::recursive_directory_iterator(work_() / "space")) {
    if (e.path().filename() != ".velmora.json" || !e.path().parent_path().filename().string().starts_with("worded"))
      continue;
    json sidecar = json::parse(testing::read_text(e.path()));
    sidecar.erase("last_pulled_hash");
    sidecar.erase("last_pulled_body_markdown");
    spit(e.path(), sidecar.dump(2));
  }
  auto before = run({"-o", "json", "plan", "space"});
  ASSERT_EQ(before.code, 0) << before.err;
  ASSERT_EQ(before.out_json()["items"].size(), 1u) << before.out;
  const fs::path index = work_() / "space" / ("target--" + target) / "index.md";
  std::string text = testing::read_text(index);
  text.replace(text.find("title: Target"), 13, "title: Target Renamed");
  spit(index, text);
  auto applied = run({"apply", "space"});
  ASSERT_EQ(applied.code, 0) << applied.err;
  auto plan = run({"-o", "json", "plan", "space"});
  ASSERT_EQ(plan.code, 0) << plan.err;
  EXPECT_EQ(plan.out_json()["items"].size(), 1u) << plan.out;
  auto pulled = run({"pull", "space", "DEV", "space"});
  EXPECT_EQ(pulled.code, 0) << pulled.err;
}

TEST_F(PullE2E, SymbolicLinkDestinationIsRefused) {
  const std::string page = site_.add_page("DEV", "Home");
  fs::create_directories(work_() / "real");
  fs::create_directory_symlink("real", work_() / "link");
  auto r = run({"-o", "json", "pull", "page", page, "link", "--force"});
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_EQ(error_kind(r), "invalid_input");
  EXPECT_TRUE(fs::is_empty(work_() / "real"));
}

TEST_F(PullE2E, HostileRemoteNamesStayInsideTheDestination) {
  const std::string page = site_.add_page("DEV", "../../x", "<p>Climb</p>");
  auto r = run({"-o", "json", "pull", "page", page, "out/site"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["items"][0]["path"], "out/site/x--" + page);
  EXPECT_EQ(names_in(work_()), std::vector<std::string>{"out"});
  EXPECT_EQ(names_in(work_() / "out"), std::vector<std::string>{"site"});
  EXPECT_EQ(names_in(home_), (std::vector<std::string>{"config", "stderr", "stdout", "work"}));

  // An attachment title that would climb out is refused before anything is
  // written, and the previous pull stays as it was.
  site_.add_attachment(page, "../../evil.txt", "evil");
  const auto before = tree_of(work_() / "out");
  auto refused = run({"-o", "json", "pull", "page", page, "out/site"});
  EXPECT_EQ(refused.code, 5) << refused.err;
  EXPECT_EQ(error_kind(refused), "api_error");
  EXPECT_EQ(tree_of(work_() / "out"), before);
  EXPECT_EQ(names_in(home_), (std::vector<std::string>{"config", "stderr", "stdout", "work"}));
  EXPECT_FALSE(fs::exists(work_() / "evil.txt"));
}

TEST_F(PullE2E, FilteredSpacePullNeedsAnEmptyDestinationAndEscapesItsQuery) {
  const std::string page = site_.add_page("DEV", "Changed", "<p>New</p>");
  spit(work_() / "full" / "keep.txt", "k");
  spit(work_() / "full" / "old--1" / "index.md", "---\ntitle: Old\n---\n");
  spit(work_() / "full" / "old--1" / ".velmora.json", "{}");
  auto refused = run({"-o", "json", "pull", "space", "DEV", "full", "--since", "2024-01-01", "--force"});
  EXPECT_EQ(refused.code, 2) << refused.err;
  EXPECT_EQ(error_kind(refused), "invalid_input");
  EXPECT_EQ(testing::read_text(work_() / "full" / "keep.txt"), "k");

  auto r = run({"-o", "json", "pull", "space", "DEV", "recent", "--since", "2024-01-01"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["items"][0]["path"], "recent/changed--" + page);
  auto searches = site_.requests_to("/rest/api/content/search");
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_NE(searches[0].query_value("cql").value_or("").find("space = \"DEV\" AND lastModified > \"2024-01-01\""),
            std::string::npos)
      << searches[0].target;

  // A quote in the space key stays inside the CQL string.
  site_.clear_requests();
  auto odd = run({"-o", "json", "pull", "space", "D\"E\\V", "odd", "--since", "2024-01-01"});
  ASSERT_EQ(odd.code, 0) << odd.err;
  searches = site_.requests_to("/rest/api/content/search");
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_NE(searches[0].query_value("cql").value_or("").find("space = \"D\\\"E\\\\V\" AND"), std::string::npos)
      << searches[0].target;
}

// A search that answers with content of other spaces (misbehaving, or
// shared): only the requested space is pulled, by the space each record
// read names whatever its result claimed, and each other one is named.
TEST_F(PullE2E, FilteredSpacePullKeepsOnlyTheRequestedSpace) {
  site_.add_space("OTHER", "Other");
  const std::string mine = site_.add_page("DEV", "Mine", "<p>m</p>");
  const std::string theirs = site_.add_page("OTHER", "Theirs", "<p>t</p>");
  const std::string disguised = site_.add_page("OTHER", "Disguised", "<p>d</p>");
  const std::string comment = site_.add_comment(mine, "<p>c</p>");
  auto hit = [](const std::string& id, const std::string& type, const std::string& title, const std::string& space) {
    return json{{"id", id},         {"type", type}, {"title", title}, {"status", "current"},
                {"space", {{"key", space}}}, {"_links", json::object()}};
  };
  const json answer = {{"results", json::array({hit(mine, "page", "Mine", "DEV"), hit(theirs, "page", "Theirs", "OTHER"),
                                                hit(disguised, "page", "Disguised", "DEV"),
                                                hit(comment, "comment", "Re: Mine", "DEV")})},
                       {"limit", 200}, {"size", 4}, {"totalSize", 4}, {"_links", json::object()}};
  site_.add_fault("GET", "/rest/api/content/search", {FaultStep::status_only(200, answer.dump())});
  auto r = run({"-o", "json", "pull", "space", "DEV", "recent", "--since", "2024-01-01"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(pulled_ids(r), std::vector<std::string>{mine});
  EXPECT_EQ(names_in(work_() / "recent"), std::vector<std::string>{"mine--" + mine});
  for (const auto& [title, id] : {std::pair{"Theirs", theirs}, std::pair{"Disguised", disguised}})
    EXPECT_NE(r.err.find(std::string("warning: skipped search result `") + title + "` (content " + id +
                         "): it is in space OTHER, not in DEV"),
              std::string::npos)
        << r.err;
  EXPECT_TRUE(site_.requests_to("/rest/api/content/" + theirs).empty()) << "a result of another space is not read";
}

TEST_F(PullE2E, FilteredSpacePullPagesThroughFullSearchPages) {
  FakeOptions options = site_.options();
  options.send_total_size = false;
  options.listing_caps.clear();  // a server that gives the 200 asked for
  site_.set_options(options);
  for (int i = 0; i < 200; ++i) site_.add_page("DEV", "Page " + std::to_string(i));
  auto r = run({"-o", "json", "pull", "space", "DEV", "recent", "--since", "2024-01-01"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["total"], 200);
  // A full page of 200 without a total asks once more.
  EXPECT_EQ(site_.requests_to("/rest/api/content/search").size(), 2u);
}

// A server that caps the search at 25 whatever is asked: every page is
// pulled however the server says that more follow. Comments match the
// query too; they are not pulled but still move the next page's start.
TEST_F(PullE2E, FilteredSpacePullReadsEverySearchPageOfACappedServer) {
  struct Case {
    const char* name;
    bool total;
    bool next;
  };
  const Case cases[] = {
      {"total and next link", true, true},
      {"next link only", false, true},
      {"total only", true, false},
      {"neither, a full page of the reported limit", false, false},
  };
  std::vector<std::string> pages;
  for (int i = 0; i < 60; ++i) {
    pages.push_back(site_.add_page("DEV", "Page " + std::to_string(i)));
    if (i % 10 == 0) site_.add_comment(pages.back(), "<p>c</p>");
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOptions options = site_.options();
    options.listing_caps["search"] = 25;
    options.send_total_size = c.total;
    options.send_next_links = c.next;
    site_.set_options(options);
    site_.clear_requests();
    const std::string dest = std::string("recent-") + std::to_string(&c - cases);
    auto r = run({"-o", "json", "pull", "space", "DEV", dest, "--since", "2024-01-01"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)["total"], 60);
    std::vector<std::string> expected = pages;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(pulled_ids(r), expected);
    std::vector<std::string> starts;
    for (const auto& q : site_.requests_to("/rest/api/content/search"))
      starts.push_back(q.query_value("start").value_or("?"));
    EXPECT_EQ(starts, (std::vector<std::string>{"0", "25", "50"}));
  }
}

// Cloud pages its search by cursor and ignores "start": the pull follows
// the next links, where asking by start would read the first page forever.
TEST_F(PullE2E, FilteredCloudSpacePullFollowsTheSearchCursor) {
  FakeConfluence cloud(testing::cloud_options());
  testing::add_cloud_routes(cloud);
  cloud.add_space("DEV", "Development");
  std::vector<std::string> pages;
  for (int i = 0; i < 30; ++i) pages.push_back(cloud.add_page("DEV", "Page " + std::to_string(i)));
  FakeOptions options = cloud.options();
  options.listing_caps["search"] = 25;
  cloud.set_options(options);
  testing::RunOptions run_options;
  run_options.env = testing::profile_env(home_, home_ / "config", cloud.url());
  run_options.env["VELMORA_PROVIDER"] = "cloud";
  run_options.scratch = home_;
  run_options.cwd = work_();
  auto r = testing::run_binary(VELMORA_BINARY, {"-o", "json", "pull", "space", "DEV", "recent", "--since", "2024-01-01"},
                               run_options);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(pulled_ids(r), pages);
  std::vector<std::string> cursors;
  for (const auto& q : cloud.requests_to("/wiki/rest/api/content/search"))
    cursors.push_back(q.query_value("cursor").value_or("-"));
  EXPECT_EQ(cursors, (std::vector<std::string>{"-", "cur19"}));
}

// Each sidecar records the site in normal form; a scoped token's requests
// go through the API gateway, and the site recorded is still the profile's.
TEST_F(PullE2E, SidecarRecordsTheProfilesSiteNotTheGateway) {
  const std::string root = testing::gateway_root("cid-1");
  FakeConfluence gateway(testing::cloud_options(root, "Bearer scoped-token"));
  testing::add_cloud_routes(gateway, root);
  gateway.add_space("DEV", "Development");
  const std::string page = gateway.add_page("DEV", "Home", "<p>Start</p>");
  testing::RunOptions run_options;
  run_options.env = testing::base_env(home_, home_ / "config");
  run_options.env["VELMORA_PROVIDER"] = "cloud";
  run_options.env["VELMORA_DOMAIN"] = "https://Example.Atlassian.net:443/";
  run_options.env["VELMORA_AUTH_TYPE"] = "bearer";
  run_options.env["VELMORA_TOKEN"] = "scoped-token";
  run_options.env["VELMORA_TOKEN_KIND"] = "scoped";
  run_options.env["VELMORA_CLOUD_ID"] = "cid-1";
  run_options.env["VELMORA_API_GATEWAY"] = gateway.url();
  run_options.scratch = home_;
  run_options.cwd = work_();
  auto r = testing::run_binary(VELMORA_BINARY, {"-o", "json", "pull", "page", page, "site"}, run_options);
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_FALSE(gateway.requests().empty());
  auto sidecar = json::parse(testing::read_text(work_() / "site" / ("home--" + page) / ".velmora.json"));
  EXPECT_EQ(sidecar["site_url"], "https://example.atlassian.net");
}

// The pulled directories lie below the destination, so a destination name
// that is not UTF-8 cannot be written as JSON: refused before anything is
// read; text output names the directories lossily.
TEST_F(PullE2E, DestinationThatIsNotUtf8IsRefusedInJsonBeforeAnyRequest) {
  const std::string page = site_.add_page("DEV", "Home");
  const std::string dest = std::string("caf\xe9");
  site_.clear_requests();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-o", "json", "pull", "page", page, dest},
        std::vector<std::string>{"-o", "json", "pull", "space", "DEV", dest}}) {
    SCOPED_TRACE(args[3]);
    auto refused = run(args);
    EXPECT_EQ(refused.code, 2) << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(error_kind(refused), "invalid_input");
    EXPECT_EQ(json::parse(refused.err)["error"]["message"], "path contains invalid UTF-8 characters");
  }
  EXPECT_TRUE(site_.requests().empty());
  EXPECT_TRUE(fs::is_empty(work_()));

  auto text = run({"-o", "text", "pull", "page", page, dest});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out, "caf\xef\xbf\xbd/home--" + page + "\n");
  EXPECT_TRUE(fs::exists(work_() / dest / ("home--" + page) / "index.md"));
}

// Pulls into folders side by side: one's work folders are none of the
// other's business while it runs, and its leftovers are its own to remove.
TEST_F(PullE2E, APullLeavesTheStagingOfAnotherDestinationAlone) {
  const std::string page = site_.add_page("DEV", "Home", "<p>Remote</p>");
  site_.add_attachment(page, "slow.bin", "bytes");
  ASSERT_EQ(run({"pull", "page", page, "other"}).code, 0);

  // While a pull of `other` waits for its download, its staging folder is
  // live: a pull of `site` does not report it.
  site_.add_fault("GET", "/download/*", {FaultStep::delayed(std::chrono::milliseconds(3000))});
  RunResult slow;
  testing::RunOptions slow_options;
  slow_options.env = testing::profile_env(home_, home_ / "config", site_.url());
  slow_options.scratch = home_ / "slow";  // its own output files
  slow_options.cwd = work_();
  fs::create_directories(slow_options.scratch);
  std::thread running([&] { slow = testing::run_binary(VELMORA_BINARY, {"pull", "page", page, "other"}, slow_options); });
  auto downloading = [&] {
    for (const auto& r : site_.requests())
      if (r.path.starts_with("/download/")) return true;
    return false;
  };
  site_.clear_requests();
  for (int i = 0; i < 1000 && !downloading(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(leftovers().size(), 1u);
  auto beside = run({"pull", "page", page, "site"});
  auto plan = run({"plan", "other"});
  running.join();
  ASSERT_EQ(slow.code, 0) << slow.err;
  EXPECT_EQ(slow.err, "");
  EXPECT_EQ(beside.code, 0) << beside.err;
  EXPECT_EQ(beside.err, "") << "a running pull's folder is no leftover";
  EXPECT_EQ(plan.err, "");
  EXPECT_TRUE(leftovers().empty());
  site_.clear_faults();

  // Killed: the leftover is reported beside it as the other folder's, and
  // only that folder's next pull removes it.
  auto killed = run({"pull", "page", page, "other"}, std::nullopt, {{"VELMORA_FAULT_AT", "pull:before-swap"}});
  EXPECT_EQ(killed.code, -1) << killed.err;
  const auto staging = leftovers();
  ASSERT_EQ(staging.size(), 1u);
  const std::string folder = "./" + staging[0];
  auto next_to_it = run({"pull", "page", page, "site"});
  EXPECT_EQ(next_to_it.code, 0) << next_to_it.err;
  EXPECT_EQ(next_to_it.err, "warning: `" + folder + "` was left by a stopped pull; `./other` is whole without it; "
                                "remove it with `rm -r '" + folder + "'`\n");
  EXPECT_EQ(leftovers(), staging);
  auto own = run({"pull", "page", page, "other"});
  EXPECT_EQ(own.code, 0) << own.err;
  EXPECT_EQ(own.err, "note: removed `" + folder + "`, left by a stopped pull of `other`\n");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(PullE2E, RelativeDestinationStagesInTheCurrentDirectory) {
  const std::string page = site_.add_page("DEV", "Home");
  auto r = run({"-o", "text", "pull", "page", page, "site"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "site/home--" + page + "\n");
  EXPECT_EQ(names_in(work_()), std::vector<std::string>{"site"});

  // With a trailing separator the staging still goes beside the destination,
  // never into it.
  auto slash = run({"-o", "text", "pull", "page", page, "site/"});
  ASSERT_EQ(slash.code, 0) << slash.err;
  EXPECT_EQ(slash.out, "site/home--" + page + "\n");
  EXPECT_EQ(names_in(work_()), std::vector<std::string>{"site"});
  EXPECT_EQ(names_in(work_() / "site"), std::vector<std::string>{"home--" + page});
}

// The doctor checks named "pull_leftovers", as [status, details].
std::vector<std::vector<std::string>> leftover_checks(const RunResult& doctor) {
  std::vector<std::vector<std::string>> out;
  const json report = json::parse(doctor.out);
  for (const auto& check : report["checks"])
    if (check["name"] == "pull_leftovers")
      out.push_back({check["status"].get<std::string>(), check["details"].get<std::string>()});
  return out;
}

TEST_F(PullE2E, StoppedPullIsReportedByTheNextPullPlanAndDoctor) {
  const std::string page = site_.add_page("DEV", "Home", "<p>Remote</p>");
  ASSERT_EQ(run({"pull", "page", page, "site"}).code, 0);
  const auto pulled = tree_of(work_() / "site");

  // Killed with the new snapshot staged: the destination is whole, and the
  // staging folder is reported until removed.
  auto killed = run({"pull", "page", page, "site"}, std::nullopt, {{"VELMORA_FAULT_AT", "pull:before-swap"}});
  EXPECT_EQ(killed.code, -1) << killed.err;
  EXPECT_EQ(tree_of(work_() / "site"), pulled);
  const auto staging = leftovers();
  ASSERT_EQ(staging.size(), 1u);
  const std::string folder = "./" + staging[0];
  const std::string staging_text =
      "`" + folder + "` was left by a stopped pull; `site` is whole without it; remove it with `rm -r '" + folder +
      "'`";
  auto plan = run({"plan", "site"});
  EXPECT_EQ(plan.code, 0) << plan.err;
  EXPECT_NE(plan.err.find("warning: " + staging_text + "\n"), std::string::npos) << plan.err;
  auto doctor = run({"-o", "json", "doctor", "--offline", "--path", "site"});
  EXPECT_EQ(leftover_checks(doctor), (std::vector<std::vector<std::string>>{{"warn", staging_text}})) << doctor.out;
  // The next pull of the same destination removes it, and says so once.
  auto again = run({"pull", "page", page, "site"});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.err, "note: removed `" + folder + "`, left by a stopped pull of `site`\n");
  EXPECT_TRUE(leftovers().empty());
  const auto repulled = tree_of(work_() / "site");

  // Stopped between the two renames of the fallback swap (the in-process
  // tests stop it there): the old tree lives only in the backup, named for
  // "site" and naming it. Pull, plan and doctor refuse and name the command
  // that restores it.
  const std::string backup = ".velmora-backup-fbae041b02c4-STOPPD";
  fs::create_directories(work_() / backup);
  std::ofstream(work_() / backup / "destination") << "site";
  fs::rename(work_() / "site", work_() / backup / "previous");
  const std::string restore = "mv './" + backup + "/previous' 'site' && rm -r './" + backup + "'";
  const std::string backup_text = "`./" + backup + "` holds the tree that was in `site` before a pull was stopped, "
                                  "and `site` is missing; restore it with `" + restore + "`";
  site_.clear_requests();
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-o", "json", "pull", "page", page, "site"},
                                               std::vector<std::string>{"-o", "json", "plan", "site"}}) {
    SCOPED_TRACE(args[2]);
    auto refused = run(args);
    EXPECT_EQ(refused.code, 7) << refused.err;
    EXPECT_EQ(error_kind(refused), "conflict");
    auto e = json::parse(refused.err)["error"];
    EXPECT_EQ(e["message"], "a backup left by a stopped pull lies beside `site`");
    EXPECT_EQ(e["hint"], backup_text);
    EXPECT_FALSE(fs::exists(work_() / "site"));
  }
  EXPECT_TRUE(site_.requests().empty()) << "nothing is read before the check";
  auto failing = run({"-o", "json", "doctor", "--offline", "--path", "site"});
  EXPECT_NE(failing.code, 0);
  EXPECT_EQ(leftover_checks(failing), (std::vector<std::vector<std::string>>{{"fail", backup_text}})) << failing.out;

  // The hint's command is all it takes.
  testing::RunOptions sh;
  sh.env = testing::base_env(home_, home_ / "config");
  sh.scratch = home_;
  sh.cwd = work_();
  ASSERT_EQ(testing::run_binary("/bin/sh", {"-c", restore}, sh).code, 0);
  EXPECT_EQ(tree_of(work_() / "site"), repulled);
  EXPECT_TRUE(leftovers().empty());
  auto clean = run({"plan", "site"});
  EXPECT_EQ(clean.code, 0) << clean.err;
  EXPECT_EQ(clean.err, "");
}

// A backup beside a destination may hold another folder's tree: its hint
// restores it under that folder's name, and an older backup that names no
// folder is not taken for this one's.
TEST_F(PullE2E, ABackupOfAnotherFolderIsRestoredUnderItsOwnName) {
  const std::string page = site_.add_page("DEV", "Home", "<p>Remote</p>");
  ASSERT_EQ(run({"pull", "page", page, "lk/docs"}).code, 0);
  const fs::path lk = work_() / "lk";
  // What a pull of lk/docs stopped between its renames leaves.
  const std::string named = ".velmora-backup-46b42b4229cd-STOPPD";
  fs::create_directories(lk / named);
  std::ofstream(lk / named / "destination") << "docs";
  fs::rename(lk / "docs", lk / named / "previous");
  // Told as the docs folder's own, from beside lk/other too.
  const std::string named_text = "`lk/" + named + "` holds the tree that was in `lk/docs` before a pull was stopped, "
                                 "and `lk/docs` is missing; restore it with `mv 'lk/" + named + "/previous' 'lk/docs'"
                                 " && rm -r 'lk/" + named + "'`";
  auto other = run({"-o", "json", "pull", "page", page, "lk/other"});
  EXPECT_EQ(other.code, 0) << other.err;
  EXPECT_EQ(other.err.substr(0, other.err.find('\n') + 1), "warning: " + named_text + "\n");
  auto own = run({"-o", "json", "pull", "page", page, "lk/docs"});
  EXPECT_EQ(own.code, 7) << own.err;
  EXPECT_EQ(json::parse(own.err)["error"]["hint"], named_text);

  // An older backup names no folder: no restore under a guessed name.
  fs::rename(lk / named, lk / ".velmora-backup-OLDONE");
  fs::remove(lk / ".velmora-backup-OLDONE" / "destination");
  const std::string old_text = "`lk/.velmora-backup-OLDONE` holds the tree of a folder beside `lk/other` from "
                               "before a pull was stopped, and does not say which; restore it under that folder's "
                               "name with `mv 'lk/.velmora-backup-OLDONE/previous' 'lk/FOLDER' && rmdir "
                               "'lk/.velmora-backup-OLDONE'`";
  auto refused = run({"-o", "json", "pull", "page", page, "lk/other", "--force"});
  EXPECT_EQ(refused.code, 7) << refused.err;
  EXPECT_EQ(json::parse(refused.err)["error"]["hint"], old_text);
  EXPECT_TRUE(fs::exists(lk / ".velmora-backup-OLDONE" / "previous"));
}

// A Data Center site installed under a context path, answering as the
// service does ("att" attachment IDs, links relative to "_links.base",
// listings capped at 25 records), driven through the real binary.
TEST(ContextPathE2E, DataCenterUnderAContextPathPullsAndChangesAttachments) {
  const fs::path home = testing::fresh_test_dir("velmora-context-e2e");
  fs::create_directories(home / "config");
  fs::create_directories(home / "work");
  FakeOptions options;
  options.context_path = "/confluence";
  options.api_prefix = "/confluence/rest/api";
  for (const char* listing : {"search", "content", "child", "space", "label", "property"})
    options.listing_caps[listing] = 25;
  FakeConfluence site(options);
  site.add_space("DOC", "Docs");
  std::vector<std::string> pages;
  for (int i = 0; i < 60; ++i) pages.push_back(site.add_page("DOC", "Page " + std::to_string(i)));
  const std::string page = pages[0];
  std::vector<std::string> attachments;
  for (int i = 0; i < 30; ++i)
    attachments.push_back(site.add_attachment(page, "file" + std::to_string(i) + ".txt", "data " + std::to_string(i)));
  const std::string att = attachments[0];
  ASSERT_TRUE(att.starts_with("att"));

  auto run = [&](const std::vector<std::string>& args) {
    testing::RunOptions run_options;
    run_options.env = testing::profile_env(home, home / "config", site.url() + "/confluence");
    run_options.scratch = home;
    run_options.cwd = home / "work";
    return testing::run_binary(VELMORA_BINARY, args, run_options);
  };

  // Every page and every attachment, each asked under the context path.
  auto pulled = run({"-o", "json", "pull", "space", "DOC", "site"});
  ASSERT_EQ(pulled.code, 0) << pulled.err;
  std::vector<std::string> expected = pages;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(pulled_ids(pulled), expected);
  const fs::path files = home / "work" / "site" / ("page-0--" + page) / "attachments";
  std::size_t downloaded = 0;
  if (fs::is_directory(files))
    for (const auto& entry : fs::directory_iterator(files)) downloaded += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(downloaded, attachments.size());
  EXPECT_EQ(testing::read_text(files / "file7.txt"), "data 7");
  for (const auto& r : site.requests()) EXPECT_TRUE(r.path.starts_with("/confluence/")) << r.path;
  // The site is recorded with its context path.
  EXPECT_EQ(json::parse(testing::read_text(files.parent_path() / ".velmora.json"))["site_url"],
            site.url() + "/confluence");

  // Download, replace and delete by the "att" ID the server gave.
  auto download = run({"attachment", "download", page, att, (home / "copy.txt").string()});
  ASSERT_EQ(download.code, 0) << download.err;
  EXPECT_EQ(testing::read_text(home / "copy.txt"), "data 0");
  std::ofstream(home / "file0.txt") << "new bytes";
  auto replaced = run({"attachment", "upload", page, "--file", (home / "file0.txt").string(), "--replace", "--yes"});
  ASSERT_EQ(replaced.code, 0) << replaced.err;
  EXPECT_EQ(site.content(att)->body, "new bytes");
  EXPECT_EQ(site.requests_to("/confluence/rest/api/content/" + page + "/child/attachment/" + att + "/data").size(), 1u);
  auto deleted = run({"attachment", "delete", page, att, "--yes"});
  ASSERT_EQ(deleted.code, 0) << deleted.err;
  EXPECT_FALSE(site.content(att).has_value());

  // A PUT whose connection drops before any answer reaches the server once,
  // and the report does not pass it off as not made.
  const std::string target = "/confluence/rest/api/content/" + pages[1];
  site.add_fault("PUT", target, {FaultStep::closed(), FaultStep::closed(), FaultStep::closed(), FaultStep::closed()});
  site.clear_requests();
  auto dropped = run({"page", "update", pages[1], "--title", "Renamed"});
  EXPECT_NE(dropped.code, 0);
  EXPECT_EQ(dropped.error()["kind"], "network") << dropped.err;
  EXPECT_NE(dropped.error()["hint"].get<std::string>().find("may or may not have been made"), std::string::npos)
      << dropped.err;
  std::size_t puts = 0;
  for (const auto& r : site.requests_to(target)) puts += r.method == "PUT" ? 1 : 0;
  EXPECT_EQ(puts, 1u);
  site.clear_faults();

  // A filtered pull reads every capped page of the search.
  site.clear_requests();
  auto since = run({"-o", "json", "pull", "space", "DOC", "recent", "--since", "2024-01-01"});
  ASSERT_EQ(since.code, 0) << since.err;
  EXPECT_EQ(pulled_ids(since), expected);
  std::vector<std::string> starts;
  for (const auto& q : site.requests_to("/confluence/rest/api/content/search"))
    starts.push_back(q.query_value("start").value_or("?"));
  EXPECT_EQ(starts, (std::vector<std::string>{"0", "25", "50"}));

  fs::remove_all(home);
}

}  // namespace
}  // namespace velmora
