// Cloud reads against the fake site: probes, the joined page reads of
// versions 1 and 2, listings, bounded listings, spaces, page references and
// search, each pinned to its exact requests under both URL roots.
#include "cloud_fixture.h"

namespace velmora::testing {
namespace {

constexpr const char* kWithBody = "version,space,ancestors,body.storage,metadata.labels,history";
// Listings also take each content's first window of attachments.
constexpr const char* kListing =
    "version,space,ancestors,body.storage,metadata.labels,history,children.attachment.version,"
    "children.attachment.metadata";
constexpr const char* kWithoutBody = "version,space,ancestors,metadata.labels,history";

using CloudReadTest = CloudTest;
VELMORA_CLOUD_SUITE(CloudReadTest);

TEST_P(CloudReadTest, ProbesSendOneSmallRequestAndClassifyRefusals) {
  EXPECT_EQ(cloud->provider_kind(), ProviderKind::Cloud);
  EXPECT_EQ(cloud->web_path_prefix(), "/wiki");
  server.set_current_user({{"accountId", "abc"}, {"displayName", "Me"}});
  auto ok = cloud->check_connection();
  ASSERT_TRUE(ok.ok()) << ok.error().display();
  auto me = cloud->current_user();
  ASSERT_TRUE(me.ok()) << me.error().display();
  EXPECT_EQ(me->account_id, "abc");
  EXPECT_EQ(me->display_name, "Me");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /wiki/rest/api/space?limit=1",
                                                 "GET /wiki/rest/api/user/current"}));

  server.add_fault("GET", v1("/user/current"), {FaultStep::status_only(401, R"({"message":"token expired"})")});
  auto refused = cloud->current_user();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(cli_of(refused.error()).kind, CliErrorKind::Auth);
  EXPECT_EQ(cli_of(refused.error()).message,
            "request to " + url(v1("/user/current")) + " failed with 401 Unauthorized: token expired");

  // A GET is tried four times with the doubling waits, then fails.
  sleeper.waits->clear();
  server.add_fault("GET", v1("/space"), std::vector<FaultStep>(4, FaultStep::status_only(503)));
  auto busy = cloud->check_connection();
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(cli_of(busy.error()).kind, CliErrorKind::Api);
  EXPECT_EQ(sleeper.recorded(), (std::vector<long>{250, 500, 1000}));
}

TEST_P(CloudReadTest, PageReadJoinsBothVersionsAndTakesSpaceAndParentFromVersionOne) {
  server.add_space("DEV", "Development");
  std::string parent = server.add_page("DEV", "Parent");
  std::string id = server.add_page("DEV", "Guide", "<p>hi</p>", parent);
  server.add_label(id, "zeta");
  server.add_label(id, "alpha");
  server.set_property(id, "b", {{"x", 1}});
  server.set_property(id, "a", "text");

  auto r = cloud->get_content(ContentKind::Page, id, true);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(sorted_targets(), (std::vector<std::string>{
                                  "GET /wiki/api/v2/pages/" + id + "?body-format=storage",
                                  "GET /wiki/rest/api/content/" + id + "/label?limit=200&start=0",
                                  "GET /wiki/rest/api/content/" + id + "/property?limit=200&start=0",
                                  "GET /wiki/rest/api/content/" + id + "?expand=" + kWithBody,
                              }));
  EXPECT_EQ(r->id, id);  // sent as a JSON number
  EXPECT_EQ(r->kind, ContentKind::Page);
  EXPECT_EQ(r->space_key, "DEV");
  EXPECT_EQ(r->parent_id, parent);
  EXPECT_EQ(r->body_storage, "<p>hi</p>");
  EXPECT_EQ(r->labels, (std::vector<std::string>{"zeta", "alpha"}));
  EXPECT_EQ(nlohmann::json(r->properties).dump(), R"({"a":"text","b":{"x":1}})");
  EXPECT_EQ(r->web_url, site() + "/wiki/spaces/DEV/pages/" + id);
  EXPECT_EQ(r->version, 1u);

  server.clear_requests();
  auto bare = cloud->get_content(ContentKind::Page, id, false);
  ASSERT_TRUE(bare.ok());
  EXPECT_FALSE(bare->body_storage.has_value());
  EXPECT_EQ(server.requests_to(v2("/pages/" + id)).at(0).query, "");
  EXPECT_EQ(server.requests_to(v1("/content/" + id)).at(0).query, std::string("expand=") + kWithoutBody);
}

