// What an edit reaches, through the real binary: it changes no block of the
// page it did not touch (or the document is refused), a link of any URI
// scheme is written as the link it is, and an include of a page that is
// neither in the tree nor on the server is refused as a broken link is.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "apply_fixture.h"
#include "markdown/measure/storage_measure.h"
#include "markdown/push/to_storage.h"
#include "run_binary.h"

namespace velmora::apply_test {
namespace {

using testing::RunResult;

class EditReachE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = testing::fresh_test_dir("velmora-edit-reach-e2e");
    fs::create_directories(home_ / "config");
    root_ = home_ / "tree";
    site_.add_space("DEV", "Development");
    id_ = site_.add_page("DEV", "Alpha", "<p>alpha</p>");
    write_page(root_ / fmt::format("Alpha--{}", id_), {.title = "Alpha", .body = "alpha", .content_id = id_});
    seal_as_pulled(root_, site_);
    site_.clear_requests();
  }
  void TearDown() override { fs::remove_all(home_); }

  RunResult run(const std::vector<std::string>& args) {
    testing::RunOptions options;
    options.env = testing::profile_env(home_, home_ / "config", site_.url());
    options.scratch = home_;
    return testing::run_binary(VELMORA_BINARY, args, options);
  }

  fs::path index() const { return root_ / fmt::format("Alpha--{}", id_) / "index.md"; }
  void append(const std::string& markdown) { std::ofstream(index(), std::ios::app) << "\n" << markdown << "\n"; }

  static std::string replaced(std::string text, const std::string& from, const std::string& to) {
    if (const auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  }

  testing::FakeConfluence site_;
  fs::path home_, root_;
  std::string id_;
};

TEST_F(EditReachE2E, LinksOfAnySchemePassPlanAndApplyAndAreStoredAsLinks) {
  const std::vector<std::pair<std::string, std::string>> links = {
      {"slack://channel?team=T1", "slack://channel?team=T1"},
      {"vscode://file/src/main.cpp", "vscode://file/src/main.cpp"},
      {"ftp://files.example.com/a.tar", "ftp://files.example.com/a.tar"},
      {"jira:ABC-1", "jira:ABC-1"},
      {"x-app+v1.2://open", "x-app+v1.2://open"},
  };
  std::string paragraph;
  for (std::size_t i = 0; i < links.size(); ++i) paragraph += fmt::format("[link {}]({}) ", i, links[i].first);
  append(paragraph);
  auto plan = run({"plan", root_.string()});
  ASSERT_EQ(plan.code, 0) << plan.err;
  auto applied = run({"apply", root_.string()});
  ASSERT_EQ(applied.code, 0) << applied.err;
  const std::string body = site_.content(id_)->body;
  for (std::size_t i = 0; i < links.size(); ++i)
    EXPECT_NE(body.find(fmt::format("<a href=\"{}\">link {}</a>", links[i].second, i)), std::string::npos) << body;
  auto again = run({"plan", root_.string()});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out_json()["items"][0]["details"], "no changes detected") << again.out;
}

// An include names its page by a placeholder only; a relative link no page
// directory answers to gets the refusal an inline link to it gets, before
// any write.
TEST_F(EditReachE2E, AnIncludeOfAPageNeitherInTheTreeNorOnTheServerIsABrokenLink) {
  for (const std::string fence : {"include-page", "excerpt-include"}) {
    SCOPED_TRACE(fence);
    auto doc = read_doc(index().parent_path());
    doc.body = fmt::format("alpha\n\n:::velmora-{}\npage: ../Gone--999/index.md\n:::", fence);
    ASSERT_TRUE(write_page_dir(doc).ok());
    const std::string want = fmt::format("document {} links to `../Gone--999/index.md`, which is no page directory "
                                         "of the sync tree",
                                         index().string());
    for (const std::string command : {"plan", "apply"}) {
      auto refused = run({command, root_.string()});
      EXPECT_EQ(refused.code, 2) << command << refused.err;
      EXPECT_NE(refused.err.find(want), std::string::npos) << command << refused.err;
    }
    EXPECT_EQ(site_.writes(), 0u);
  }
}

