// An apply with creates, updates, uploads and deletions, SIGKILLed at each
// named step (every occurrence, and some pairs of steps over two runs),
// converges with plain reruns: nothing created twice, every edit on the
// server, the deletion done, and a clean local tree.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>

#include "apply_fixture.h"
#include "markdown/measure/storage_measure.h"
#include "run_binary.h"

namespace velmora::apply_test {
namespace {

struct Kill {
  std::string step;
  int nth = 1;
  std::string fault_at() const { return fmt::format("{}#{}", step, nth); }
};

class KillMatrixE2E : public ::testing::Test {
 protected:
  void SetUp() override { home_ = testing::fresh_test_dir("velmora-kill-matrix"); }
  void TearDown() override { fs::remove_all(home_); }

  testing::RunResult run(testing::FakeConfluence& site, const std::vector<std::string>& args,
                         const std::optional<Kill>& kill = std::nullopt,
                         const std::map<std::string, std::string>& extra_env = {}) {
    testing::RunOptions options;
    options.env = testing::profile_env(home_, home_ / "config", site.url());
    options.scratch = home_;
    if (kill) options.env["VELMORA_FAULT_AT"] = kill->fault_at();
    for (const auto& [name, value] : extra_env) options.env[name] = value;
    return testing::run_binary(VELMORA_BINARY, args, options);
  }

  // Pulled Alpha (body edited; one file changed, one added, one removed)
  // and Beta (retitled, relabelled); new Gamma linking to the new Child
  // below Alpha, a Grandchild below it and a new blog post.
  void build(testing::FakeConfluence& site, const fs::path& root) {
    site.add_space("DEV", "Development");
    alpha_ = site.add_page("DEV", "Alpha", "<p>alpha</p>");
    site.add_attachment(alpha_, "keep.txt", "keep");
    site.add_attachment(alpha_, "change.txt", "old");
    site.add_attachment(alpha_, "gone.txt", "bye");
    beta_ = site.add_page("DEV", "Beta", "<p>beta</p>");
    write_page(root / "alpha", {.title = "Alpha", .body = "alpha", .content_id = alpha_,
                                .attachments = {{"keep.txt", "keep"}, {"change.txt", "old"}, {"gone.txt", "bye"}}});
    write_page(root / "beta", {.title = "Beta", .body = "beta", .content_id = beta_});
    seal_as_pulled(root, site);

    LocalDocument alpha = read_doc(root / "alpha");
    alpha.body = "alpha edited";
    ASSERT_TRUE(write_page_dir(alpha).ok());
    write_file(root / "alpha" / "attachments" / "change.txt", "new");
    write_file(root / "alpha" / "attachments" / "add.txt", "added");
    fs::remove(root / "alpha" / "attachments" / "gone.txt");
    LocalDocument beta = read_doc(root / "beta");
    beta.frontmatter.title = "Beta Renamed";
    beta.frontmatter.labels = {"renamed"};
    ASSERT_TRUE(write_page_dir(beta).ok());

    const std::map<std::string, json> dev = {{"space_key", "DEV"}};
    write_page(root / "gamma", {.title = "Gamma", .body = "See [child](../alpha/child/index.md).", .properties = dev});
    write_page(root / "alpha" / "child",
               {.title = "Child", .body = "child", .properties = dev, .attachments = {{"c.txt", "see"}}});
    write_page(root / "alpha" / "child" / "grandchild", {.title = "Grandchild", .body = "g", .properties = dev});
    write_page(root / "news", {.title = "News", .body = "news", .properties = dev, .type = "blogpost"});
  }

  // The server and the tree after convergence.
  void expect_converged(testing::FakeConfluence& site, const fs::path& root) {
    std::map<std::string, std::vector<testing::FakeContent>> by_title;
    site.edit([&](auto& contents, auto&) {
      for (const auto& [id, c] : contents)
        if (c.type != "attachment") by_title[c.title].push_back(c);
    });
    for (const auto& [title, list] : by_title) EXPECT_EQ(list.size(), 1u) << "copies of " << title;
    for (const char* title : {"Alpha", "Beta Renamed", "Gamma", "Child", "Grandchild", "News"})
      ASSERT_EQ(by_title[title].size(), 1u) << title;
    EXPECT_EQ(by_title.count("Beta"), 0u);
    EXPECT_NE(site.content(alpha_)->body.find("alpha edited"), std::string::npos);
    EXPECT_EQ(site.content(beta_)->labels, std::vector<std::string>{"renamed"});
    const auto& child = by_title["Child"][0];
    EXPECT_EQ(child.parent_id, alpha_);
    EXPECT_EQ(by_title["Grandchild"][0].parent_id, child.id);
    EXPECT_EQ(by_title["News"][0].type, "blogpost");
    EXPECT_NE(by_title["Gamma"][0].body.find(R"(<ri:page ri:content-title="Child" />)"), std::string::npos)
        << by_title["Gamma"][0].body;
    for (const auto& [title, list] : by_title) EXPECT_EQ(list[0].properties.count("space_key"), 0u) << title;

    std::map<std::string, std::string> files;
    for (const auto& a : remote_attachments(site, alpha_)) files[a.title] += a.body;
    EXPECT_EQ(files, (std::map<std::string, std::string>{{"keep.txt", "keep"}, {"change.txt", "new"},
                                                         {"add.txt", "added"}}));
    const auto child_files = remote_attachments(site, child.id);
    ASSERT_EQ(child_files.size(), 1u);
    EXPECT_EQ(child_files[0].body, "see");

    // No intent, staged write or other stray file is left.
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      const std::string name = e.path().filename().string();
      EXPECT_FALSE(name.starts_with(".velmora-")) << e.path();
    }
    auto plan = run(site, {"plan", root.string()});
    ASSERT_EQ(plan.code, 0) << plan.err;
    const auto items = plan.out_json()["items"];
    ASSERT_EQ(items.size(), 1u) << items;
    EXPECT_EQ(items[0]["details"], "no changes detected");
  }

