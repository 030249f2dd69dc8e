// `velmora apply` as the real binary against the fake site, on page
// directories written by the page-directory writer (or by `pull`).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "apply_fixture.h"
#include "fake_cloud.h"
#include "markdown/measure/storage_measure.h"
#include "run_binary.h"

namespace velmora::apply_test {
namespace {

using testing::FaultStep;
using testing::RunResult;

// The page directory of the pulled page titled `title` below `root`.
fs::path pulled_dir(const fs::path& root, const std::string& title) {
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.path().filename() == "index.md" && read_doc(e.path().parent_path()).frontmatter.title == title)
      return e.path().parent_path();
  return {};
}

class ApplyE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = testing::fresh_test_dir("velmora-apply-e2e");
    fs::create_directories(home_ / "config");
    root_ = home_ / "tree";
    fs::create_directories(root_);
    site_.add_space("DEV", "Development");
  }
  void TearDown() override { fs::remove_all(home_); }

  // Runs velmora with a profile from the environment. Standard input is
  // /dev/null, or a terminal that receives `tty_answer`. A run that does not
  // end within 30 s is killed and fails the test.
  RunResult run(const std::vector<std::string>& args, std::map<std::string, std::string> env_extra = {},
                const std::optional<std::string>& tty_answer = std::nullopt) {
    testing::RunOptions options;
    options.env = testing::profile_env(home_, home_ / "config", site_.url());
    options.scratch = home_;
    options.tty_input = tty_answer;
    for (auto& [k, v] : env_extra) options.env[k] = v;
    return testing::run_binary(VELMORA_BINARY, args, options);
  }

  std::size_t writes() const { return site_.writes(); }

  // A pulled page "Alpha" directly under the root.
  std::string pulled_alpha(const std::map<std::string, std::string>& attachments = {}) {
    const std::string id = site_.add_page("DEV", "Alpha", "<p>alpha</p>");
    for (const auto& [name, bytes] : attachments) site_.add_attachment(id, name, bytes);
    write_page(root_ / "alpha", {.title = "Alpha", .body = "alpha", .content_id = id, .attachments = attachments});
    seal_as_pulled(root_, site_);
    site_.clear_requests();
    return id;
  }

  void edit_body(const fs::path& dir, const std::string& body) {
    auto doc = read_page_dir(dir);
    ASSERT_TRUE(doc.ok());
    doc->body = body;
    ASSERT_TRUE(write_page_dir(*doc).ok());
  }

  testing::FakeConfluence site_;
  fs::path home_;
  fs::path root_;
};