TEST_P(CloudReadTest, PageRecordIsCompletedFromVersionOneOnly) {
  server.add_space("DEV", "Development");
  std::string parent = server.add_page("DEV", "Parent");
  std::string id = server.add_page("DEV", "Guide", "<p>v1 body</p>", parent);
  // Version 2 names a parent and no body; version 1 has no ancestors.
  nlohmann::json v2_page{{"id", std::stoll(id)}, {"status", "current"}, {"title", "Guide"}, {"parentId", parent},
                         {"spaceId", 5}};
  nlohmann::json v1_content{{"id", id},
                            {"type", "page"},
                            {"status", "current"},
                            {"title", "Guide"},
                            {"ancestors", nlohmann::json::array()},
                            {"body", {{"storage", {{"value", "<p>v1 body</p>"}}}}}};
  FaultStep page_answer = FaultStep::status_only(200, v2_page.dump());
  FaultStep content_answer = FaultStep::status_only(200, v1_content.dump());
  server.add_fault("GET", v2("/pages/" + id), {page_answer});
  server.add_fault("GET", v1("/content/" + id), {content_answer});
  auto r = cloud->get_content(ContentKind::Page, id, true);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_FALSE(r->parent_id.has_value());
  EXPECT_FALSE(r->space_key.has_value());
  EXPECT_EQ(r->space_id, "5");
  EXPECT_EQ(r->body_storage, "<p>v1 body</p>");
}

TEST_P(CloudReadTest, BlogPostReadUsesVersionOneAloneAndAnyFailedReadFailsTheJoin) {
  server.add_space("DEV", "Development");
  std::string id = server.add_blog_post("DEV", "News", "<p>n</p>");
  auto r = cloud->get_content(ContentKind::BlogPost, id, false);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r->kind, ContentKind::BlogPost);
  EXPECT_EQ(sorted_targets(), (std::vector<std::string>{
                                  "GET /wiki/rest/api/content/" + id + "/label?limit=200&start=0",
                                  "GET /wiki/rest/api/content/" + id + "/property?limit=200&start=0",
                                  "GET /wiki/rest/api/content/" + id + "?expand=" + kWithoutBody,
                              }));
  // Read as a page, the version 2 read refuses the blog post.
  auto as_page = cloud->get_content(ContentKind::Page, id, false);
  ASSERT_FALSE(as_page.ok());
  EXPECT_EQ(cli_of(as_page.error()).kind, CliErrorKind::NotFound);

  // The label read the failed join abandoned may still reach the server
  // after this point and take one answer; a second is there for the read
  // under test.
  server.add_fault("GET", v1("/content/" + id + "/label"),
                   {FaultStep::status_only(403), FaultStep::status_only(403)});
  auto no_labels = cloud->get_content(ContentKind::BlogPost, id, false);
  ASSERT_FALSE(no_labels.ok());
  EXPECT_EQ(cli_of(no_labels.error()).kind, CliErrorKind::Auth);
  server.clear_faults();

  // The empty reference and IDs that would leave their segment are refused
  // before any request.
  server.clear_requests();
  for (const char* bad : {"", "12/../13", "..", "12?x=1"})
    EXPECT_EQ(cli_of(cloud->get_content(ContentKind::Page, bad, false).error()).kind, CliErrorKind::InvalidInput)
        << bad;
  EXPECT_TRUE(server.requests().empty());
}

