// A retitled page, through the real binary: the pages linking to it change
// only the title in those links, in the body the server holds; plan lists
// every page apply writes, and a run stopped anywhere in between converges.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <set>

#include "apply_fixture.h"
#include "markdown/measure/storage_measure.h"
#include "run_binary.h"

namespace velmora::apply_test {
namespace {

using testing::RunResult;

class RelinkE2E : public ::testing::Test {
 protected:
  void SetUp() override { home_ = testing::fresh_test_dir("velmora-relink"); }
  void TearDown() override { fs::remove_all(home_); }

  RunResult run(const std::vector<std::string>& args, const std::string& fault_at = {}) {
    testing::RunOptions options;
    options.env = testing::profile_env(home_, home_ / "config", site_->url());
    options.scratch = home_;
    if (!fault_at.empty()) options.env["VELMORA_FAULT_AT"] = fault_at;
    return testing::run_binary(VELMORA_BINARY, args, options);
  }

  // A pulled page whose server body holds more than its Markdown says.
  std::string pulled(const std::string& space, const std::string& name, const std::string& stored,
                     const std::string& markdown) {
    const std::string id = site_->add_page(space, name, stored);
    write_page(root_ / fmt::format("{}--{}", name, id), {.title = name, .body = markdown, .content_id = id});
    stored_[id] = stored;
    return id;
  }

  // Target in DEV, three pages linking to it (one from OPS, beside a link to
  // the OPS page of the same title), and one page without links.
  // `local_rename`: the target's title is changed in its index.md.
  void build(bool local_rename = true) {
    site_.emplace();
    stored_.clear();
    root_ = home_ / "tree";
    fs::remove_all(root_);
    fs::create_directories(root_);
    site_->add_space("DEV", "Development");
    site_->add_space("OPS", "Operations");
    site_->add_page("OPS", "Target", "<p>the OPS page of that title</p>");
    target_ = pulled("DEV", "Target", "<p>target</p>", "target");
    const std::string link = fmt::format("../Target--{}/index.md", target_);
    linking_ = {
        pulled("DEV", "L1",
               R"(<p>See <ac:link><ri:page ri:content-title="Target" /></ac:link> and )"
               R"(<span style="color: red;">red</span>.</p><ac:structured-macro ac:name="info" )"
               R"(ac:schema-version="1" ac:macro-id="m1"><ac:rich-text-body><p>note</p></ac:rich-text-body>)"
               R"(</ac:structured-macro><p><ac:link><ri:page ri:space-key="OPS" ri:content-title="Target" />)"
               R"(</ac:link></p>)",
               fmt::format("See [Target]({}) and red.\n\n> note", link)),
        pulled("DEV", "L2",
               R"(<p><ac:link><ri:page ri:content-title="Target" /><ac:plain-text-link-body>)"
               R"(<![CDATA[the target]]></ac:plain-text-link-body></ac:link></p>)",
               fmt::format("[the target]({})", link)),
        pulled("OPS", "L3", R"(<p><ac:link><ri:page ri:space-key='DEV' ri:content-title='Target' /></ac:link></p>)",
               fmt::format("[Target]({})", link)),
    };
    unrelated_ = pulled("DEV", "Unrelated", "<p>unrelated</p>", "unrelated");
    seal_as_pulled(root_, *site_);
    // As pull records it: the digest of the body the server sent.
    for (const auto& [id, stored] : stored_) {
      const fs::path dir = root_ / fmt::format("{}--{}", site_->content(id)->title, id);
      LocalDocument doc = read_doc(dir);
      doc.sidecar.remote_storage_hash = sha256_hex(stored);
      ASSERT_TRUE(write_page_dir(doc).ok());
    }
    if (local_rename) {
      LocalDocument target = read_doc(root_ / fmt::format("Target--{}", target_));
      target.frontmatter.title = "Target Renamed";
      ASSERT_TRUE(write_page_dir(target).ok());
    }
    site_->clear_requests();
  }

