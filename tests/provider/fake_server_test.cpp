// The fake site itself: the behaviour later tests lean on.
#include "test_support.h"

#include "provider/core.h"
#include "records/rest.h"

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

class FakeServerTest : public ::testing::Test {
 protected:
  FakeConfluence server;
  RecordingSleeper sleeper;
  ProviderCore core = std::move(build_http_client(dc_profile(server.url()), fast_options(sleeper))).value();
  std::string url(const std::string& path) { return server.url() + path; }
};

TEST_F(FakeServerTest, PagesWithCapTotalsAndNextLinks) {
  FakeOptions o;
  o.page_cap = 2;
  o.listing_caps.clear();
  server.set_options(o);
  for (int i = 0; i < 5; ++i) server.add_space("S" + std::to_string(i), "n");
  auto page = send_json<Results<V1Space>>(core, "GET", url("/rest/api/space?limit=10&start=2"));
  ASSERT_TRUE(page.ok()) << page.error().display();
  EXPECT_EQ(page->results.size(), 2u);
  EXPECT_EQ(page->limit, 2u);
  EXPECT_EQ(page->totalSize, 5u);
  EXPECT_EQ(page->_links.next, "/rest/api/space?limit=10&start=4");
}

TEST_F(FakeServerTest, RefusesStaleVersionsAndWrongCredentials) {
  server.add_space("DEV", "d");
  std::string id = server.add_page("DEV", "P");
  nlohmann::json stale{{"type", "page"}, {"title", "P"}, {"version", {{"number", 1}}}};
  auto r = send_no_content(core, "PUT", url("/rest/api/content/" + id), stale);
  EXPECT_EQ(cli_of(r.error()).kind, CliErrorKind::Conflict);
  stale["version"]["number"] = 2;
  EXPECT_TRUE(send_no_content(core, "PUT", url("/rest/api/content/" + id), stale).ok());
  EXPECT_EQ(server.content(id)->version, 2u);

  ResolvedProfile other = dc_profile(server.url());
  other.auth = AuthConfig::basic("u", "p");
  ProviderCore wrong = std::move(build_http_client(other, fast_options(sleeper))).value();
  EXPECT_EQ(cli_of(send_no_content(wrong, "GET", url("/rest/api/space")).error()).kind, CliErrorKind::Auth);
}

TEST_F(FakeServerTest, AddedRoutesServeAnotherApiFamily) {
  server.add_space("DEV", "d");
  std::string id = server.add_page("DEV", "P", "<p>b</p>");
  server.add_routes("/wiki/api/v2", [](const RecordedRequest& req, const std::vector<std::string>& seg,
                                       FakeSite& site) -> std::optional<FakeReply> {
    if (req.method != "GET" || seg.size() != 2 || seg[0] != "pages") return std::nullopt;
    auto it = site.contents().find(seg[1]);
    if (it == site.contents().end()) return FakeReply{404, R"({"message":"no page"})"};
    return FakeReply{200, nlohmann::json{{"id", it->first}, {"status", "current"}, {"title", it->second.title}}.dump()};
  });
  auto page = send_json<V2Page>(core, "GET", url("/wiki/api/v2/pages/" + id));
  ASSERT_TRUE(page.ok()) << page.error().display();
  EXPECT_EQ(page->title, "P");
  EXPECT_EQ(cli_of(send_no_content(core, "GET", url("/wiki/api/v2/blogposts")).error()).kind, CliErrorKind::NotFound);
}

}  // namespace
}  // namespace velmora::testing
