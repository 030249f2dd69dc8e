// `velmora plan` run as the real binary on page directories written by hand.
// No profile is configured: planning must not need one.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "run_binary.h"
#include "sync/page_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RunResult;

void spit(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << text;
}

class PlanE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = testing::fresh_test_dir("velmora-plan-e2e");
    fs::create_directories(home_ / "config");
    tree_ = home_ / "tree";
    fs::create_directories(tree_);
  }
  void TearDown() override { fs::remove_all(home_); }

  // Runs the binary with a 30 s deadline; a hang is killed and fails.
  RunResult run(const std::vector<std::string>& args, const std::optional<fs::path>& cwd = std::nullopt) {
    testing::RunOptions options;
    options.env = testing::base_env(home_, home_ / "config");
    options.scratch = home_;
    options.cwd = cwd;
    return testing::run_binary(VELMORA_BINARY, args, options);
  }

  // A page directory as a pull leaves it, written by hand. The sidecar has
  // no remote storage hash, so the body is judged by its Markdown digest.
  void page(const std::string& rel, const std::string& title, const std::string& body, const std::string& id,
            const std::string& attachments_json = "{}", const std::string& parent_id = "") {
    spit(tree_ / rel / "index.md", "---\ntitle: " + title +
                                       "\ntype: page\nlabels:\n- docs\nstatus: current\nparent: null\nproperties: {}\n---\n\n" +
                                       body);
    json sidecar = {{"content_id", id},
                    {"space_key", "DEV"},
                    {"provider", "data_center"},
                    {"remote_version", 4},
                    {"remote_parent_id", parent_id.empty() ? json(nullptr) : json(parent_id)},
                    {"last_pulled_hash", sha256_hex(body)},
                    {"attachment_map", json::parse(attachments_json)},
                    {"last_pulled_title", title},
                    {"last_pulled_labels", {"docs"}},
                    {"last_pulled_status", "current"},
                    {"last_pulled_properties_hash", sha256_hex("{}")},
                    {"last_pulled_body_markdown", body}};
    spit(tree_ / rel / ".velmora.json", sidecar.dump(2));
  }

  std::string body_of(const std::string& rel) { return testing::read_text(tree_ / rel / "index.md"); }

  fs::path home_;
  fs::path tree_;
};

// Paths read as the user wrote the root, relative stays relative.
TEST_F(PlanE2E, PathsKeepTheSpellingOfTheGivenRoot) {
  page("home--1", "Home", "Welcome home.", "1");
  page("home--1/guide--2", "Guide", "Read this.", "2", "{}", "1");
  spit(tree_ / "home--1" / "guide--2" / "index.md",
       "---\ntitle: Guide\ntype: page\nlabels:\n- docs\nstatus: current\nparent: null\nproperties: {}\n---\n\nEdited.");
  spit(tree_ / "home--1" / "attachments" / "new.txt", "new");
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"tree", {"tree/home--1/attachments/new.txt", "tree/home--1/guide--2"}},
      {"./tree/", {"./tree/home--1/attachments/new.txt", "./tree/home--1/guide--2"}},
      {"tree/home--1", {"tree/home--1/attachments/new.txt", "tree/home--1/guide--2"}},
      {"tree/home--1/guide--2", {"tree/home--1/guide--2"}},
  };
  for (const auto& [root, want] : cases) {
    RunResult j = run({"plan", root, "-o", "json"}, home_);
    ASSERT_EQ(j.code, 0) << root << ": " << j.err;
    const json plan = json::parse(j.out);
    std::vector<std::string> paths;
    for (const json& item : plan["items"]) paths.push_back(item["path"]);
    EXPECT_EQ(paths, want) << root;
  }
}