TEST_P(CloudReadTest, ChildPagesWalkDepthFirstLaterSiblingFirst) {
  server.add_space("DEV", "Development");
  std::string root_page = server.add_page("DEV", "Root");
  std::string a = server.add_page("DEV", "A", "", root_page);
  std::string b = server.add_page("DEV", "B", "", root_page);
  std::string a1 = server.add_page("DEV", "A1", "", a);
  std::string b1 = server.add_page("DEV", "B1", "", b);
  auto tree = cloud->list_child_pages(root_page, true);
  ASSERT_TRUE(tree.ok()) << tree.error().display();
  std::vector<std::string> titles;
  for (const auto& c : tree.value()) titles.push_back(c.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"A", "B", "B1", "A1"}));
  EXPECT_EQ(server.requests_to(v1("/content/" + root_page + "/child/page")).at(0).query,
            std::string("limit=200&expand=") + kListing + "&start=0");

  server.clear_requests();
  auto leaf = cloud->list_child_pages(a1, false);
  ASSERT_TRUE(leaf.ok());
  EXPECT_TRUE(leaf->empty());
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_P(CloudReadTest, SpaceContentFindsTheSpaceByKeyOrIdAndSendsItsKey) {
  FakeSpace& s = server.add_space("A B/C", "Odd");
  std::string id = server.add_page("A B/C", "P");
  server.add_blog_post("A B/C", "Blog");
  server.add_attachment(id, "a.txt", "a", "text/plain");
  auto by_id = cloud->list_space_content(ContentKind::Page, std::to_string(s.id));
  ASSERT_TRUE(by_id.ok()) << by_id.error().display();
  ASSERT_EQ(by_id->size(), 1u);
  EXPECT_EQ(by_id->at(0).id, id);
  // The space (asked for by key, then by ID), its listing and the page's
  // properties: the labels came with the listing.
  auto sent = targets();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], fmt::format("GET /wiki/rest/api/space?spaceKey={}&expand=homepage", s.id));
  EXPECT_EQ(sent[1], fmt::format("GET /wiki/rest/api/space?spaceId={}&expand=homepage", s.id));
  EXPECT_EQ(sent[2], "GET /wiki/rest/api/content?spaceKey=A%20B%2FC&type=page&limit=200&expand=" +
                         std::string(kListing) + "&start=0");
  // The page's attachments came with the listing too.
  server.clear_requests();
  auto attachments = cloud->list_attachments(id);
  ASSERT_TRUE(attachments.ok()) << attachments.error().display();
  ASSERT_EQ(attachments->size(), 1u);
  EXPECT_EQ(attachments->at(0).title, "a.txt");
  EXPECT_EQ(attachments->at(0).media_type, "text/plain");
  EXPECT_TRUE(server.requests().empty());

  server.clear_requests();
  auto missing = cloud->list_space_content(ContentKind::Page, "a b/c");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(cli_of(missing.error()).message, "space `a b/c` not found");
  EXPECT_EQ(server.requests().size(), 1u);

  server.clear_requests();
  auto page = cloud->list_space_content_page(ContentKind::BlogPost, "A B/C", 10);
  ASSERT_TRUE(page.ok()) << page.error().display();
  ASSERT_EQ(page->items.size(), 1u);
  EXPECT_TRUE(page->items[0].labels.empty());
  EXPECT_FALSE(page->has_more);
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /wiki/rest/api/content?spaceKey=A+B%2FC&type=blogpost&expand="
                                                 "version%2Cspace%2Cancestors%2Chistory&limit=10&start=0"}));
}

struct BoundedCase {
  const char* name;
  std::size_t items;
  std::uint64_t limit;
  std::size_t page_cap;
  bool send_limit, send_total, send_next;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> requests;  // (limit, start)
  std::size_t returned;
  bool has_more;
  std::optional<std::uint64_t> total;
};