TEST_F(ApplyE2E, ChangedBodyIsUpdatedOnThePulledVersion) {
  const std::string id = pulled_alpha();
  edit_body(root_ / "alpha", "new **text**");

  auto r = run({"apply", root_.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out_json(),
            json::parse(fmt::format(R"({{"items":[{{"action":"update_content","title":"Alpha","content_id":"{}",)"
                                    R"("path":{},"details":"remote content updated"}}]}})",
                                    id, json((root_ / "alpha").string()).dump())));
  EXPECT_EQ(site_.content(id)->version, 2u);
  EXPECT_NE(site_.content(id)->body.find("<strong>text</strong>"), std::string::npos);
  for (const auto& req : site_.requests())
    if (req.method == "PUT") EXPECT_EQ(json::parse(req.body)["version"]["number"], 2);

  // Nothing left to do: a text summary with the single no-op.
  auto again = run({"-o", "text", "apply", root_.string()});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_TRUE(again.out.starts_with("Plan summary: noop=1\n")) << again.out;
  EXPECT_NE(again.out.find("no remote changes applied"), std::string::npos);
}

TEST_F(ApplyE2E, NewPageIsCreatedUnderItsParentDirectory) {
  const std::string parent = pulled_alpha();
  write_page(root_ / "alpha" / "child",
             {.title = "Child", .body = "hello", .properties = {{"space_key", "DEV"}}, .status = ""});

  auto r = run({"apply", root_.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  auto items = r.out_json()["items"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["action"], "create_content");
  const std::string id = items[0]["content_id"];
  auto created = site_.content(id);
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->title, "Child");
  EXPECT_EQ(created->parent_id, parent);
  EXPECT_EQ(read_doc(root_ / "alpha" / "child").sidecar.content_id, id);
  EXPECT_EQ(read_doc(root_ / "alpha" / "child").sidecar.site_url, site_.url());

  // The written-back tree plans clean, though the new page named no status.
  auto again = run({"plan", root_.string()});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out_json()["items"][0]["action"], "noop") << again.out;
}

// "status: trashed" sends the page to the trash, which takes no labels,
// properties or attachments: the run goes on with the rows after it, the
// page directory stays with the status recorded in its sidecar, and a rerun
// has nothing to do. Both editions read trashed content only by its status.
TEST_F(ApplyE2E, TrashedInTheFrontMatterTrashesThePageAndTheRunGoesOn) {
  for (const bool cloud : {false, true}) {
    SCOPED_TRACE(cloud ? "cloud" : "data center");
    testing::FakeConfluence site(cloud ? testing::cloud_options() : testing::FakeOptions{});
    if (cloud) testing::add_cloud_routes(site);
    site.add_space("DEV", "Development");
    const std::string alpha = site.add_page("DEV", "Alpha", "<p>alpha</p>");
    site.add_label(alpha, "kept");
    site.set_property(alpha, "owner", "docs");
    const std::string beta = site.add_page("DEV", "Beta", "<p>beta</p>");
    const std::string gamma = site.add_page("DEV", "Gamma", "<p>gamma</p>");
    const auto options = testing::site_run_options(home_, site.url(), cloud);
    const auto velmora = [&](const std::vector<std::string>& args) {
      return testing::run_binary(VELMORA_BINARY, args, options);
    };
    const fs::path tree = home_ / (cloud ? "cloud" : "dc");
    ASSERT_EQ(velmora({"pull", "space", "DEV", tree.string()}).code, 0);
    const fs::path alpha_dir = pulled_dir(tree, "Alpha"), beta_dir = pulled_dir(tree, "Beta");
    LocalDocument doc = read_doc(alpha_dir);
    doc.frontmatter.status = "trashed";
    ASSERT_TRUE(write_page_dir(doc).ok());
    write_file(alpha_dir / "attachments" / "draft.txt", "never uploaded");
    fs::rename(pulled_dir(tree, "Gamma"), beta_dir / "gamma");
    // The fake serves Cloud downloads only of attachments it is told of.
    if (!cloud) write_file(beta_dir / "attachments" / "notes.txt", "notes");

    auto plan = velmora({"plan", tree.string(), "--delete-remote"});
    ASSERT_EQ(plan.code, 0) << plan.err;
    site.clear_requests();
    auto applied = velmora({"--yes", "apply", tree.string(), "--delete-remote"});
    ASSERT_EQ(applied.code, 0) << applied.err;
    const auto rows = [](const RunResult& r) {
      const json printed = r.out_json();
      std::vector<std::string> out;
      for (const auto& item : printed["items"])
        out.push_back(item["action"].get<std::string>() + " " + item["title"].get<std::string>());
      return out;
    };
    std::vector<std::string> expected = {"update_content Alpha", "move_content Gamma", "update_content Gamma"};
    if (!cloud) expected.insert(expected.begin() + 1, "upload_attachment notes.txt");
    EXPECT_EQ(rows(applied), expected);
    EXPECT_EQ(rows(applied), rows(plan));
    EXPECT_EQ(site.content(alpha)->status, "trashed");
    EXPECT_EQ(site.content(alpha)->labels, std::vector<std::string>{"kept"});
    EXPECT_EQ(site.content(alpha)->properties.count("owner"), 1u);
    EXPECT_TRUE(remote_attachments(site, alpha).empty());
    EXPECT_EQ(remote_attachments(site, beta).size(), cloud ? 0u : 1u);
    EXPECT_EQ(site.content(gamma)->parent_id, beta);
    for (const auto& r : site.requests())
      if (r.method != "GET") EXPECT_EQ(r.path.find(alpha + "/"), std::string::npos) << r.method << " " << r.target;
    const LocalDocument trashed = read_doc(alpha_dir);
    EXPECT_EQ(trashed.frontmatter.status, "trashed");
    EXPECT_EQ(trashed.sidecar.last_pulled_status, "trashed");
    EXPECT_EQ(trashed.sidecar.remote_version, site.content(alpha)->version);

    site.clear_requests();
    auto again = velmora({"--yes", "apply", tree.string(), "--delete-remote"});
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(rows(again), std::vector<std::string>{"noop " + tree.string()});
    EXPECT_EQ(site.writes(), 0u);
  }
}

// A run stopped after the trash took the page, before its directory was
// written back: the rerun finds the page in the trash, records it there
// and does the rest.
TEST_F(ApplyE2E, RerunAfterAKilledTrashRecordsItAndGoesOn) {
  const std::string alpha = pulled_alpha();
  const std::string beta = site_.add_page("DEV", "Beta", "<p>beta</p>");
  write_page(root_ / "beta", {.title = "Beta", .body = "beta", .content_id = beta});
  seal_as_pulled(root_, site_);
  LocalDocument doc = read_doc(root_ / "alpha");
  doc.frontmatter.status = "trashed";
  ASSERT_TRUE(write_page_dir(doc).ok());
  write_file(root_ / "beta" / "attachments" / "notes.txt", "notes");

  auto killed = run({"apply", root_.string()}, {{"VELMORA_FAULT_AT", "apply:write-back#1"}});
  ASSERT_EQ(killed.code, -1) << killed.err;  // killed
  ASSERT_EQ(site_.content(alpha)->status, "trashed");
  ASSERT_FALSE(read_doc(root_ / "alpha").sidecar.last_pulled_status == "trashed");

  auto rerun = run({"apply", root_.string()});
  ASSERT_EQ(rerun.code, 0) << rerun.err;
  const json items = rerun.out_json()["items"];
  ASSERT_EQ(items.size(), 1u) << rerun.out;
  EXPECT_EQ(items[0]["action"], "upload_attachment");
  EXPECT_EQ(read_doc(root_ / "alpha").sidecar.last_pulled_status, "trashed");
  EXPECT_EQ(read_doc(root_ / "alpha").sidecar.remote_version, site_.content(alpha)->version);
  auto again = run({"apply", root_.string()});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out_json()["items"][0]["action"], "noop") << again.out;
}

