// What plan and apply say, as the real binary against the fake site: every
// refused page at once, paths as the user gave them, conversion failures
// naming their document and line, and apply listing every row plan listed.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "apply_fixture.h"
#include "run_binary.h"

namespace velmora::apply_test {
namespace {

using testing::RunResult;

class ReportsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = testing::fresh_test_dir("velmora-reports-e2e");
    fs::create_directories(home_ / "config");
    fs::create_directories(home_ / "tree");
    site_.add_space("DEV", "Development");
  }
  void TearDown() override { fs::remove_all(home_); }

  // Runs in the home folder, so that "tree" is the sync path as a user
  // types it.
  RunResult run(const std::vector<std::string>& args,
               const std::optional<fs::path>& stdout_file = std::nullopt) {
    testing::RunOptions options;
    options.env = testing::profile_env(home_, home_ / "config", site_.url());
    options.scratch = home_;
    options.cwd = home_;
    options.stdout_file = stdout_file;
    return testing::run_binary(VELMORA_BINARY, args, options);
  }

  // Pulled pages directly under the tree, one directory per title
  // (lower-cased); their IDs in order.
  std::vector<std::string> pulled(const std::vector<std::string>& titles) {
    std::vector<std::string> ids;
    for (const std::string& title : titles) {
      ids.push_back(site_.add_page("DEV", title, "<p>" + title + "</p>"));
      std::string dir = title;
      std::transform(dir.begin(), dir.end(), dir.begin(), ::tolower);
      write_page(home_ / "tree" / dir, {.title = title, .body = title, .content_id = ids.back()});
    }
    seal_as_pulled(home_ / "tree", site_);
    site_.clear_requests();
    return ids;
  }

  void edit(const fs::path& dir, const std::function<void(LocalDocument&)>& change) {
    LocalDocument doc = read_doc(home_ / dir);
    change(doc);
    ASSERT_TRUE(write_page_dir(doc).ok());
  }

  void edit_remotely(const std::string& id) {
    site_.edit([&](auto& contents, auto&) {
      contents.at(id).body = "<p>theirs</p>";
      contents.at(id).version += 1;
    });
  }

  // The line of `dir`/index.md that starts with `text`.
  std::size_t line_of(const fs::path& dir, std::string_view text) {
    const std::string bytes = read_file(home_ / dir / "index.md");
    const std::size_t at = bytes.find("\n" + std::string(text));
    EXPECT_NE(at, std::string::npos) << bytes;
    return static_cast<std::size_t>(std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at), '\n')) + 2;
  }

  testing::FakeConfluence site_;
  fs::path home_;
};

// Four of five edited pages changed remotely since the pull: one refusal
// names three of them and counts the fourth, its details list all four, and
// nothing is written. Paths are spelt as given.
TEST_F(ReportsE2E, DriftRefusesEveryDriftingPageAtOnceBeforeAnyWrite) {
  const auto ids = pulled({"Alpha", "Beta", "Delta", "Gamma", "Omega"});
  for (const char* dir : {"tree/alpha", "tree/beta", "tree/delta", "tree/gamma", "tree/omega"})
    edit(dir, [](LocalDocument& doc) { doc.body += "\n\nmore"; });
  for (std::size_t i = 0; i < 4; ++i) edit_remotely(ids[i]);
  const auto drift = [&](std::size_t i, const char* title, const char* dir) {
    return fmt::format("remote version drift for `{}` at tree/{} (content {}): local sidecar version Some(1), "
                       "remote Some(2)",
                       title, dir, ids[i]);
  };

  auto text = run({"-o", "text", "apply", "tree"});
  EXPECT_EQ(text.code, 7) << text.err;
  EXPECT_EQ(text.err, fmt::format("error: 4 documents are refused, before any change: {}; {}; {} and 1 more\n\n"
                                  "Try: run `velmora pull ...` to refresh local metadata, or rerun `velmora apply "
                                  "... --force` if local content should win\n",
                                  drift(0, "Alpha", "alpha"), drift(1, "Beta", "beta"), drift(2, "Delta", "delta")));

  auto json_run = run({"-o", "json", "apply", "tree"});
  EXPECT_EQ(json_run.code, 7) << json_run.err;
  const auto details = json_run.error()["details"];
  EXPECT_EQ(details["refused_count"], 4);
  ASSERT_EQ(details["refused"].size(), 4u) << json_run.err;
  EXPECT_EQ(details["refused"][3]["message"], drift(3, "Gamma", "gamma"));
  EXPECT_EQ(details["refused"][3]["kind"], "conflict");
  EXPECT_EQ(site_.writes(), 0u);
  EXPECT_EQ(site_.content(ids[4])->version, 1u);
}