TEST_P(CloudReadTest, BoundedListingRequestsAndMoreFlag) {
  const BoundedCase cases[] = {
      {"nothing asked", 10, 0, 200, true, true, true, {}, 0, false, std::nullopt},
      {"three requests for 450 of 1000", 1000, 450, 200, true, true, true, {{200, 0}, {200, 200}, {50, 400}}, 450,
       true, 1000},
      {"server pages of 25 with its limit", 100, 60, 25, true, false, false, {{60, 0}, {35, 25}, {10, 50}}, 60, true,
       std::nullopt},
      {"server pages of 25 without its limit is a short page", 100, 60, 25, false, false, false, {{60, 0}}, 25, false,
       std::nullopt},
      {"next link keeps a short page going", 100, 60, 25, false, false, true, {{60, 0}, {35, 25}, {10, 50}}, 60, true,
       std::nullopt},
      {"short page without links or total ends", 150, 200, 200, true, false, false, {{200, 0}}, 150, false,
       std::nullopt},
      {"exactly filled by a full answer", 150, 150, 200, true, false, false, {{150, 0}}, 150, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.edit([](auto&, auto& spaces) { spaces.clear(); });
    for (std::size_t i = 0; i < c.items; ++i) server.add_space("S" + std::to_string(i), "n");
    FakeOptions o = cloud_options(root, server.options().expected_authorization);
    o.page_cap = c.page_cap;
    o.listing_caps.clear();
    o.send_limit = c.send_limit;
    o.send_total_size = c.send_total;
    o.send_next_links = c.send_next;
    server.set_options(o);
    server.clear_requests();
    auto page = cloud->list_spaces_page(c.limit);
    ASSERT_TRUE(page.ok()) << page.error().display();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> sent;
    for (const auto& r : server.requests()) {
      EXPECT_EQ(r.path, v1("/space"));
      EXPECT_EQ(r.query_value("expand"), "homepage");
      sent.emplace_back(std::stoull(r.query_value("limit").value_or("-1")),
                        std::stoull(r.query_value("start").value_or("-1")));
    }
    EXPECT_EQ(sent, c.requests);
    EXPECT_EQ(page->items.size(), c.returned);
    EXPECT_EQ(page->has_more, c.has_more);
    EXPECT_EQ(page->total, c.total);
  }
}

// A site of many spaces (603 at the service's cap of 25 a page): a lookup
// asks for the key itself, and for the ID only when no space has that key.
TEST_P(CloudReadTest, SpacesAreAskedForByKeyThenIdNotListed) {
  for (int i = 0; i < 602; ++i) server.add_space("S" + std::to_string(i), "n");
  server.add_space("a b&c", "n");
  std::int64_t first_id = 0;
  std::string s1_id;
  server.edit([&](auto&, auto& spaces) {
    first_id = spaces[0].id;
    s1_id = std::to_string(spaces[1].id);
    spaces[0].homepage_id = "77";
    spaces[3].key = s1_id;  // a key that is another space's ID
  });
  server.clear_requests();
  auto found = cloud->get_space("S601");
  ASSERT_TRUE(found.ok()) << found.error().display();
  EXPECT_EQ(found->key, "S601");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /wiki/rest/api/space?spaceKey=S601&expand=homepage"}));

  server.clear_requests();
  auto by_id = cloud->get_space(std::to_string(first_id));
  ASSERT_TRUE(by_id.ok()) << by_id.error().display();
  EXPECT_EQ(by_id->key, "S0");
  EXPECT_EQ(by_id->homepage_id, "77");
  EXPECT_EQ(by_id->web_url, site() + "/wiki/display/S0");
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           fmt::format("GET /wiki/rest/api/space?spaceKey={}&expand=homepage", first_id),
                           fmt::format("GET /wiki/rest/api/space?spaceId={}&expand=homepage", first_id)}));

  EXPECT_EQ(cloud->get_space(s1_id)->key, s1_id);  // a key wins over an ID
  server.clear_requests();
  EXPECT_EQ(cloud->get_space("a b&c")->key, "a b&c");
  EXPECT_EQ(server.requests().at(0).query_value("spaceKey"), "a b&c");

  for (const char* absent : {"s2", "S602", "", "99999999"}) {
    server.clear_requests();
    auto missing = cloud->get_space(absent);
    ASSERT_FALSE(missing.ok()) << absent;
    EXPECT_EQ(cli_of(missing.error()).kind, CliErrorKind::NotFound);
    EXPECT_EQ(cli_of(missing.error()).message, fmt::format("space `{}` not found", absent));
    EXPECT_LE(server.requests().size(), 2u) << absent;
  }
  server.clear_requests();
  EXPECT_TRUE(cloud->list_spaces(0)->empty());
  EXPECT_TRUE(server.requests().empty());
}