// Named by a placeholder, the include's page is asked of the server, whose
// titles apply reads in one search, and one it does not hold either gets
// that refusal, before any write; one it holds outside the tree is written.
TEST_F(EditReachE2E, AnIncludeByPlaceholderOfAPageTheServerDoesNotHoldIsABrokenLink) {
  site_.add_page("DEV", "Elsewhere", "<p>not pulled</p>");
  const auto include = [&](const std::string& fence, const std::string& title) {
    auto doc = read_doc(index().parent_path());
    doc.body = fmt::format("alpha\n\n:::velmora-{}\npage: velmora-page://page?content-title={}\n:::", fence, title);
    ASSERT_TRUE(write_page_dir(doc).ok());
  };
  const auto title_searches = [&] {
    const auto requests = site_.requests();
    return std::count_if(requests.begin(), requests.end(), [](const auto& r) {
      return r.path.ends_with("/search") && r.query_value("cql").value_or("").find("title in") != std::string::npos;
    });
  };
  for (const std::string fence : {"include-page", "excerpt-include"}) {
    SCOPED_TRACE(fence);
    include(fence, "No+Such+Page");
    site_.clear_requests();
    auto refused = run({"apply", root_.string()});
    EXPECT_EQ(refused.code, 2) << refused.err;
    EXPECT_NE(refused.err.find(fmt::format("document {} links to the page `No Such Page`, which is neither on the site "
                                           "nor a page directory of the sync tree",
                                           index().string())),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(site_.writes(), 0u);
    EXPECT_EQ(title_searches(), 1);
  }
  include("include-page", "Elsewhere");
  auto applied = run({"apply", root_.string()});
  ASSERT_EQ(applied.code, 0) << applied.err;
  EXPECT_NE(site_.content(id_)->body.find(R"(<ri:page ri:content-title="Elsewhere" />)"), std::string::npos)
      << site_.content(id_)->body;
}

// A line typed right under a paragraph's line continues the paragraph it
// touches, and one typed right above a fence is a paragraph before the
// fence; a link definition added at the end reaches the text it names in a
// paragraph above, which is what it is for: written, that paragraph's text
// a link, every other block as it was.
TEST_F(EditReachE2E, AnEditReachesTheBlocksItNamesAndNoOther) {
  const std::string markdown = "alpha\n\n:::velmora-children\n:::\n\nsee [x] here\n\nomega";
  auto stored = markdown_to_storage(markdown, false);
  ASSERT_TRUE(stored.ok()) << stored.error().display();
  site_.edit([&](auto& contents, auto&) { contents[id_].body = *stored; });
  auto doc = read_doc(index().parent_path());
  doc.body = markdown;
  ASSERT_TRUE(write_page_dir(doc).ok());
  seal_as_pulled(root_, site_);
  const std::string pulled = read_file(index());

  std::string continued = pulled;
  continued.replace(continued.find("alpha\n"), 6, "alpha\nand more\n");
  continued.replace(continued.find(":::velmora-children"), 0, "Intro:\n");
  write_file(index(), continued);
  auto applied = run({"apply", root_.string()});
  ASSERT_EQ(applied.code, 0) << applied.err;
  const std::string continued_body = replaced(replaced(*stored, "<p>alpha</p>", "<p>alpha\nand more</p>"),
                                              "<ac:structured-macro", "<p>Intro:</p><ac:structured-macro");
  EXPECT_EQ(normalized_storage(site_.content(id_)->body), normalized_storage(continued_body));

  write_file(index(), read_file(index()) + "\n[x]: https://example.com/x\n");
  applied = run({"apply", root_.string()});
  ASSERT_EQ(applied.code, 0) << applied.err;
  EXPECT_EQ(normalized_storage(site_.content(id_)->body),
            normalized_storage(replaced(continued_body, "see [x] here", "see <a href=\"https://example.com/x\">x</a> here")));
}

}  // namespace
}  // namespace velmora::apply_test
