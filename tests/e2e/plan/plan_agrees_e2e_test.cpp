// `velmora plan` is apply's preview: through the real binary, on one tree,
// plan refuses what apply refuses before any request, with the same exit
// code and message, and says which edited pages apply checks against the
// server.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "apply_fixture.h"
#include "run_binary.h"

namespace velmora::apply_test {
namespace {

using testing::RunResult;

class PlanAgreesE2E : public ::testing::Test {
 public:  // the cases' steps reach the tree through the fixture
  void SetUp() override {
    home_ = testing::fresh_test_dir("velmora-plan-agrees");
    fs::create_directories(home_ / "config");
    root_ = home_ / "tree";
    site_.add_space("DEV", "Development");
  }
  void TearDown() override { fs::remove_all(home_); }

  // With the profile from the environment unless `env` replaces it.
  RunResult run(const std::vector<std::string>& args, std::optional<testing::Environment> env = std::nullopt) {
    testing::RunOptions options;
    options.env = env ? *env : testing::profile_env(home_, home_ / "config", site_.url());
    options.scratch = home_;
    return testing::run_binary(VELMORA_BINARY, args, options);
  }

  std::size_t writes() const { return site_.writes(); }

  // Alpha with its child Beta, and Gamma beside Alpha, as pulled; each
  // pull's titles are new to the site.
  void pull_tree() {
    fs::remove_all(root_);
    fs::create_directories(root_);
    const std::string round = pulls_++ == 0 ? "" : " " + std::to_string(pulls_);
    alpha_ = site_.add_page("DEV", "Alpha" + round, "<p>alpha</p>");
    beta_ = site_.add_page("DEV", "Beta" + round, "<p>beta</p>", alpha_);
    gamma_ = site_.add_page("DEV", "Gamma" + round, "<p>gamma</p>");
    write_page(alpha(), {.title = "Alpha" + round, .body = "alpha", .content_id = alpha_});
    write_page(beta(), {.title = "Beta" + round, .body = "beta", .content_id = beta_});
    write_page(gamma(), {.title = "Gamma" + round, .body = "gamma", .content_id = gamma_});
    seal_as_pulled(root_, site_);
    site_.clear_requests();
  }

  fs::path alpha() const { return root_ / ("alpha--" + alpha_); }
  fs::path beta() const { return alpha() / ("beta--" + beta_); }
  fs::path gamma() const { return root_ / ("gamma--" + gamma_); }

  static void edit(const fs::path& dir, const std::function<void(LocalDocument&)>& change) {
    LocalDocument doc = read_doc(dir);
    change(doc);
    ASSERT_TRUE(write_page_dir(doc).ok());
  }
  static void append(const fs::path& dir, const std::string& text) {
    edit(dir, [&](LocalDocument& doc) { doc.body += text; });
  }