TEST_P(CloudReadTest, PageReferences) {
  server.add_space("DEV", "Development");
  std::string guide = server.add_page("DEV", "Ops: a guide");
  server.add_page("DEV", "Twin");
  server.add_space("TW", "Twins");
  struct Case {
    std::string reference;
    std::optional<std::string> id;
    CliErrorKind kind = CliErrorKind::Unexpected;
    std::string message;
  };
  const Case cases[] = {
      {"12345", "12345"},
      {"https://x.atlassian.net/wiki/spaces/DEV/pages/12345/Title", "12345"},
      {"https://x.atlassian.net/wiki/spaces/DEV/pages/abc/12345", std::nullopt, CliErrorKind::InvalidInput,
       "could not extract a Confluence page ID from https://x.atlassian.net/wiki/spaces/DEV/pages/abc/12345"},
      {"http://x/wiki/pages/viewpage.action?contentId=9&pageId=77", "77"},
      {"http://x/wiki/display?contentId=9", "9"},
      {"DEV:Ops: a guide", guide},
      {"DEV:Missing", std::nullopt, CliErrorKind::NotFound, "no page found for DEV:Missing"},
      {" 12", std::nullopt, CliErrorKind::InvalidInput, "unsupported page reference ` 12`"},
      {"", std::nullopt, CliErrorKind::InvalidInput, "unsupported page reference ``"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    auto r = cloud->resolve_page_ref(c.reference);
    if (c.id) {
      ASSERT_TRUE(r.ok()) << r.error().display();
      EXPECT_EQ(*r, *c.id);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(cli_of(r.error()).kind, c.kind);
      EXPECT_EQ(cli_of(r.error()).message, c.message);
    }
  }
  // Only the two title lookups went out, the title and key percent-encoded.
  EXPECT_EQ(targets(),
            (std::vector<std::string>{
                "GET /wiki/rest/api/content?title=Ops%3A%20a%20guide&spaceKey=DEV&type=page&limit=2",
                "GET /wiki/rest/api/content?title=Missing&spaceKey=DEV&type=page&limit=2"}));

  // Two matches conflict; an upper-case scheme is a space key.
  server.edit([](auto& contents, auto&) {
    for (auto& [id, c] : contents)
      if (c.title == "Twin") c.title = "Ops: a guide";
  });
  FaultStep two = FaultStep::status_only(
      200, R"({"results":[{"id":"1","type":"page","title":"t"},{"id":"2","type":"page","title":"t"}],"totalSize":2})");
  server.add_fault("GET", v1("/content"), {two});
  auto conflict = cloud->resolve_page_ref("DEV:Ops: a guide");
  ASSERT_FALSE(conflict.ok());
  EXPECT_EQ(cli_of(conflict.error()).kind, CliErrorKind::Conflict);
  EXPECT_EQ(cli_of(conflict.error()).message, "multiple pages matched DEV:Ops: a guide");
  server.clear_requests();
  (void)cloud->resolve_page_ref("HTTPS://x/pages/1");
  EXPECT_EQ(server.requests().at(0).query_value("spaceKey"), "HTTPS");
}

TEST_P(CloudReadTest, SearchSendsOneRequestWithTheEncodedCql) {
  server.add_space("DEV", "Development");
  std::string id = server.add_page("DEV", "Say \"hi\"", "<p>x</p>");
  auto hits = cloud->search_content("Say \"hi\"", false, 10, 0);
  ASSERT_TRUE(hits.ok()) << hits.error().display();
  ASSERT_EQ(server.requests().size(), 1u);
  auto free_text = server.requests().at(0);
  EXPECT_EQ(free_text.path, v1("/content/search"));
  EXPECT_EQ(free_text.query_value("cql"),
            "(type = page OR type = blogpost) AND text ~ \"Say \\\"hi\\\"\" order by lastmodified desc");
  EXPECT_EQ(free_text.query_value("limit"), "10");
  EXPECT_EQ(free_text.query_value("start"), "0");
  EXPECT_EQ(free_text.query_value("expand"), "space");
  EXPECT_TRUE(free_text.query.starts_with("cql=%28type%20%3D%20page%20OR"));

  server.clear_requests();
  auto cql = cloud->search_content("space = DEV ORDER BY created", true, 25, 0);
  ASSERT_TRUE(cql.ok()) << cql.error().display();
  EXPECT_EQ(server.requests().at(0).query_value("cql"),
            "(type = page OR type = blogpost) AND (space = DEV) ORDER BY created");
  ASSERT_EQ(cql->items.size(), 1u);
  EXPECT_EQ(cql->items[0].id, id);
  EXPECT_EQ(cql->items[0].space_key, "DEV");
  EXPECT_FALSE(cql->items[0].excerpt.has_value());
  EXPECT_EQ(cql->items[0].web_url, site() + "/wiki/pages/viewpage.action?pageId=" + id);
}

// The service ignores "start" on its content search: an offset is reached
// by the cursors of the answers before it, reading no page past the window.
TEST_P(CloudReadTest, SearchOffsetFollowsTheCursorsToItsWindow) {
  server.add_space("DEV", "Development");
  std::vector<std::string> pages;
  for (int i = 0; i < 60; ++i) {
    pages.push_back(server.add_page("DEV", "Page " + std::to_string(i)));
    if (i == 5) server.add_comment(pages.back(), "<p>c</p>");  // counted in the offset, never shown
  }
  FakeOptions o = server.options();
  o.listing_caps["search"] = 25;
  server.set_options(o);
  struct Case {
    std::uint64_t offset, limit;
    std::size_t first, count;  // into `pages`
    std::vector<std::string> cursors;
    bool has_more;
  };
  const Case cases[] = {
      {30, 10, 29, 10, {"-", "cur19"}, true},
      {20, 10, 19, 10, {"-", "cur19"}, true},  // the window spans two answers
      {55, 10, 54, 6, {"-", "cur19", "cur32"}, false},
      {100, 10, 0, 0, {"-", "cur19", "cur32"}, false},
  };
  for (const auto& c : cases) {
    server.clear_requests();
    auto page = cloud->search_content("space = DEV", true, c.limit, c.offset);
    ASSERT_TRUE(page.ok()) << page.error().display();
    std::vector<std::string> ids;
    for (const auto& hit : page->items) ids.push_back(hit.id);
    EXPECT_EQ(ids, std::vector<std::string>(pages.begin() + c.first, pages.begin() + c.first + c.count)) << c.offset;
    EXPECT_EQ(page->total, 61u);
    EXPECT_EQ(page->has_more, c.has_more) << c.offset;
    std::vector<std::string> cursors;
    for (const auto& r : server.requests()) cursors.push_back(r.query_value("cursor").value_or("-"));
    EXPECT_EQ(cursors, c.cursors) << c.offset;
  }
}

// A capped answer does not cut the window short: without an offset as with
// one, the next links are followed until `limit` hits are shown, and no
// further.
TEST_P(CloudReadTest, SearchFillsItsWindowPastCappedAnswers) {
  server.add_space("DEV", "Development");
  std::vector<std::string> pages;
  for (int i = 0; i < 12; ++i) pages.push_back(server.add_page("DEV", "Page " + std::to_string(i)));
  FakeOptions o = server.options();
  o.listing_caps["search"] = 3;
  server.set_options(o);
  struct Case {
    std::uint64_t offset, limit;
    std::size_t first, count;  // into `pages`
    std::vector<std::string> cursors;
    bool has_more;
  };
  const Case cases[] = {
      {0, 10, 0, 10, {"-", "cur3", "cur6", "cur9"}, true},
      {0, 6, 0, 6, {"-", "cur3"}, true},
      {0, 20, 0, 12, {"-", "cur3", "cur6", "cur9"}, false},
      {2, 5, 2, 5, {"-", "cur3", "cur6"}, true},
  };
  for (const auto& c : cases) {
    server.clear_requests();
    auto page = cloud->search_content("space = DEV", true, c.limit, c.offset);
    ASSERT_TRUE(page.ok()) << page.error().display();
    std::vector<std::string> ids;
    for (const auto& hit : page->items) ids.push_back(hit.id);
    EXPECT_EQ(ids, std::vector<std::string>(pages.begin() + c.first, pages.begin() + c.first + c.count))
        << c.offset << "/" << c.limit;
    EXPECT_EQ(page->has_more, c.has_more) << c.offset << "/" << c.limit;
    std::vector<std::string> cursors;
    for (const auto& r : server.requests()) cursors.push_back(r.query_value("cursor").value_or("-"));
    EXPECT_EQ(cursors, c.cursors) << c.offset << "/" << c.limit;
  }
}

// The service pages its search by cursor and ignores "start": each page
// is the one the answer before names, asked at the profile's own root.
TEST_P(CloudReadTest, WholeSearchFollowsTheCursorOfEveryNextLink) {
  server.add_space("DEV", "Development");
  std::vector<std::string> pages;
  for (int i = 0; i < 60; ++i) {
    pages.push_back(server.add_page("DEV", "Page " + std::to_string(i)));
    if (i % 10 == 0) server.add_comment(pages.back(), "<p>c</p>");
  }
  FakeOptions o = server.options();
  o.listing_caps["search"] = 25;
  server.set_options(o);
  auto all = cloud->search_all_content("space = DEV", true);
  ASSERT_TRUE(all.ok()) << all.error().display();
  std::vector<std::string> ids;
  for (const auto& hit : *all) ids.push_back(hit.id);
  EXPECT_EQ(ids, pages);
  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 3u);
  std::vector<std::string> cursors;
  for (const auto& r : sent) {
    EXPECT_EQ(r.path, v1("/content/search"));
    EXPECT_EQ(r.header("Authorization"), server.options().expected_authorization);
    EXPECT_EQ(r.query_value("cql"), "(type = page OR type = blogpost) AND (space = DEV)");
    cursors.push_back(r.query_value("cursor").value_or("-"));
  }
  EXPECT_EQ(cursors, (std::vector<std::string>{"-", "cur19", "cur32"}));

  // A cursor that never moves is the server's fault, not the end.
  const std::string stuck =
      R"({"results":[{"id":"1","type":"page","title":"a"}],"_links":{"next":"/rest/api/content/search?cursor=same"}})";
  server.add_fault("GET", v1("/content/search"), {FaultStep::status_only(200, stuck), FaultStep::status_only(200, stuck)});
  server.clear_requests();
  auto looping = cloud->search_all_content("space = DEV", true);
  ASSERT_FALSE(looping.ok());
  EXPECT_EQ(cli_of(looping.error()).kind, CliErrorKind::Api);
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace velmora::testing

namespace velmora::testing {
namespace {

// new_provider builds the Cloud provider; the gateway origin variable
// reaches scoped profiles only.
TEST_P(CloudReadTest, NewProviderBuildsTheCloudProviderWithTheGatewayVariable) {
  ::setenv(kApiGatewayVariable, server.url().c_str(), 1);
  auto built = new_provider(profile(false), fast_options(sleeper));
  ::unsetenv(kApiGatewayVariable);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->provider_kind(), ProviderKind::Cloud);
  auto ok = built->check_connection();
  ASSERT_TRUE(ok.ok()) << ok.error().display();
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /wiki/rest/api/space?limit=1"}));
}

}  // namespace
}  // namespace velmora::testing

namespace velmora::testing {
namespace {

// A scoped profile without a Cloud ID still sends to the gateway, with
// nothing between "/ex/confluence/" and the API path.
TEST_P(CloudReadTest, ScopedProfileWithoutCloudIdKeepsTheEmptySegment) {
  if (!scoped) GTEST_SKIP() << "scoped tokens only";
  ResolvedProfile p = profile(false);
  p.cloud_id.reset();
  auto core = build_http_client(p, fast_options(sleeper));
  ASSERT_TRUE(core.ok());
  CloudProvider bare(std::move(core).value(), server.url());
  (void)bare.check_connection();
  (void)bare.cloud_get_page("5", false);
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[0].target, "/ex/confluence//wiki/rest/api/space?limit=1");
  EXPECT_EQ(server.requests()[1].target, "/ex/confluence//wiki/api/v2/pages/5");
}

}  // namespace
}  // namespace velmora::testing