// Refusals name paths as the user wrote the root too, in plan and apply.
TEST_F(PlanE2E, ErrorsNamePathsAsTheRootWasGiven) {
  page("home--1", "Home", "Welcome home.", "1");
  page("home--1/guide--2", "Guide", "Read this.", "2", "{}", "1");
  const fs::path guide_index = tree_ / "home--1" / "guide--2" / "index.md";
  const std::string guide_text = testing::read_text(guide_index);
  const fs::path home_sidecar = tree_ / "home--1" / ".velmora.json";
  const std::string home_sidecar_text = testing::read_text(home_sidecar);
  struct Fault {
    std::function<void()> make, undo;
    std::string message;  // {} is the root as given
  };
  const Fault faults[] = {
      {[&] { spit(guide_index, "no front matter here"); }, [&] { spit(guide_index, guide_text); },
       "failed to parse {}/home--1/guide--2/index.md: missing YAML frontmatter"},
      {[&] { fs::create_directories(tree_ / "home--1" / "attachments" / "sub"); },
       [&] { fs::remove_all(tree_ / "home--1" / "attachments"); },
       "attachment path `{}/home--1/attachments/sub` is not a regular file"},
      {[&] {
         json sidecar = json::parse(home_sidecar_text);
         sidecar["site_url"] = "https://other.example";
         spit(home_sidecar, sidecar.dump(2));
       },
       [&] { spit(home_sidecar, home_sidecar_text); },
       "document {}/home--1 was pulled from https://other.example, but the profile's site is http://127.0.0.1:9"},
  };
  testing::RunOptions options;
  options.env = testing::profile_env(home_, home_ / "config", "http://127.0.0.1:9");
  options.scratch = home_;
  options.cwd = home_;
  for (const auto& fault : faults) {
    fault.make();
    for (const std::string root : {"tree", "./tree"}) {
      for (const std::string command : {"plan", "apply"}) {
        SCOPED_TRACE(command + " " + root);
        RunResult r = testing::run_binary(VELMORA_BINARY, {command, root, "-o", "json"}, options);
        EXPECT_NE(r.code, 0);
        EXPECT_EQ(r.error()["message"], fmt::format(fmt::runtime(fault.message), root)) << r.err;
      }
    }
    fault.undo();
  }
}

TEST_F(PlanE2E, UnchangedTreeIsANoopInJsonAndText) {
  page("home--1", "Home", "Welcome home.", "1");
  page("home--1/guide--2", "Guide", "Read this.", "2", "{}", "1");
  const std::string before = body_of("home--1") + body_of("home--1/guide--2");

  RunResult j = run({"plan", tree_.string()});  // standard output is a file: JSON
  ASSERT_EQ(j.code, 0) << j.err;
  json items = json::parse(j.out)["items"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["action"], "noop");
  EXPECT_EQ(items[0]["title"], tree_.string());
  EXPECT_EQ(items[0]["path"], tree_.string());
  EXPECT_TRUE(items[0]["content_id"].is_null());
  EXPECT_FALSE(items[0].contains("diff"));

  RunResult t = run({"plan", tree_.string(), "-o", "text", "--diff"});
  ASSERT_EQ(t.code, 0) << t.err;
  EXPECT_TRUE(t.out.starts_with("Plan summary: noop=1\n")) << t.out;
  EXPECT_NE(t.out.find("no changes detected"), std::string::npos);
  EXPECT_EQ(t.out.find("--- diff"), std::string::npos);

  // Planning writes nothing.
  EXPECT_EQ(body_of("home--1") + body_of("home--1/guide--2"), before);
}

TEST_F(PlanE2E, ChangedBodyWithDiff) {
  page("home--1", "Home", "line one\nline two\n", "1");
  std::string index = body_of("home--1");
  spit(tree_ / "home--1" / "index.md", index.substr(0, index.find("line two")) + "line 2\n");

  RunResult t = run({"plan", tree_.string(), "--output", "text", "--diff"});
  ASSERT_EQ(t.code, 0) << t.err;
  EXPECT_TRUE(t.out.starts_with("Plan summary: update=1\n")) << t.out;
  EXPECT_NE(t.out.find("changed: body, markdown"), std::string::npos);
  EXPECT_NE(t.out.find("\n--- diff: Home ---\n line one\n-line two\n+line 2\n"), std::string::npos) << t.out;

  RunResult j = run({"plan", tree_.string(), "--json", "--diff"});
  ASSERT_EQ(j.code, 0) << j.err;
  json item = json::parse(j.out)["items"][0];
  EXPECT_EQ(item["action"], "update_content");
  EXPECT_EQ(item["content_id"], "1");
  EXPECT_EQ(item["diff"], " line one\n-line two\n+line 2\n");

  RunResult no_diff = run({"plan", tree_.string(), "--json"});
  EXPECT_FALSE(json::parse(no_diff.out)["items"][0].contains("diff"));
}