// Two pages given one title: plan and apply both name each of them.
TEST_F(ReportsE2E, TitleClashNamesEachPageOfTheClash) {
  pulled({"Alpha", "Beta"});
  for (const char* dir : {"tree/alpha", "tree/beta"}) edit(dir, [](LocalDocument& doc) { doc.frontmatter.title = "Same"; });
  const auto clash = [](const char* dir, const char* other) {
    return fmt::format("document tree/{}/index.md would title a page `Same` in space DEV, which page directory "
                       "tree/{} already holds",
                       dir, other);
  };
  for (const char* command : {"plan", "apply"}) {
    SCOPED_TRACE(command);
    auto r = run({"-o", "json", command, "tree"});
    EXPECT_EQ(r.code, 7) << r.err;
    EXPECT_EQ(r.error()["message"], fmt::format("2 documents are refused, before any change: {}; {}",
                                                clash("alpha", "beta"), clash("beta", "alpha")));
    EXPECT_EQ(r.error()["details"]["refused"].size(), 2u);
  }
  EXPECT_EQ(site_.writes(), 0u);
}

// A page directory moved under another page: apply's rows are plan's (the
// move among them), with the paths as given.
TEST_F(ReportsE2E, ApplyListsEveryRowPlanListedWithPathsAsGiven) {
  const auto ids = pulled({"Alpha", "Beta"});
  fs::rename(home_ / "tree" / "beta", home_ / "tree" / "alpha" / "beta");
  const auto rows = [](const RunResult& r) {
    std::vector<std::pair<std::string, std::string>> out;
    const json items = r.out_json()["items"];
    for (const auto& item : items) out.emplace_back(item["action"], item["path"]);
    return out;
  };
  const std::vector<std::pair<std::string, std::string>> expected{{"move_content", "tree/alpha/beta"},
                                                                  {"update_content", "tree/alpha/beta"}};

  auto plan = run({"-o", "json", "plan", "tree"});
  ASSERT_EQ(plan.code, 0) << plan.err;
  EXPECT_EQ(rows(plan), expected) << plan.out;
  auto apply = run({"-o", "json", "apply", "tree"});
  ASSERT_EQ(apply.code, 0) << apply.err;
  EXPECT_EQ(rows(apply), expected);
  EXPECT_EQ(site_.content(ids[1])->parent_id, ids[0]);
}