// A directory name that is not UTF-8 has no JSON text (its lossy form
// names no file): JSON output refuses it before any change, plan as well;
// text output shows it lossily with the real outcome.
TEST_F(ApplyE2E, PathThatIsNotUtf8IsRefusedInJsonBeforeAnyChange) {
  const fs::path dir = root_ / std::string("caf\xe9");
  write_page(dir, {.title = "Cafe", .body = "hello", .properties = {{"space_key", "DEV"}}});
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-o", "json", "apply", root_.string()},
                                               std::vector<std::string>{"-o", "json", "plan", root_.string()}}) {
    SCOPED_TRACE(args[2]);
    auto refused = run(args);
    EXPECT_EQ(refused.code, 2) << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.error()["kind"], "invalid_input") << refused.err;
    EXPECT_EQ(refused.error()["message"], "path contains invalid UTF-8 characters");
    EXPECT_NE(refused.error()["hint"].get<std::string>().find("caf\xef\xbf\xbd"), std::string::npos)
        << refused.err;
  }
  EXPECT_EQ(writes(), 0u);
  EXPECT_FALSE(read_doc(dir).sidecar.content_id.has_value());

  auto r = run({"-o", "text", "apply", root_.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("create"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(root_.string() + "/caf\xef\xbf\xbd"), std::string::npos) << r.out;
  ASSERT_TRUE(read_doc(dir).sidecar.content_id.has_value());
  EXPECT_TRUE(site_.content(*read_doc(dir).sidecar.content_id).has_value());
  auto plan = run({"-o", "text", "plan", root_.string()});
  ASSERT_EQ(plan.code, 0) << plan.err;
  EXPECT_TRUE(plan.out.starts_with("Plan summary: noop=1\n")) << plan.out;
}

// An apply killed after its remote writes but before its write-back
// finishes converges with a plain rerun: the rerun takes the remote state
// it would write for its own earlier write, writes nothing twice, and
// creates no second page.
TEST_F(ApplyE2E, KilledApplyConvergesWithAPlainRerun) {
  for (const char* step : {"apply:write-back", "apply:between-files"}) {
    SCOPED_TRACE(step);
    fs::remove_all(root_);
    fs::create_directories(root_);
    site_.edit([](auto& contents, auto&) { contents.clear(); });
    const std::string id = pulled_alpha();
    edit_body(root_ / "alpha", "edited");
    write_page(root_ / "alpha" / "child", {.title = "Child", .body = "c", .properties = {{"space_key", "DEV"}}});
    auto killed = run({"apply", root_.string()}, {{"VELMORA_FAULT_AT", step}});
    EXPECT_EQ(killed.code, -1) << killed.err;
    auto rerun = run({"apply", root_.string()});
    ASSERT_EQ(rerun.code, 0) << rerun.err;
    EXPECT_EQ(site_.content(id)->version, 2u);
    std::size_t children = 0;
    site_.edit([&](auto& contents, auto&) {
      for (const auto& [cid, c] : contents)
        if (c.title == "Child") ++children;
    });
    EXPECT_EQ(children, 1u);
    auto plan = run({"plan", root_.string()});
    ASSERT_EQ(plan.code, 0) << plan.err;
    EXPECT_EQ(plan.out_json()["items"][0]["action"], "noop") << plan.out;
  }
}

// Killed between a page's create and its sidecar, the rerun finds the page
// through the intent recorded before the create: it takes it over (and
// sends a local edit made since), or refuses before any change when
// someone changed the page in between.
TEST_F(ApplyE2E, RerunAfterAKilledCreateTakesOverThePageItCreated) {
  enum class Then { Nothing, EditLocally, EditRemotely };
  for (Then then : {Then::Nothing, Then::EditLocally, Then::EditRemotely}) {
    SCOPED_TRACE(static_cast<int>(then));
    fs::remove_all(root_);
    fs::create_directories(root_);
    site_.edit([](auto& contents, auto&) { contents.clear(); });
    const std::string parent = pulled_alpha();
    const fs::path child = root_ / "alpha" / "child";
    write_page(child, {.title = "Child", .body = "c", .properties = {{"space_key", "DEV"}},
                       .attachments = {{"c.txt", "see"}}});
    auto killed = run({"apply", root_.string()}, {{"VELMORA_FAULT_AT", "apply:after-create"}});
    EXPECT_EQ(killed.code, -1) << killed.err;
    ASSERT_TRUE(fs::exists(child / ".velmora-create.json"));
    std::string id;
    site_.edit([&](auto& contents, auto&) {
      for (auto& [cid, c] : contents)
        if (c.title == "Child") {
          id = cid;
          if (then == Then::EditRemotely) {
            c.body = "<p>theirs</p>";
            c.version += 1;
          }
        }
    });
    ASSERT_FALSE(id.empty());
    if (then == Then::EditLocally) edit_body(child, "mine");
    site_.clear_requests();

    auto rerun = run({"apply", root_.string()});
    std::size_t creates = 0;
    for (const auto& r : site_.requests())
      if (r.method == "POST" && r.path == "/rest/api/content") ++creates;
    EXPECT_EQ(creates, 0u);
    if (then == Then::EditRemotely) {
      EXPECT_EQ(rerun.code, 7) << rerun.err;
      EXPECT_EQ(rerun.error()["kind"], "conflict") << rerun.err;
      EXPECT_NE(rerun.error()["message"].get<std::string>().find(
                    fmt::format("while creating `Child` from {}, and content {} of space DEV", child.string(), id)),
                std::string::npos)
          << rerun.err;
      EXPECT_EQ(writes(), 0u);
      EXPECT_TRUE(fs::exists(child / ".velmora-create.json"));
      continue;
    }
    ASSERT_EQ(rerun.code, 0) << rerun.err;
    EXPECT_NE(rerun.err.find(fmt::format("was created as content {} by an earlier apply", id)), std::string::npos)
        << rerun.err;
    const auto items = rerun.out_json()["items"];
    ASSERT_EQ(items.size(), then == Then::EditLocally ? 2u : 1u) << items;
    if (then == Then::EditLocally) {
      EXPECT_EQ(items[0]["action"], "update_content");
      EXPECT_EQ(items[0]["content_id"], id);
    }
    // The attachment, uploaded after the create, is sent now.
    EXPECT_EQ(items.back()["action"], "upload_attachment");
    const auto remote = site_.content(id);
    EXPECT_EQ(remote->parent_id, parent);
    EXPECT_EQ(remote->properties.count("space_key"), 0u);
    if (then == Then::EditLocally) EXPECT_NE(remote->body.find("mine"), std::string::npos);
    const LocalDocument doc = read_doc(child);
    EXPECT_EQ(doc.sidecar.content_id, id);
    EXPECT_EQ(doc.frontmatter.properties.count("space_key"), 0u);
    EXPECT_FALSE(fs::exists(child / ".velmora-create.json"));
    auto plan = run({"plan", root_.string()});
    ASSERT_EQ(plan.code, 0) << plan.err;
    EXPECT_EQ(plan.out_json()["items"][0]["action"], "noop") << plan.out;
  }
}

TEST_F(ApplyE2E, RemoteVersionDriftIsRefusedBeforeAnyRemoteChange) {
  const std::string id = pulled_alpha();
  write_page(root_ / "new", {.title = "New", .body = "n", .properties = {{"space_key", "DEV"}}});
  edit_body(root_ / "alpha", "local edit");
  site_.edit([&](auto& contents, auto&) { contents[id].version = 3; });

  auto r = run({"apply", root_.string()});
  EXPECT_EQ(r.code, 7) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.error()["kind"], "conflict");
  EXPECT_NE(r.error()["message"].get<std::string>().find("local sidecar version Some(1), remote Some(3)"),
            std::string::npos);
  EXPECT_EQ(writes(), 0u);
  EXPECT_FALSE(fs::exists(root_ / "new" / ".velmora.json"));

  auto forced = run({"apply", root_.string(), "--force"});
  ASSERT_EQ(forced.code, 0) << forced.err;
  EXPECT_EQ(site_.content(id)->version, 4u);
}