  testing::FakeConfluence site_;
  fs::path home_, root_;
  std::string alpha_, beta_, gamma_;
  int pulls_ = 0;
};

// Every refusal of apply's local preflight, and the first of two in apply's
// order (parents first: Gamma before Beta, though Beta comes first in path
// order). Links as pulled never block, not even to a page directory that
// is gone, while the page holding them is not edited.
TEST_F(PlanAgreesE2E, PlanRefusesWhatApplyRefusesWithTheSameCodeAndMessage) {
  const struct Case {
    const char* name;
    std::function<void(PlanAgreesE2E&)> change;
    int code;
    std::function<std::string(const PlanAgreesE2E&)> message;  // empty: accepted
    std::size_t writes = 0;                                     // by apply
  } cases[] = {
      {"a link the user wrote to no page directory",
       [](PlanAgreesE2E& t) { append(t.alpha(), "\n\nSee [gone](../gone--99/index.md)."); }, 2,
       [](const PlanAgreesE2E& t) {
         return fmt::format("document {}/index.md links to `../gone--99/index.md`, which is no page directory of "
                            "the sync tree",
                            t.alpha().string());
       }},
      {"a link to an attachment of no page directory",
       [](PlanAgreesE2E& t) { append(t.gamma(), "\n\n[f](../gone--99/attachments/f.txt)"); }, 2,
       [](const PlanAgreesE2E& t) {
         return fmt::format("document {}/index.md links to `../gone--99/attachments/f.txt`, an attachment of no "
                            "page directory of the sync tree",
                            t.gamma().string());
       }},
      {"the first refusal in apply's order",
       [](PlanAgreesE2E& t) {
         append(t.beta(), "\n\n[x](../../nowhere--98/index.md)");
         append(t.gamma(), "\n\n[y](../nowhere--97/index.md)");
       },
       2,
       [](const PlanAgreesE2E& t) {
         return fmt::format("document {}/index.md links to `../nowhere--97/index.md`, which is no page directory "
                            "of the sync tree",
                            t.gamma().string());
       }},
      {"a body that does not convert to well-formed storage",
       [](PlanAgreesE2E& t) { append(t.gamma(), "\n\n```velmora-storage\n<p>open\n```\n"); }, 2,
       [](const PlanAgreesE2E& t) {
         return fmt::format("document {}/index.md (raw storage block at line", t.gamma().string());
       }},
      {"a new page without a space key",
       [](PlanAgreesE2E& t) {
         write_page(t.root_ / "draft", {.title = "Draft", .body = "new", .content_id = std::nullopt});
       },
       2,
       [](const PlanAgreesE2E& t) {
         return fmt::format("document {} is missing space_key metadata", (t.root_ / "draft").string());
       }},
      {"two titles of one space that differ only in case",
       [](PlanAgreesE2E& t) {
         write_page(t.root_ / "one", {.title = "Ärger im Büro", .body = "1", .properties = {{"space_key", "DEV"}}});
         write_page(t.root_ / "two", {.title = "ärger im büro", .body = "2", .properties = {{"space_key", "DEV"}}});
       },
       7,
       [](const PlanAgreesE2E& t) {
         // Both pages of the clash are named.
         return fmt::format("2 documents are refused, before any change: document {}/index.md would title a page "
                            "`Ärger im Büro` in space DEV, which page directory {} already holds; document "
                            "{}/index.md would title a page `ärger im büro` in space DEV, which page directory {} "
                            "already holds",
                            (t.root_ / "one").string(), (t.root_ / "two").string(), (t.root_ / "two").string(),
                            (t.root_ / "one").string());
       }},
      {"an edited informational parent",
       [](PlanAgreesE2E& t) {
         edit(t.beta(), [&](LocalDocument& d) {
           d.sidecar.last_pulled_parent = parent_recorded(t.alpha_);
           d.frontmatter.parent = "12345";
         });
       },
       2,
       [](const PlanAgreesE2E& t) {
         return fmt::format("frontmatter parent is informational and was edited in {}/index.md", t.beta().string());
       }},
      {"links as pulled, to a page directory that is gone",
       [](PlanAgreesE2E& t) {
         append(t.gamma(), "\n\n[b](../alpha--" + t.alpha_ + "/beta--" + t.beta_ + "/index.md)");
         seal_as_pulled(t.root_, t.site_);
         fs::remove_all(t.beta());
       },
       0, nullptr},
      {"an edited page keeping a link its pulled body held to no pulled page",
       [](PlanAgreesE2E& t) {
         append(t.gamma(), "\n\n[old](../old-notes/index.md)");
         seal_as_pulled(t.root_, t.site_);
         // The site holds what that Markdown converts to, as a pull found it.
         auto documents = load_local_documents(t.root_);
         ASSERT_TRUE(documents.ok());
         auto stored = prepare_body_for_push(read_doc(t.gamma()), index_documents(*documents), false, "");
         ASSERT_TRUE(stored.ok());
         t.site_.edit([&](auto& contents, auto&) { contents.at(t.gamma_).body = *stored; });
         t.site_.clear_requests();
         append(t.gamma(), " and more");
       },
       0, nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pull_tree();
    c.change(*this);

    RunResult plan = run({"plan", root_.string()});
    RunResult apply = run({"apply", root_.string()});
    EXPECT_EQ(plan.code, c.code) << plan.err << plan.out;
    EXPECT_EQ(apply.code, c.code) << apply.err << apply.out;
    if (c.message) {
      EXPECT_EQ(plan.out, "");
      const std::string expected = c.message(*this);
      EXPECT_EQ(plan.error()["message"].get<std::string>().substr(0, expected.size()), expected) << plan.err;
      EXPECT_EQ(plan.error(), apply.error()) << "plan: " << plan.err << "\napply: " << apply.err;
    }
    EXPECT_EQ(writes(), c.writes);
  }
}

}  // namespace
}  // namespace velmora::apply_test

namespace velmora::apply_test {
namespace {

json stored_profile(const std::string& url, const std::string& provider = "data_center",
                    const std::string& store = "file") {
  json profile = {{"provider", provider},
                  {"base_url", url},
                  {"api_path", provider == "cloud" ? "/wiki/rest/api" : "/rest/api"},
                  {"auth", {{"type", "bearer"}}},
                  {"credential_store", store},
                  {"read_only", false}};
  if (store == "file") profile["auth"]["token"] = "test-token";
  return profile;
}

// The site and edition come from config.json as apply picks the profile
// (--profile, VELMORA_PROFILE, the active one, VELMORA_DOMAIN over it); the
// keychain is never read, so a profile whose secret it keeps plans alike.
TEST_F(PlanAgreesE2E, TreeOfAnotherSiteOrEditionIsRefusedByPlanAsByApply) {
  testing::FakeConfluence staging;
  pull_tree();
  edit(alpha(), [&](LocalDocument& d) {
    d.sidecar.site_url = site_.url();
    d.body += " edited";
  });
  const testing::Environment env = testing::base_env(home_, home_ / "config");
  const std::string other_site =
      fmt::format("document {} was pulled from {}, but the profile's site is {}", alpha().string(), site_.url(),
                  staging.url());
  const std::string other_edition = fmt::format(
      "document {} was pulled from a Data Center site, but the profile's site is Cloud", alpha().string());

  const struct Case {
    const char* name;
    json profiles;
    std::vector<std::string> global;  // options before "plan" or "apply"
    testing::Environment env;
    std::string message;  // empty: accepted
    bool apply_too;       // apply can open this profile
  } cases[] = {
      {"the active profile's site", {{"home", stored_profile(site_.url())}}, {}, {}, "", true},
      {"another site", {{"staging", stored_profile(staging.url())}}, {}, {}, other_site, true},
      {"another site whose secret the keychain keeps",
       {{"staging", stored_profile(staging.url(), "data_center", "keyring")}}, {}, {}, other_site, false},
      {"another edition", {{"home", stored_profile(site_.url(), "cloud")}}, {}, {}, other_edition, true},
      {"--profile over the active one",
       {{"home", stored_profile(site_.url())}, {"staging", stored_profile(staging.url())}}, {"--profile", "home"},
       {}, "", true},
      {"VELMORA_PROFILE over the active one",
       {{"home", stored_profile(site_.url())}, {"staging", stored_profile(staging.url())}}, {},
       {{"VELMORA_PROFILE", "home"}}, "", true},
      {"VELMORA_DOMAIN over the stored site", {{"staging", stored_profile(site_.url())}}, {},
       {{"VELMORA_DOMAIN", staging.url()}}, other_site, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string active = c.profiles.contains("staging") ? "staging" : "home";
    testing::write_config(home_ / "config", {{"active_profile", active}, {"profiles", c.profiles}});
    testing::Environment with = env;
    for (const auto& [k, v] : c.env) with[k] = v;
    auto args = [&](const std::string& command) {
      std::vector<std::string> out = c.global;
      out.insert(out.end(), {command, root_.string()});
      return out;
    };

    RunResult plan = run(args("plan"), with);
    if (c.message.empty()) {
      EXPECT_EQ(plan.code, 0) << plan.err;
      continue;
    }
    EXPECT_EQ(plan.code, 2) << plan.err;
    EXPECT_EQ(plan.error()["message"], c.message) << plan.err;
    if (c.apply_too) {
      RunResult apply = run(args("apply"), with);
      EXPECT_EQ(apply.code, 2) << apply.err;
      EXPECT_EQ(plan.error(), apply.error()) << "plan: " << plan.err << "\napply: " << apply.err;
    }
  }
  EXPECT_TRUE(staging.requests().empty());
  EXPECT_EQ(writes(), 0u);
}

// No profile at all: plan has no site to compare and skips that check.
TEST_F(PlanAgreesE2E, WithoutAProfilePlanSkipsTheSiteCheck) {
  pull_tree();
  edit(alpha(), [&](LocalDocument& d) {
    d.sidecar.site_url = "https://elsewhere.example.com";
    d.body += " edited";
  });
  RunResult plan = run({"plan", root_.string()}, testing::base_env(home_, home_ / "config"));
  ASSERT_EQ(plan.code, 0) << plan.err;
  EXPECT_EQ(plan.out_json()["items"][0]["details"], "changed: body, markdown") << plan.out;
}

// An edited page whose Markdown as pulled no longer converts to the body
// pulled (an older release's tree) is checked by apply against the server,
// and plan says so; a page local files prove, or one whose sidecar keeps no
// Markdown as pulled, reads as before.
TEST_F(PlanAgreesE2E, PlanShowsWhichEditsApplyChecksAgainstTheServer) {
  pull_tree();
  append(alpha(), " edited");
  edit(beta(), [](LocalDocument& d) {
    d.sidecar.last_pulled_body_markdown.reset();
    d.body += " edited";
  });
  edit(gamma(), [](LocalDocument& d) {
    d.sidecar.last_pulled_body_markdown = "gamma, as an older release wrote it";
    d.body += " edited";
  });
  const std::string note = "; apply checks it against the server";

  RunResult j = run({"plan", root_.string(), "-o", "json"});
  ASSERT_EQ(j.code, 0) << j.err;
  std::map<std::string, std::string> details;
  const json items = j.out_json()["items"];
  for (const auto& item : items)
    details[fs::path(item["path"].get<std::string>()).filename().string()] = item["details"];
  EXPECT_EQ(details, (std::map<std::string, std::string>{{alpha().filename().string(), "changed: body, markdown"},
                                                          {beta().filename().string(), "changed: body, markdown"},
                                                          {gamma().filename().string(),
                                                           "changed: body, markdown" + note}}));

  RunResult t = run({"plan", root_.string(), "-o", "text"});
  ASSERT_EQ(t.code, 0) << t.err;
  EXPECT_NE(t.out.find("changed: body, markdown" + note), std::string::npos) << t.out;
  EXPECT_EQ(t.out.find(note), t.out.rfind(note)) << "only Gamma: " << t.out;
}

}  // namespace
}  // namespace velmora::apply_test