// Markdown the converter refuses is invalid input naming the document and
// the line the construct stands at, from plan and apply alike.
TEST_F(ReportsE2E, ConversionFailureNamesTheDocumentAndLine) {
  struct Case {
    std::string body;
    std::string opening;  // the line the failure names starts so
    std::string text;
  };
  const std::vector<Case> cases{
      {"Intro\n\n~~~~velmora-layout-section single\n--- cell ---\nleft\n", "~~~~velmora-layout-section",
       "unterminated velmora layout section `single`"},
      {"Intro\n\n```python extra words\nprint(1)\n```\n", "```python",
       "the code block's info \"python extra words\" says more than its language, which is all storage keeps"},
      {"Intro\n\n:::velmora-macro toc\nnever closed\n", ":::velmora-macro", "unterminated velmora toc block"},
      // Constructs of several lines before it, taken out by earlier passes,
      // leave its line where it is in the file.
      {"~~~~velmora-layout-section single\n--- cell ---\nleft\n\nmore\n~~~~\n\n:::velmora-info\nnote\n\nmore\n:::\n\n"
       "```velmora-storage\n<p>kept</p>\n\n<p>as is</p>\n```\n\n"
       "- item\n\n  ```python extra words\n  print(1)\n  ```\n",
       "  ```python", "the code block's info \"python extra words\" says more than its language, which is all storage keeps"},
      {":::velmora-note\nfirst\n\nsecond\n:::\n\n:::velmora-macro toc\nnever closed\n", ":::velmora-macro",
       "unterminated velmora toc block"},
      {"~~~~velmora-layout-section single\n--- cell ---\nleft\n~~~~\n\nIntro\n\n<!-- velmora-wrapper div class=note -->\n\n"
       "inside\n", "<!-- velmora-wrapper",
       "the wrapper marker line \"<!-- velmora-wrapper div class=note -->\" has no end marker line among the blocks "
       "beside it"},
  };
  pulled({"Alpha"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    edit("tree/alpha", [&](LocalDocument& doc) { doc.body = c.body; });
    const std::string message =
        fmt::format("document tree/alpha/index.md (line {}): {}", line_of("tree/alpha", c.opening), c.text);
    for (const char* command : {"plan", "apply"}) {
      SCOPED_TRACE(command);
      auto r = run({"-o", "json", command, "tree"});
      EXPECT_EQ(r.code, 2) << r.err;
      EXPECT_EQ(r.error()["kind"], "invalid_input");
      EXPECT_EQ(r.error()["message"], message);
      EXPECT_EQ(r.error()["hint"], "fix the Markdown at that line and rerun");
    }
  }
  EXPECT_EQ(site_.writes(), 0u);
}

// The changes made stay reported when apply's table cannot be written.
TEST_F(ReportsE2E, ApplyWhoseTableIsLostSaysWhatItChanged) {
  const auto ids = pulled({"Alpha"});
  edit("tree/alpha", [](LocalDocument& doc) { doc.body += "\n\nmore"; });
  auto r = run({"-o", "text", "apply", "tree"}, fs::path("/dev/full"));
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(r.err.starts_with("applied 1 remote change(s) from tree\nerror: failed to write to standard output"))
      << r.err;
  EXPECT_EQ(site_.content(ids[0])->version, 2u);
}

// A legacy page no Markdown carries is refused naming what would change;
// its line only where that text stands once in the file, so never the line
// of an earlier paragraph that holds the same words.
TEST_F(ReportsE2E, LossyRefusalNamesTheLineOfItsTextOrNone) {
  struct Case {
    std::string first_paragraph;
    bool names_line;
  };
  for (const Case& c : {Case{"Ready now", true}, Case{"Ready. Set go now", false}}) {
    SCOPED_TRACE(c.first_paragraph);
    const std::string id = site_.add_page(
        "DEV", c.first_paragraph,
        "<p>" + c.first_paragraph + "</p>\n<p>Tick when done<br></p>\n\n<p>more</p>\n<plaintext>Ready. Set go");
    const std::string dest = "pulled" + id;
    ASSERT_EQ(run({"pull", "page", id, dest}).code, 0);
    fs::path dir;
    for (const auto& entry : fs::directory_iterator(home_ / dest)) dir = entry.path().lexically_relative(home_);
    std::ofstream(home_ / dir / "index.md", std::ios::app) << "\nThen tell ops.\n";
    const std::size_t line = line_of(dir, "<plaintext>");

    auto r = run({"-o", "json", "apply", dest});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.error()["message"],
              fmt::format("document {}/index.md cannot be written without loss: no Markdown carries the page as "
                          "Confluence holds it, and writing it would change `text \"Ready. Set go\"`{}",
                          dir.string(), c.names_line ? fmt::format(" (line {})", line) : ""));
  }
  EXPECT_EQ(site_.writes(), 0u);
}

}  // namespace
}  // namespace velmora::apply_test