  fs::path home_;
  std::string alpha_;
  std::string beta_;
};

TEST_F(KillMatrixE2E, EveryKillConvergesWithPlainReruns) {
  // How often a whole run of this tree reaches each step.
  const std::vector<std::pair<std::string, int>> reached = {
      {"apply:after-preflight", 1}, {"apply:before-create", 4}, {"apply:after-create", 4},
      {"apply:after-attachment", 4}, {"apply:write-back", 7},   {"apply:between-files", 7}};
  std::vector<std::vector<Kill>> plans;
  for (const auto& [step, times] : reached)
    for (int n = 1; n <= times; ++n) plans.push_back({Kill{step, n}});
  // A second kill in the first rerun, while it takes over what the first
  // run left.
  for (int n = 1; n <= 4; ++n) {
    plans.push_back({Kill{"apply:after-create", n}, Kill{"apply:write-back", 1}});
    plans.push_back({Kill{"apply:after-attachment", n}, Kill{"apply:after-create", 1}});
  }

  int kills = 0;
  for (const auto& plan : plans) {
    std::string name;
    for (const auto& k : plan) name += k.fault_at() + " ";
    SCOPED_TRACE(name);
    testing::FakeConfluence site;
    const fs::path root = home_ / "tree";
    fs::remove_all(root);
    fs::create_directories(root);
    build(site, root);
    for (const auto& kill : plan) {
      auto killed = run(site, {"--yes", "apply", root.string(), "--delete-remote"}, kill);
      if (killed.code == -1) ++kills;
      else ASSERT_EQ(killed.code, 0) << killed.err;
    }
    int code = -1;
    std::string err;
    for (int attempt = 0; attempt < 2 && code != 0; ++attempt) {
      auto rerun = run(site, {"--yes", "apply", root.string(), "--delete-remote"});
      code = rerun.code;
      err = rerun.err;
    }
    ASSERT_EQ(code, 0) << err;
    expect_converged(site, root);
  }
  EXPECT_GE(kills, 40);
  RecordProperty("kills", kills);
}

// An edit merged into the page as Confluence holds it (the tree is an older
// release's) and stopped after the update, before the write-back: the rerun
// finds its own merge on the server, sends nothing again and records it. So
// too where the merge went into today's pull keeping an element as storage
// (the converter drops the tags of "kbd" on purpose there).
TEST_F(KillMatrixE2E, MergedEditStoppedBeforeItsWriteBackIsTakenOver) {
  const struct Case {
    const char* name;
    std::string stored;
    std::pair<std::string, std::string> today_older;
    std::map<std::string, std::string> env;
  } cases[] = {
      {"code block",
       "<p>Backups run at 02:00.</p><ac:structured-macro ac:name=\"code\"><ac:plain-text-body>"
       "<![CDATA[pg_dump prod\n]]></ac:plain-text-body></ac:structured-macro>",
       {"pg_dump prod\n\n~~~", "pg_dump prod\n~~~"},
       {}},
      {"element kept as storage", "<p>Press <kbd>Enter</kbd> twice.</p><p>Backups run at 02:00.</p>",
       {"```velmora-storage\n<p>Press <kbd>Enter</kbd> twice.</p>\n```", "Press Enter twice."},
       {{"VELMORA_TEST_MISCONVERT", "kbd"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeConfluence site;
    site.add_space("DEV", "Development");
    const std::string id = site.add_page("DEV", "Runbook", c.stored);
    const fs::path root = home_ / "tree";
    fs::remove_all(root);
    ASSERT_EQ(run(site, {"pull", "space", "DEV", root.string()}, std::nullopt, c.env).code, 0);
    fs::path dir;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.path().filename() == "index.md") dir = e.path().parent_path();
    as_older_release(root, dir, {c.today_older});
    LocalDocument doc = read_doc(dir);
    doc.body += "\n\nRestore with pg_restore.";
    ASSERT_TRUE(write_page_dir(doc).ok());

    auto killed = run(site, {"apply", root.string()}, Kill{"apply:write-back", 1}, c.env);
    ASSERT_EQ(killed.code, -1) << killed.err;
    const testing::FakeContent written = *site.content(id);
    EXPECT_EQ(written.version, 2u);
    site.clear_requests();
    auto rerun = run(site, {"apply", root.string()}, std::nullopt, c.env);
    ASSERT_EQ(rerun.code, 0) << rerun.err;
    for (const auto& r : site.requests()) EXPECT_EQ(r.method, "GET") << r.path;
    EXPECT_EQ(site.content(id)->version, 2u);
    EXPECT_EQ(normalized_storage(written.body), normalized_storage(c.stored + "<p>Restore with pg_restore.</p>"))
        << written.body;
    const LocalDocument after = read_doc(dir);
    EXPECT_NE(after.body.find(c.today_older.first), std::string::npos) << after.body;
    EXPECT_EQ(after.sidecar.remote_version, 2u);
    auto plan = run(site, {"plan", root.string()}, std::nullopt, c.env);
    ASSERT_EQ(plan.code, 0) << plan.err;
    EXPECT_EQ(plan.out_json()["items"][0]["details"], "no changes detected") << plan.out;
  }
}

}  // namespace
}  // namespace velmora::apply_test