  // Each linking page's stored body with only the links to DEV's Target retitled.
  std::string expected(const std::string& id) const {
    std::string body = stored_.at(id);
    for (const std::string from : {R"(<ri:page ri:content-title="Target" />)",
                                   R"(<ri:page ri:space-key='DEV' ri:content-title='Target' />)"}) {
      std::string to = from;
      to.replace(to.rfind("Target"), 6, "Target Renamed");
      for (auto at = body.find(from); at != std::string::npos; at = body.find(from, at + to.size()))
        body.replace(at, from.size(), to);
    }
    return body;
  }

  // Page directories keep the title they were pulled under.
  fs::path index_of(const std::string& id) const {
    for (const auto& e : fs::directory_iterator(root_))
      if (e.path().filename().string().ends_with("--" + id)) return e.path() / "index.md";
    return {};
  }

  // Appends a paragraph to the Markdown of the linking pages L2 and L3.
  void edit_linking_pages() {
    for (const std::string& id : {linking_[1], linking_[2]})
      std::ofstream(index_of(id), std::ios::app) << "\nAn edit.\n";
  }

  // The edited pages hold what they held but for the links' new title, and
  // the edit: a link stored without a body still has none.
  void expect_only_title_and_edit() {
    for (const std::string& id : {linking_[1], linking_[2]}) {
      SCOPED_TRACE(site_->content(id)->title);
      const std::string now = site_->content(id)->body;
      EXPECT_EQ(normalized_storage(now), normalized_storage(expected(id) + "<p>An edit.</p>")) << now;
      EXPECT_EQ(now.find("plain-text-link-body") == std::string::npos,
                stored_[id].find("plain-text-link-body") == std::string::npos)
          << now;
      // The local file keeps its relative link.
      const std::string markdown = read_file(index_of(id));
      EXPECT_NE(markdown.find(fmt::format("](../Target--{}/index.md)", target_)), std::string::npos) << markdown;
      EXPECT_EQ(markdown.find("velmora-page:"), std::string::npos) << markdown;
    }
  }

  std::set<std::string> written_ids() const {
    std::set<std::string> ids;
    for (const auto& r : site_->requests())
      if (r.method == "PUT" && r.path.starts_with("/rest/api/content/"))
        ids.insert(r.path.substr(std::string("/rest/api/content/").size()));
    return ids;
  }

  void expect_converged() {
    EXPECT_EQ(site_->content(target_)->title, "Target Renamed");
    for (const auto& id : linking_) {
      SCOPED_TRACE(site_->content(id)->title);
      EXPECT_EQ(site_->content(id)->body, expected(id));
      EXPECT_EQ(site_->content(id)->version, 2u) << "written once";
    }
    EXPECT_EQ(site_->content(unrelated_)->version, 1u);
    auto plan = run({"plan", root_.string()});
    ASSERT_EQ(plan.code, 0) << plan.err;
    ASSERT_EQ(plan.out_json()["items"].size(), 1u) << plan.out;
    EXPECT_EQ(plan.out_json()["items"][0]["details"], "no changes detected");
    for (const auto& e : fs::recursive_directory_iterator(root_))
      EXPECT_FALSE(e.path().filename().string().starts_with(".velmora-")) << e.path();
  }

