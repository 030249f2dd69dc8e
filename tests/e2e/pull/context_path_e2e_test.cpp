// A Data Center site installed under a context path, answering as the
// service does ("att" attachment IDs, links relative to "_links.base",
// listings capped at 25 records), driven through the real binary.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
