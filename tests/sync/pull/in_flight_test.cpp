// Pull reads a few contents at once: the tree and the requests do not depend
// on which read finishes first, and a failure is the one of the earliest
// content, as a pull reading one content after the other would report.
#include <gtest/gtest.h>

#include <algorithm>

#include "pull_fixture.h"
#include "sync/pull.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

class InFlightPullTest : public PullTest {
 public:
  // Every file below `dir` by relative path, the sync time left out.
  std::map<std::string, std::string> tree(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      std::string text = slurp(e.path());
      if (e.path().filename() == ".velmora.json") {
        auto json = nlohmann::json::parse(text);
        json.erase("last_sync_at");
        text = json.dump();
      }
      out[fs::relative(e.path(), dir).string()] = text;
    }
    return out;
  }
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& r : site_.requests()) out.push_back(r.method + " " + r.target);
    std::sort(out.begin(), out.end());
    return out;
  }
  Result<std::vector<fs::path>> pull(const fs::path& dest) {
    auto pages = provider_->list_space_content(ContentKind::Page, "DEV");
    if (!pages.ok()) return std::move(pages).error();
    return write_pull_snapshot(std::move(*pages), *provider_, dest);
  }
};

TEST_F(InFlightPullTest, TreeAndRequestsDoNotDependOnWhichReadEndsFirst) {
  std::vector<std::string> ids;
  for (int i = 0; i < 9; ++i) {
    const std::string body = ids.empty() ? "<p>first</p>"
                                         : "<p><a href=\"/pages/viewpage.action?pageId=" + ids.back() +
                                               "\">previous</a></p>";
    ids.push_back(site_.add_page("DEV", "Page " + std::to_string(i), body));
    site_.add_attachment(ids.back(), "a" + std::to_string(i) + ".txt", "data " + std::to_string(i), "text/plain");
    site_.add_label(ids.back(), "l" + std::to_string(i));
  }
  auto first = pull(root_ / "first");
  ASSERT_TRUE(first.ok()) << first.error().display();
  const auto first_requests = targets();
  site_.clear_requests();

  // The early contents answer last this time.
  for (int i = 0; i < 3; ++i) {
    site_.add_fault("GET", "/download/attachments/" + ids[i] + "/a" + std::to_string(i) + ".txt",
                    {FaultStep::delayed(150ms)});
    site_.add_fault("GET", "/rest/api/content/" + ids[i] + "/property", {FaultStep::delayed(150ms)});
  }
  auto second = pull(root_ / "second");
  ASSERT_TRUE(second.ok()) << second.error().display();
  EXPECT_EQ(targets(), first_requests);
  EXPECT_EQ(tree(root_ / "second"), tree(root_ / "first"));
  ASSERT_EQ(first->size(), second->size());
  for (std::size_t i = 0; i < first->size(); ++i)
    EXPECT_EQ((*first)[i].filename(), (*second)[i].filename());
}

TEST_F(InFlightPullTest, TheEarliestContentsFailureIsReported) {
  const std::string early = site_.add_page("DEV", "Early");
  const std::string late = site_.add_page("DEV", "Late");
  site_.add_attachment(early, "e.txt", "e");
  site_.add_attachment(late, "l.txt", "l");
  // The later content fails at once, the earlier one only after a while.
  FaultStep slow_missing = FaultStep::status_only(404, R"({"message":"early is gone"})");
  slow_missing.delay = 200ms;
  site_.add_fault("GET", "/download/attachments/" + early + "/e.txt", {slow_missing});
  site_.add_fault("GET", "/download/attachments/" + late + "/l.txt",
                  {FaultStep::status_only(403, R"({"message":"late is forbidden"})")});
  const fs::path dest = root_ / "dest";
  auto pulled = pull(dest);
  ASSERT_FALSE(pulled.ok());
  EXPECT_NE(pulled.error().display().find("early is gone"), std::string::npos) << pulled.error().display();
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_TRUE(leftovers(root_, ".velmora-pull-").empty());
}

}  // namespace
}  // namespace velmora::testing