TEST_F(ApplyE2E, AttachmentUploadAndConfirmedDeletion) {
  const std::string id = pulled_alpha({{"old.txt", "old"}});
  fs::remove(root_ / "alpha" / "attachments" / "old.txt");
  write_file(root_ / "alpha" / "attachments" / "new.txt", "new");

  // Deletions need a confirmation: no terminal and no --yes is refused
  // before anything is sent; "n" at a terminal cancels.
  auto refused = run({"apply", root_.string(), "--delete-remote"});
  EXPECT_EQ(refused.code, 2) << refused.err;
  EXPECT_EQ(refused.error()["kind"], "confirmation_required");
  EXPECT_EQ(refused.error()["hint"], "Re-run with --yes to confirm.");
  auto cancelled = run({"apply", root_.string(), "--delete-remote"}, {}, std::string("n\n"));
  EXPECT_EQ(cancelled.code, 2) << cancelled.err;
  EXPECT_NE(cancelled.err.find("Apply remote attachment deletions requested by --delete-remote? [y/N] "),
            std::string::npos);
  EXPECT_TRUE(site_.requests().empty());

  auto done = run({"--yes", "apply", root_.string(), "--delete-remote"});
  ASSERT_EQ(done.code, 0) << done.err;
  auto items = done.out_json()["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["action"], "upload_attachment");
  EXPECT_EQ(items[0]["title"], "new.txt");
  EXPECT_EQ(items[1]["action"], "delete_attachment");
  EXPECT_EQ(items[1]["title"], "old.txt");
  std::vector<std::string> titles;
  for (const auto& a : remote_attachments(site_, id)) titles.push_back(a.title + "=" + a.body);
  EXPECT_EQ(titles, (std::vector<std::string>{"new.txt=new"}));
  EXPECT_EQ(read_doc(root_ / "alpha").sidecar.attachment_map.count("old.txt"), 0u);
}

TEST_F(ApplyE2E, BrokenTreeIsReportedBeforeTheQuestion) {
  write_file(root_ / "page" / "index.md", "no front matter");
  auto r = run({"apply", root_.string(), "--delete-remote"});
  EXPECT_EQ(r.code, 2) << r.err;  // the user's own file: invalid input
  EXPECT_NE(r.err.find("missing YAML frontmatter"), std::string::npos) << r.err;
  EXPECT_TRUE(site_.requests().empty());
}

TEST_F(ApplyE2E, MidRunFailureIsAPartialSuccessWithTheDoneActions) {
  const std::string id = pulled_alpha();
  const std::string beta = site_.add_page("DEV", "Beta", "<p>beta</p>");
  write_page(root_ / "beta", {.title = "Beta", .body = "beta", .content_id = beta});
  seal_as_pulled(root_, site_);
  edit_body(root_ / "alpha", "alpha edited");
  edit_body(root_ / "beta", "beta edited");
  site_.add_fault("PUT", "/rest/api/content/" + beta, {FaultStep::status_only(500, R"({"message":"boom"})")});

  auto r = run({"apply", root_.string()});
  EXPECT_EQ(r.code, 5) << r.err;
  EXPECT_EQ(r.out, "");
  const json e = r.error();
  EXPECT_EQ(e["kind"], "api_error");
  EXPECT_TRUE(e["message"].get<std::string>().starts_with("apply failed after 1 completed remote action(s): ")) << e;
  EXPECT_EQ(e["details"]["completed_count"], 1);
  EXPECT_EQ(e["details"]["partial_success"], true);
  EXPECT_EQ(e["details"]["completed_items"][0]["content_id"], id);
  EXPECT_EQ(site_.content(id)->version, 2u);
  EXPECT_EQ(site_.content(beta)->version, 1u);
}

TEST_F(ApplyE2E, ReadOnlyProfileIsRefused) {
  const std::string id = pulled_alpha();
  // Nothing to write: a read-only profile applies a tree as pulled.
  EXPECT_EQ(run({"apply", root_.string()}, {{"VELMORA_READ_ONLY", "1"}}).code, 0);
  edit_body(root_ / "alpha", "edited");
  site_.clear_requests();
  auto r = run({"apply", root_.string()}, {{"VELMORA_READ_ONLY", "1"}});
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_EQ(r.error()["kind"], "read_only");
  // Known before the first request: refused before it, naming the profile.
  EXPECT_EQ(r.error()["message"], "profile `env` is read-only; refusing to perform a write operation");
  EXPECT_EQ(r.error()["hint"], "disable read-only mode for the active profile");
  EXPECT_TRUE(site_.requests().empty());
  EXPECT_EQ(site_.content(id)->version, 1u);
}

TEST_F(ApplyE2E, RoundTripPullEditPlanApply) {
  const std::string root_id = site_.add_page("DEV", "Handbook", "<p>Welcome <strong>all</strong></p>");
  const std::string child_id = site_.add_page("DEV", "Onboarding", "<p>Day one</p><ul><li>laptop</li></ul>", root_id);
  site_.add_attachment(child_id, "plan.txt", "steps");
  const fs::path out = home_ / "pulled";

  auto pulled = run({"pull", "tree", root_id, out.string()});
  ASSERT_EQ(pulled.code, 0) << pulled.err;
  fs::path child_dir;
  for (const auto& e : fs::recursive_directory_iterator(out))
    if (e.path().filename() == "index.md" && read_doc(e.path().parent_path()).frontmatter.title == "Onboarding")
      child_dir = e.path().parent_path();
  ASSERT_FALSE(child_dir.empty());
  EXPECT_EQ(read_file(child_dir / "attachments" / "plan.txt"), "steps");

  // A fresh pull applies as nothing at all.
  site_.clear_requests();
  auto unchanged = run({"apply", out.string()});
  ASSERT_EQ(unchanged.code, 0) << unchanged.err;
  EXPECT_EQ(unchanged.out_json()["items"][0]["action"], "noop") << unchanged.out;
  EXPECT_EQ(writes(), 0u);

  std::string index = read_file(child_dir / "index.md");
  const auto pos = index.find("Day one");
  ASSERT_NE(pos, std::string::npos) << index;
  index.replace(pos, 7, "Day zero");
  write_file(child_dir / "index.md", index);

  auto plan = run({"plan", out.string()});
  ASSERT_EQ(plan.code, 0) << plan.err;
  EXPECT_EQ(plan.out_json()["items"][0]["action"], "update_content") << plan.out;

  auto applied = run({"apply", out.string()});
  ASSERT_EQ(applied.code, 0) << applied.err;
  auto items = applied.out_json()["items"];
  ASSERT_EQ(items.size(), 1u) << applied.out;
  EXPECT_EQ(items[0]["action"], "update_content");
  EXPECT_EQ(items[0]["content_id"], child_id);
  auto remote = site_.content(child_id);
  EXPECT_EQ(remote->version, 2u);
  EXPECT_NE(remote->body.find("Day zero"), std::string::npos) << remote->body;
  EXPECT_NE(remote->body.find("laptop"), std::string::npos) << remote->body;
  EXPECT_EQ(site_.content(root_id)->version, 1u);

  auto after = run({"plan", out.string()});
  ASSERT_EQ(after.code, 0) << after.err;
  EXPECT_EQ(after.out_json()["items"][0]["action"], "noop") << after.out;
}

// A legacy page (not well-formed: "<br>") whose code holds a heading, which
// no Markdown of the HTML fallback carries: pull keeps it whole as storage,
// an edit beside that storage applies with every text and element of the
// page kept, and the pulls after it read one Markdown.
TEST_F(ApplyE2E, LegacyPageNoMarkdownCarriesIsPulledWholeAndTakesAnEdit) {
  const std::string body = "<p>Build it<br>then ship it.</p><code>make<h2>Ship</h2></code>";
  const std::string id = site_.add_page("DEV", "Release", body);
  const fs::path out = home_ / "pulled";
  auto pulled = run({"pull", "tree", id, out.string()});
  ASSERT_EQ(pulled.code, 0) << pulled.err;
  fs::path dir;
  for (const auto& e : fs::recursive_directory_iterator(out))
    if (e.path().filename() == "index.md") dir = e.path().parent_path();
  ASSERT_FALSE(dir.empty());
  const std::string kept = "```velmora-storage\n" + legacy_body_as_storage(body) + "\n```";
  EXPECT_EQ(read_doc(dir).body, kept);

  site_.clear_requests();
  auto unchanged = run({"apply", out.string()});
  ASSERT_EQ(unchanged.code, 0) << unchanged.err;
  EXPECT_EQ(unchanged.out_json()["items"][0]["action"], "noop") << unchanged.out;
  EXPECT_EQ(writes(), 0u);

  write_file(dir / "index.md", read_file(dir / "index.md") + "\nThen tell ops.\n");
  auto applied = run({"apply", out.string()});
  ASSERT_EQ(applied.code, 0) << applied.err;
  EXPECT_EQ(applied.out_json()["items"][0]["action"], "update_content") << applied.out;
  const std::string stored = site_.content(id)->body;
  EXPECT_EQ(site_.content(id)->version, 2u);
  const std::optional<BodyDifference> d = body_difference(body + "<p>Then tell ops.</p>", stored);
  EXPECT_FALSE(d) << d->construct << "\n" << stored;
  auto after = run({"plan", out.string()});
  ASSERT_EQ(after.code, 0) << after.err;
  EXPECT_EQ(after.out_json()["items"][0]["action"], "noop") << after.out;

  // The stored body is well-formed now: pull reads it as storage, and reads
  // the same Markdown again.
  const fs::path again = home_ / "again";
  std::string first;
  for (int pull = 0; pull < 2; ++pull) {
    auto r = run({"pull", "tree", id, again.string(), "--force"});
    ASSERT_EQ(r.code, 0) << r.err;
    for (const auto& e : fs::recursive_directory_iterator(again))
      if (e.path().filename() == "index.md") {
        const std::string markdown = read_doc(e.path().parent_path()).body;
        EXPECT_NE(markdown.find("Then tell ops."), std::string::npos) << markdown;
        if (pull == 0) first = markdown;
        else EXPECT_EQ(markdown, first);
      }
  }
  EXPECT_FALSE(first.empty());
}

// A colleague's attachment added after the pull is never recorded by an
// apply, so a later --delete-remote cannot delete it; a page whose
// attachments folder is gone deletes nothing, and plan says why.
TEST_F(ApplyE2E, RemoteAttachmentsUnseenLocallyAreNeverDeleted) {
  const std::string root_id = site_.add_page("DEV", "Handbook", "<p>Welcome</p>");
  const std::string child_id = site_.add_page("DEV", "Onboarding", "<p>Day one</p>", root_id);
  site_.add_attachment(root_id, "logo.txt", "logo");
  site_.add_attachment(child_id, "plan.txt", "steps");
  const fs::path out = home_ / "pulled";
  auto pulled = run({"pull", "tree", root_id, out.string()});
  ASSERT_EQ(pulled.code, 0) << pulled.err;
  fs::path root_dir, child_dir;
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    if (e.path().filename() != "index.md") continue;
    const std::string title = read_doc(e.path().parent_path()).frontmatter.title;
    (title == "Handbook" ? root_dir : child_dir) = e.path().parent_path();
  }
  ASSERT_FALSE(root_dir.empty());
  ASSERT_FALSE(child_dir.empty());

  site_.add_attachment(child_id, "theirs.txt", "colleague");
  edit_body(child_dir, "Day zero");
  auto applied = run({"apply", out.string()});
  ASSERT_EQ(applied.code, 0) << applied.err;
  ASSERT_EQ(applied.out_json()["items"].size(), 1u) << applied.out;
  EXPECT_EQ(applied.out_json()["items"][0]["action"], "update_content");
  const auto map = read_doc(child_dir).sidecar.attachment_map;
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map.count("plan.txt"), 1u);

  fs::remove_all(root_dir / "attachments");
  auto plan = run({"plan", out.string(), "--delete-remote"});
  ASSERT_EQ(plan.code, 0) << plan.err;
  ASSERT_EQ(plan.out_json()["items"].size(), 1u) << plan.out;
  EXPECT_EQ(plan.out_json()["items"][0]["action"], "noop");
  EXPECT_EQ(plan.out_json()["items"][0]["title"], "Handbook");
  EXPECT_EQ(plan.out_json()["items"][0]["details"],
            "attachments folder is missing, so no remote attachment is deleted");

  // Nothing was removed locally, so nothing is looked at; forced, the
  // unseen remote file is still kept.
  site_.clear_requests();
  auto plain = run({"--yes", "apply", out.string(), "--delete-remote"});
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(writes(), 0u);
  auto forced = run({"--yes", "apply", out.string(), "--delete-remote", "--force"});
  ASSERT_EQ(forced.code, 0) << forced.err;
  const json forced_items = forced.out_json()["items"];
  for (const auto& item : forced_items) EXPECT_NE(item["action"], "delete_attachment") << forced.out;
  auto titles = [&](const std::string& id) {
    std::vector<std::string> out;
    for (const auto& a : remote_attachments(site_, id)) out.push_back(a.title);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(titles(child_id), (std::vector<std::string>{"plan.txt", "theirs.txt"}));
  EXPECT_EQ(titles(root_id), (std::vector<std::string>{"logo.txt"}));
}