TEST_F(PlanE2E, NewPageAndAttachments) {
  page("home--1", "Home", "Body", "1",
       R"({"kept.txt": {"id": "att-1", "file_name": "kept.txt", "sha256": ")" + sha256_hex("kept") +
           R"("}, "removed.txt": {"id": "att-2", "file_name": "removed.txt", "sha256": ")" + sha256_hex("gone") +
           R"("}})");
  spit(tree_ / "home--1" / "attachments" / "kept.txt", "kept");
  spit(tree_ / "home--1" / "attachments" / "added.txt", "added");
  spit(tree_ / "home--1" / "draft" / "index.md",
       "---\ntitle: Draft\ntype: page\nlabels: []\nstatus: current\nparent: null\nproperties:\n  space_key: DEV\n"
       "---\n\nNew page");

  RunResult j = run({"plan", tree_.string(), "--delete-remote", "-o", "json"});
  ASSERT_EQ(j.code, 0) << j.err;
  json items = json::parse(j.out)["items"];
  ASSERT_EQ(items.size(), 3u) << j.out;
  EXPECT_EQ(items[0]["action"], "upload_attachment");
  EXPECT_EQ(items[0]["title"], "added.txt");
  EXPECT_EQ(items[0]["path"], (tree_ / "home--1" / "attachments" / "added.txt").string());
  EXPECT_EQ(items[1]["action"], "delete_attachment");
  EXPECT_EQ(items[1]["content_id"], "att-2");
  EXPECT_EQ(items[1]["path"], (tree_ / "home--1" / "attachments").string());
  EXPECT_EQ(items[2]["action"], "create_content");
  EXPECT_EQ(items[2]["title"], "Draft");
  EXPECT_EQ(items[2]["details"], "new local document");

  RunResult without_delete = run({"plan", tree_.string(), "-o", "text"});
  ASSERT_EQ(without_delete.code, 0);
  EXPECT_TRUE(without_delete.out.starts_with("Plan summary: create=1, upload_attachment=1\n")) << without_delete.out;
  EXPECT_EQ(without_delete.out.find("removed.txt"), std::string::npos);
}

TEST_F(PlanE2E, BadPathsAreClassified) {
  RunResult missing = run({"plan", (home_ / "absent").string(), "-o", "json"});
  EXPECT_EQ(missing.code, 4);
  json err = json::parse(missing.err)["error"];
  EXPECT_EQ(err["kind"], "not_found");
  EXPECT_EQ(err["message"], "sync path `" + (home_ / "absent").string() + "` does not exist");

  RunResult empty = run({"plan", tree_.string(), "-o", "json"});
  EXPECT_EQ(empty.code, 2);
  err = json::parse(empty.err)["error"];
  EXPECT_EQ(err["kind"], "invalid_input");
  EXPECT_EQ(err["hint"], "run `velmora pull ...` first or point PATH at a pulled Markdown tree");

  // A file a person wrote that does not read is their input to fix: named
  // as the path was given, with what to write, before apply opens anything.
  spit(tree_ / "broken" / "index.md", "no front matter here");
  RunResult broken = run({"plan", tree_.string(), "-o", "text"});
  EXPECT_EQ(broken.code, 2);
  EXPECT_NE(broken.err.find("error: failed to parse " + (tree_ / "broken" / "index.md").string() +
                            ": missing YAML frontmatter\n\nTry: begin the file with a front matter"),
            std::string::npos)
      << broken.err;

  spit(tree_ / "broken" / "index.md", "---\ntitle: No type\nproperties:\n  space_key: DEV\n---\n\nText.");
  for (const char* command : {"plan", "apply"}) {
    RunResult untyped = run({command, "tree", "-o", "json"}, home_);
    EXPECT_EQ(untyped.code, 2) << command;
    err = json::parse(untyped.err)["error"];
    EXPECT_EQ(err["kind"], "invalid_input") << command;
    EXPECT_EQ(err["message"], "failed to parse tree/broken/index.md: missing field `type` at line 2 column 1")
        << command;
    EXPECT_EQ(err["hint"], "add a line `type: page` (or `type: blog` for a blog post) to the front matter") << command;
  }
}

}  // namespace
}  // namespace velmora