  fs::path home_;
  fs::path root_;
  std::optional<testing::FakeConfluence> site_;
  std::map<std::string, std::string> stored_;
  std::string target_;
  std::vector<std::string> linking_;
  std::string unrelated_;
};

TEST_F(RelinkE2E, RenameChangesOnlyTheTitleOfTheLinksToItAndPlanListsEveryPageWritten) {
  build();
  auto plan = run({"plan", root_.string()});
  ASSERT_EQ(plan.code, 0) << plan.err;
  std::map<std::string, std::string> planned;
  const auto listed = plan.out_json();
  for (const auto& item : listed["items"]) planned[item["content_id"].get<std::string>()] = item["details"];
  std::map<std::string, std::string> reasons = {{target_, "changed: title"}};
  for (const auto& id : linking_) reasons[id] = "links to a renamed page";
  EXPECT_EQ(planned, reasons) << plan.out;

  auto applied = run({"apply", root_.string()});
  ASSERT_EQ(applied.code, 0) << applied.err;
  std::set<std::string> plan_ids;
  for (const auto& [id, details] : planned) plan_ids.insert(id);
  EXPECT_EQ(written_ids(), plan_ids);
  for (const auto& id : linking_) {
    SCOPED_TRACE(site_->content(id)->title);
    // The body is asked for in the one read the version check makes
    // before the write (the write reads its result back).
    std::size_t reads = 0;
    for (const auto& r : site_->requests()) {
      if (r.path != "/rest/api/content/" + id) continue;
      if (r.method != "GET") break;
      ++reads;
    }
    EXPECT_EQ(reads, 1u);
    const std::string now = site_->content(id)->body;
    // Byte for byte: a link without a body keeps none, the rest is the
    // server's own, the OPS page of the same title is not it.
    EXPECT_EQ(now, expected(id));
    EXPECT_EQ(normalized_storage(now), normalized_storage(expected(id)));
    EXPECT_EQ(now.find("plain-text-link-body") == std::string::npos,
              stored_[id].find("plain-text-link-body") == std::string::npos);
  }
  expect_converged();
  site_->clear_requests();
  auto again = run({"apply", root_.string()});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_TRUE(written_ids().empty());
}

// A page renamed here and a page linking to it edited in the same run: the
// edited page's links change only their title.
TEST_F(RelinkE2E, ALocalRenameAndAnEditOfALinkingPageChangeOnlyTheTitleAndTheEdit) {
  build();
  edit_linking_pages();
  auto applied = run({"apply", root_.string()});
  ASSERT_EQ(applied.code, 0) << applied.err;
  expect_only_title_and_edit();
  EXPECT_EQ(normalized_storage(site_->content(linking_[0])->body), normalized_storage(expected(linking_[0])));
}

// A page renamed on the server since the pull, then a page linking to it
// edited: its links are written under the server's title, the local file
// keeps its relative links, and the renamed page is not written.
TEST_F(RelinkE2E, ARemoteRenameThenAnEditOfALinkingPageWritesTheServersTitle) {
  build(false);
  site_->edit([&](auto& contents, auto&) {
    contents[target_].title = "Target Renamed";
    ++contents[target_].version;
  });
  edit_linking_pages();
  auto plan = run({"plan", root_.string()});
  ASSERT_EQ(plan.code, 0) << plan.err;
  auto applied = run({"apply", root_.string()});
  ASSERT_EQ(applied.code, 0) << applied.err;
  expect_only_title_and_edit();
  EXPECT_EQ(site_->content(target_)->version, 2u);
  EXPECT_EQ(site_->content(unrelated_)->version, 1u);
}

// Stopped before a patch, after one before its write-back, or before the
// renamed page's own write-back: a plain rerun finishes what is left, and
// no page is patched twice.
TEST_F(RelinkE2E, AKillBetweenTheRenameAndTheLinksConvergesOnRerun) {
  std::vector<std::string> kills;
  for (int n = 1; n <= 3; ++n) kills.push_back(fmt::format("apply:before-relink#{}", n));
  for (int n = 1; n <= 4; ++n) {
    kills.push_back(fmt::format("apply:write-back#{}", n));
    kills.push_back(fmt::format("apply:between-files#{}", n));
  }
  for (const auto& kill : kills) {
    SCOPED_TRACE(kill);
    build();
    auto killed = run({"apply", root_.string()}, kill);
    ASSERT_EQ(killed.code, -1) << killed.err;
    auto rerun = run({"apply", root_.string()});
    ASSERT_EQ(rerun.code, 0) << rerun.err;
    expect_converged();
  }
}

}  // namespace
}  // namespace velmora::apply_test