// The same IDs and versions on another site (a staging copy) are other
// content: a tree pulled from one site is never written to another, with
// --force or without, and nothing reaches either site. A sidecar of an
// earlier version names no site and belongs to the profile's site.
TEST_F(ApplyE2E, TreePulledFromAnotherSiteIsRefusedBeforeAnyRequest) {
  testing::FakeConfluence staging;
  staging.add_space("DEV", "Development");
  const std::string id = site_.add_page("DEV", "Alpha", "<p>alpha</p>");
  ASSERT_EQ(staging.add_page("DEV", "Alpha", "<p>alpha</p>"), id);
  const fs::path out = home_ / "pulled";
  auto pulled = run({"pull", "page", id, out.string()});
  ASSERT_EQ(pulled.code, 0) << pulled.err;
  const fs::path dir = out / ("alpha--" + id);
  EXPECT_EQ(read_doc(dir).sidecar.site_url, site_.url());
  edit_body(dir, "edited");
  site_.clear_requests();

  for (bool force : {false, true}) {
    SCOPED_TRACE(force);
    std::vector<std::string> args = {"apply", out.string()};
    if (force) args.push_back("--force");
    auto r = run(args, {{"VELMORA_DOMAIN", staging.url()}});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.error()["kind"], "invalid_input") << r.err;
    EXPECT_EQ(r.error()["message"], fmt::format("document {} was pulled from {}, but the profile's site is {}",
                                                dir.string(), site_.url(), staging.url()));
    EXPECT_EQ(r.error()["hint"],
              fmt::format("pull the pages from {} into a new folder and make the change there, or point the "
                          "profile back at {}",
                          staging.url(), site_.url()));
  }
  EXPECT_TRUE(staging.requests().empty());
  EXPECT_TRUE(site_.requests().empty());
  EXPECT_EQ(staging.content(id)->version, 1u);

  // Without the key the sidecar is taken as the profile's site; the
  // write-back records that site.
  LocalDocument old = read_doc(dir);
  old.sidecar.site_url.reset();
  ASSERT_TRUE(write_page_dir(old).ok());
  ASSERT_EQ(read_file(dir / ".velmora.json").find("site_url"), std::string::npos);
  auto applied = run({"apply", out.string()}, {{"VELMORA_DOMAIN", staging.url()}});
  ASSERT_EQ(applied.code, 0) << applied.err;
  EXPECT_EQ(applied.out_json()["items"][0]["action"], "update_content") << applied.out;
  EXPECT_EQ(staging.content(id)->version, 2u);
  EXPECT_EQ(site_.content(id)->version, 1u);
  EXPECT_EQ(read_doc(dir).sidecar.site_url, staging.url());
}

// A tree whose sidecars record no site (an earlier release's) takes the
// profile's site on its first apply, with nothing sent and one note, and
// then refuses another site for every document, before any request.
TEST_F(ApplyE2E, OlderTreeIsAppliedToItsOwnSiteOnly) {
  const std::string a = site_.add_page("DEV", "Alpha", "<p>a</p>");
  const std::string b = site_.add_page("DEV", "Beta", "<p>b</p>", a);
  write_page(root_ / "alpha", {.title = "Alpha", .body = "a", .content_id = a});
  write_page(root_ / "alpha" / "beta", {.title = "Beta", .body = "b", .content_id = b});
  seal_as_pulled(root_, site_);
  site_.clear_requests();

  auto first = run({"apply", root_.string()});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_TRUE(site_.requests().empty());
  const std::string note = "note: the sync tree " + root_.string() + " recorded no site; its sidecars now record " +
                           site_.url() + "\n";
  EXPECT_EQ(first.err, note);
  for (const fs::path& dir : {root_ / "alpha", root_ / "alpha" / "beta"})
    EXPECT_EQ(read_doc(dir).sidecar.site_url, site_.url()) << dir;
  EXPECT_EQ(run({"apply", root_.string()}).err, "");  // said once

  testing::FakeConfluence staging;
  staging.add_space("DEV", "Development");
  edit_body(root_ / "alpha" / "beta", "edited");
  for (const fs::path& path : {root_, root_ / "alpha" / "beta"}) {
    auto refused = run({"apply", path.string(), "--force"}, {{"VELMORA_DOMAIN", staging.url()}});
    EXPECT_EQ(refused.code, 2) << refused.err;
    EXPECT_EQ(refused.error()["message"], fmt::format("document {} was pulled from {}, but the profile's site is {}",
                                                      (root_ / "alpha").string(), site_.url(), staging.url()));
  }
  EXPECT_TRUE(staging.requests().empty());
  EXPECT_TRUE(site_.requests().empty());
}

// A pulled attachment removed locally stays pending deletion through plain
// applies, so a later --delete-remote deletes it; a remote attachment never
// pulled is never recorded, so never deleted.
TEST_F(ApplyE2E, LocalAttachmentRemovalSurvivesPlainAppliesUntilDeleteRemote) {
  const std::string id = pulled_alpha({{"old.txt", "old"}, {"keep.txt", "keep"}});
  auto titles = [&] {
    std::vector<std::string> out;
    for (const auto& a : remote_attachments(site_, id)) out.push_back(a.title);
    std::sort(out.begin(), out.end());
    return out;
  };
  auto deletions = [](const RunResult& r) {
    std::vector<std::string> out;
    const json report = r.out_json();
    for (const auto& item : report["items"])
      if (item["action"] == "delete_attachment") out.push_back(item["title"]);
    return out;
  };
  fs::remove(root_ / "alpha" / "attachments" / "old.txt");
  edit_body(root_ / "alpha", "edited");
  for (int run_number = 0; run_number < 2; ++run_number) {
    auto plain = run({"apply", root_.string()});
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_TRUE(deletions(plain).empty()) << plain.out;
    EXPECT_EQ(read_doc(root_ / "alpha").sidecar.attachment_map.count("old.txt"), 1u) << run_number;
  }
  EXPECT_EQ(titles(), (std::vector<std::string>{"keep.txt", "old.txt"}));

  auto plan = run({"plan", root_.string(), "--delete-remote"});
  ASSERT_EQ(plan.code, 0) << plan.err;
  EXPECT_EQ(deletions(plan), std::vector<std::string>{"old.txt"}) << plan.out;
  auto deleted = run({"--yes", "apply", root_.string(), "--delete-remote"});
  ASSERT_EQ(deleted.code, 0) << deleted.err;
  EXPECT_EQ(deletions(deleted), std::vector<std::string>{"old.txt"}) << deleted.out;
  EXPECT_EQ(titles(), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(read_doc(root_ / "alpha").sidecar.attachment_map.count("old.txt"), 0u);

  // A colleague's file is never pulled here: removing keep.txt locally
  // deletes keep.txt alone, even forced past the drift check.
  site_.add_attachment(id, "theirs.txt", "colleague");
  fs::remove(root_ / "alpha" / "attachments" / "keep.txt");
  edit_body(root_ / "alpha", "edited again");
  auto plain = run({"apply", root_.string()});
  ASSERT_EQ(plain.code, 0) << plain.err;
  const auto map = read_doc(root_ / "alpha").sidecar.attachment_map;
  EXPECT_EQ(map.count("keep.txt"), 1u);
  EXPECT_EQ(map.count("theirs.txt"), 0u);
  auto forced = run({"--yes", "apply", root_.string(), "--delete-remote", "--force"});
  ASSERT_EQ(forced.code, 0) << forced.err;
  EXPECT_EQ(deletions(forced), std::vector<std::string>{"keep.txt"}) << forced.out;
  EXPECT_EQ(titles(), std::vector<std::string>{"theirs.txt"});
}

// A server allows attachment names no file can hold (255 bytes at most):
// pull leaves them on the server with a warning and pulls the rest, and
// neither plan nor apply with --delete-remote takes them for files removed
// locally.
TEST_F(ApplyE2E, AttachmentNamesTooLongForAFileAreSkippedAndNeverDeleted) {
  const std::string id = site_.add_page("DEV", "Guide", "<p>Read</p>");
  std::string cjk;
  for (int i = 0; i < 120; ++i) cjk += "\xe6\x96\x87";  // 120 CJK characters, 360 bytes
  const std::string long_names[] = {std::string(296, 'a') + ".txt", cjk + ".txt"};
  const std::string longest_file = std::string(251, 'b') + ".txt";
  ASSERT_EQ(long_names[1].size(), 364u);
  ASSERT_EQ(longest_file.size(), 255u);
  site_.add_attachment(id, "keep.txt", "kept");
  for (const auto& name : long_names) site_.add_attachment(id, name, "long");
  site_.add_attachment(id, longest_file, "fits");
  const fs::path out = home_ / "pulled";

  auto pulled = run({"pull", "space", "DEV", out.string()});
  ASSERT_EQ(pulled.code, 0) << pulled.err;
  for (const auto& name : long_names) {
    EXPECT_NE(pulled.err.find("warning: skipped attachment `" + name + "` of `Guide` (content " + id + "): the name is " +
                              std::to_string(name.size()) + " bytes long"),
              std::string::npos)
        << pulled.err;
  }
  const fs::path dir = pulled_dir(out, "Guide");
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(read_file(dir / "attachments" / "keep.txt"), "kept");
  EXPECT_EQ(read_file(dir / "attachments" / longest_file), "fits");
  const auto map = read_doc(dir).sidecar.attachment_map;
  EXPECT_EQ(map.size(), 2u);

  auto plan = run({"plan", out.string(), "--delete-remote"});
  ASSERT_EQ(plan.code, 0) << plan.err;
  ASSERT_EQ(plan.out_json()["items"].size(), 1u) << plan.out;
  EXPECT_EQ(plan.out_json()["items"][0]["action"], "noop");

  edit_body(dir, "Read on");
  site_.clear_requests();
  auto applied = run({"--yes", "apply", out.string(), "--delete-remote"});
  ASSERT_EQ(applied.code, 0) << applied.err;
  ASSERT_EQ(applied.out_json()["items"].size(), 1u) << applied.out;
  EXPECT_EQ(applied.out_json()["items"][0]["action"], "update_content");
  for (const auto& r : site_.requests()) EXPECT_NE(r.method, "DELETE") << r.target;
  EXPECT_EQ(remote_attachments(site_, id).size(), 4u);
  auto again = run({"plan", out.string(), "--delete-remote"});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out_json()["items"][0]["action"], "noop") << again.out;
}

// A local file named like a sync file in an attachments folder is never an
// attachment: plan and apply say they skip it, once a run, and send nothing.
TEST_F(ApplyE2E, ReservedNamesInAnAttachmentsFolderAreSkippedWithAWarning) {
  const std::string id = pulled_alpha({{"keep.txt", "kept"}});
  const fs::path attachments = root_ / "alpha" / "attachments";
  write_file(attachments / "index.md", "not a page");
  write_file(attachments / ".velmora.json", "{}");
  const auto warnings = [](const fs::path& folder) {
    return "warning: skipped `" + (folder / ".velmora.json").string() +
           "`: the name is reserved for sync files, so it is never an attachment\n"
           "warning: skipped `" + (folder / "index.md").string() +
           "`: the name is reserved for sync files, so it is never an attachment\n";
  };
  // The path as given: a relative one stays relative.
  testing::RunOptions in_home;
  in_home.env = testing::profile_env(home_, home_ / "config", site_.url());
  in_home.scratch = home_;
  in_home.cwd = home_;
  auto plan = testing::run_binary(VELMORA_BINARY, {"plan", "tree"}, in_home);
  ASSERT_EQ(plan.code, 0) << plan.err;
  EXPECT_EQ(plan.out_json()["items"][0]["action"], "noop") << plan.out;
  EXPECT_EQ(plan.err, warnings(fs::path("tree") / "alpha" / "attachments"));

  edit_body(root_ / "alpha", "alpha edited");
  auto applied = run({"apply", root_.string()});
  ASSERT_EQ(applied.code, 0) << applied.err;
  ASSERT_EQ(applied.out_json()["items"].size(), 1u) << applied.out;
  EXPECT_EQ(applied.out_json()["items"][0]["action"], "update_content");
  EXPECT_EQ(applied.err, warnings(attachments));
  std::vector<std::string> titles;
  for (const auto& a : remote_attachments(site_, id)) titles.push_back(a.title);
  EXPECT_EQ(titles, std::vector<std::string>{"keep.txt"});
}

// Git reads ".git" (a pointer to another repository when it is a file),
// ".gitignore" and ".gitattributes" in every folder, in any case where the
// file system ignores case: no attachment takes those names. Pull leaves
// them on the server with a warning; files so named in an attachments folder,
// as an older pull wrote them, are never uploaded, and their sidecar entries
// never read as attachments removed locally.
TEST_F(ApplyE2E, NamesGitReadsAreNoAttachmentNames) {
  const std::map<std::string, std::string> git_files = {
      {".git", "gitdir: /x\n"}, {".GITIGNORE", "*\n"}, {".gitattributes", "* -diff\n"}};
  const std::string id = site_.add_page("DEV", "Guide", "<p>Read</p>");
  site_.add_attachment(id, "keep.txt", "kept");
  for (const auto& [name, bytes] : git_files) site_.add_attachment(id, name, bytes);

  const fs::path out = home_ / "pulled";
  auto pulled = run({"pull", "space", "DEV", out.string()});
  ASSERT_EQ(pulled.code, 0) << pulled.err;
  for (const auto& [name, bytes] : git_files)
    EXPECT_NE(pulled.err.find("warning: skipped attachment `" + name + "` of `Guide` (content " + id +
                              "): the name is reserved for sync files"),
              std::string::npos)
        << pulled.err;
  const fs::path dir = pulled_dir(out, "Guide");
  ASSERT_FALSE(dir.empty());
  std::vector<std::string> written;
  for (const auto& e : fs::directory_iterator(dir / "attachments")) written.push_back(e.path().filename());
  EXPECT_EQ(written, std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(read_doc(dir).sidecar.attachment_map.size(), 1u);

  // The tree an older pull left: the files written and in the sidecar.
  const std::string old = pulled_alpha(git_files);
  const fs::path attachments = root_ / "alpha" / "attachments";
  ASSERT_EQ(read_doc(root_ / "alpha").sidecar.attachment_map.size(), 3u);
  auto plan = run({"plan", root_.string(), "--delete-remote"});
  ASSERT_EQ(plan.code, 0) << plan.err;
  EXPECT_EQ(plan.out_json()["items"][0]["action"], "noop") << plan.out;
  for (const auto& [name, bytes] : git_files)
    EXPECT_NE(plan.err.find("warning: skipped `" + (attachments / name).string() + "`: the name is reserved"),
              std::string::npos)
        << plan.err;

  // Removed remotely and present locally: neither drift nor an upload.
  site_.edit([&](auto& contents, auto&) {
    for (auto it = contents.begin(); it != contents.end();)
      it = it->second.type == "attachment" && it->second.container_id == old ? contents.erase(it) : std::next(it);
  });
  edit_body(root_ / "alpha", "alpha edited");
  site_.clear_requests();
  auto applied = run({"--yes", "apply", root_.string(), "--delete-remote"});
  ASSERT_EQ(applied.code, 0) << applied.err;
  ASSERT_EQ(applied.out_json()["items"].size(), 1u) << applied.out;
  EXPECT_EQ(applied.out_json()["items"][0]["action"], "update_content");
  EXPECT_EQ(writes(), 1u);  // the update alone: no upload, no deletion
  EXPECT_TRUE(remote_attachments(site_, old).empty());
  EXPECT_EQ(read_file(attachments / ".git"), "gitdir: /x\n");
}

// Only links into the profile's own site name pulled pages: a page URL of
// another host, or of another port of this host, stays a link there, and
// the next apply sends it back as it was.
TEST_F(ApplyE2E, PageLinksOfOtherSitesStayExternalThroughPullAndApply) {
  const std::string target = site_.add_page("DEV", "Target", "<p>t</p>");
  const std::string other = "https://other.example/wiki/spaces/DEV/pages/" + target;
  const std::string elsewhere = "http://127.0.0.1:9/pages/" + target;
  const std::string own = site_.url() + "/pages/viewpage.action?pageId=" + target;
  const std::string source = site_.add_page(
      "DEV", "Source",
      fmt::format(R"(<p><a href="{}">theirs</a> <a href="{}">port</a> <a href="{}">ours</a></p>)", other, elsewhere,
                  own));
  const fs::path out = home_ / "pulled";
  auto pulled = run({"pull", "space", "DEV", out.string()});
  ASSERT_EQ(pulled.code, 0) << pulled.err;
  const fs::path dir = pulled_dir(out, "Source");
  ASSERT_FALSE(dir.empty());
  const std::string body = read_doc(dir).body;
  EXPECT_NE(body.find("[theirs](" + other + ")"), std::string::npos) << body;
  EXPECT_NE(body.find("[port](" + elsewhere + ")"), std::string::npos) << body;
  EXPECT_NE(body.find("[ours](../target--" + target + "/index.md)"), std::string::npos) << body;

  edit_body(dir, body + "\n\nMore.");
  site_.clear_requests();
  auto applied = run({"apply", out.string()});
  ASSERT_EQ(applied.code, 0) << applied.err;
  const std::string sent = site_.content(source)->body;
  EXPECT_NE(sent.find("<a href=\"" + other + "\">theirs</a>"), std::string::npos) << sent;
  EXPECT_NE(sent.find("<a href=\"" + elsewhere + "\">port</a>"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("theirs</ac:"), std::string::npos) << sent;
  // The pulled page's own address reads as a local link and comes back as
  // the HTML link it was.
  EXPECT_NE(sent.find("<a href=\"" + own + "\">ours</a>"), std::string::npos) << sent;
}

}  // namespace
}  // namespace velmora::apply_test
