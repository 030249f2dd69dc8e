// Data Center reads against the fake site: exact request targets, paging,
// concurrent metadata reads, references, spaces, listings and search.
#include "dc_fixture.h"

#include "provider/in_flight.h"

#include <algorithm>
#include <limits>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(DataCenterTest, GetContentReadsContentLabelsAndPropertiesTogether) {
  server.add_space("DEV", "Development");
  std::string id = server.add_page("DEV", "Guide", "<p>hi</p>");
  server.add_label(id, "zeta");
  server.add_label(id, "alpha");
  server.set_property(id, "b", {{"x", 1}});
  server.set_property(id, "a", "text");

  auto r = dc->get_content(ContentKind::BlogPost, id, false);
  ASSERT_TRUE(r.ok()) << r.error().display();
  auto t = targets();
  std::sort(t.begin(), t.end());
  EXPECT_EQ(t, (std::vector<std::string>{
                   "GET " + api("/content/" + id + "/label?limit=200&start=0"),
                   "GET " + api("/content/" + id + "/property?limit=200&start=0"),
                   "GET " + api("/content/" + id + "?expand=version,space,ancestors,metadata.labels,history"),
               }));
  EXPECT_EQ(r->labels, (std::vector<std::string>{"zeta", "alpha"}));
  EXPECT_EQ(nlohmann::json(r->properties).dump(), R"({"a":"text","b":{"x":1}})");
  EXPECT_FALSE(r->body_storage.has_value());
  EXPECT_EQ(r->space_key, "DEV");

  server.clear_requests();
  auto with_body = dc->get_content(ContentKind::Page, id, true);
  ASSERT_TRUE(with_body.ok());
  EXPECT_EQ(with_body->body_storage, "<p>hi</p>");
  EXPECT_EQ(server.requests_to(api("/content/" + id)).at(0).query,
            "expand=version,space,ancestors,body.storage,metadata.labels,history");
}

TEST_F(DataCenterTest, ContentStatusOtherThanCurrentIsEncodedIntoTheQuery) {
  server.add_space("DEV", "Development");
  std::string id = server.add_page("DEV", "Draft");
  server.edit([&](auto& contents, auto&) { contents[id].status = "draft"; });
  ASSERT_TRUE(dc->dc_get_content(id, "draft", false).ok());
  (void)dc->dc_get_content(id, "a b", false);
  auto reqs = server.requests_to(api("/content/" + id));
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_TRUE(reqs[0].query.ends_with("&status=draft"));
  EXPECT_TRUE(reqs[1].query.ends_with("&status=a%20b"));
}

TEST_F(DataCenterTest, GetContentFailsWithTheFailingReadsKind) {
  server.add_space("DEV", "Development");
  std::string id = server.add_page("DEV", "Guide");
  auto missing = dc->get_content(ContentKind::Page, "999999", false);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(cli_of(missing.error()).kind, CliErrorKind::NotFound);

  server.add_fault("GET", api("/content/" + id + "/property"), {FaultStep::status_only(403, R"({"message":"no"})")});
  auto denied = dc->get_content(ContentKind::Page, id, false);
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(cli_of(denied.error()).kind, CliErrorKind::Auth);
}

TEST_F(DataCenterTest, FailedMetadataReadAbandonsTheSlowContentRead) {
  server.add_space("DEV", "Development");
  std::string id = server.add_page("DEV", "Guide");
  // The content read would take an hour; the label read fails at once, and
  // the join must not wait for the content read to finish.
  server.add_fault("GET", api("/content/" + id), {FaultStep::delayed(std::chrono::hours(1))});
  server.add_fault("GET", api("/content/" + id + "/label"), {FaultStep::status_only(404, R"({"message":"x"})")});
  auto r = dc->get_content(ContentKind::Page, id, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(cli_of(r.error()).kind, CliErrorKind::NotFound);
  EXPECT_NE(cli_of(r.error()).message.find("/label?limit=200&start=0"), std::string::npos);
}

TEST_F(DataCenterTest, LabelsArePagedByTheAnswerLimit) {
  server.add_space("DEV", "Development");
  std::string id = server.add_page("DEV", "Guide");
  server.edit([&](auto& contents, auto&) {
    for (int i = 0; i < 450; ++i) contents[id].labels.push_back("l" + std::to_string(i));
  });
  auto r = dc->get_labels(id);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->size(), 450u);
  EXPECT_EQ(r->back(), "l449");
  std::vector<std::string> starts;
  for (const auto& q : server.requests()) starts.push_back(q.query_value("start").value_or("?"));
  EXPECT_EQ(starts, (std::vector<std::string>{"0", "200", "400"}));

  // A server that pages by 25 whatever is asked: the offset follows its limit.
  FakeOptions o = server.options();
  o.page_cap = 25;
  server.set_options(o);
  server.clear_requests();
  ASSERT_EQ(dc->get_labels(id)->size(), 450u);
  // Eighteen full answers; the last names no next page, so no empty one is
  // asked for.
  EXPECT_EQ(server.requests().size(), 18u);
  EXPECT_EQ(server.requests()[1].query_value("start"), "25");
}

TEST_F(DataCenterTest, PagingStopsOnEmptyShortAndNonAdvancingPages) {
  server.add_space("DEV", "Development");
  std::string id = server.add_page("DEV", "Guide");
  const std::string path = api("/content/" + id + "/label");
  // limit 0 with records: the offset would never move.
  server.add_fault("GET", path, {FaultStep::status_only(200, R"({"results":[{"name":"a"}],"limit":0})")});
  auto stuck = dc->get_labels(id);
  ASSERT_TRUE(stuck.ok());
  EXPECT_EQ(*stuck, (std::vector<std::string>{"a"}));
  EXPECT_EQ(server.requests().size(), 1u);

  // No limit: the count is the step, while next links say more follow; an
  // answer without one is the last, whatever it holds.
  server.clear_requests();
  server.clear_faults();
  server.add_fault(
      "GET", path,
      {FaultStep::status_only(200, R"({"results":[{"name":"a"},{"name":"b"},{"name":"c"}],"_links":{"next":"/n"}})"),
       FaultStep::status_only(200, R"({"results":[{"name":"d"}],"_links":{"next":"/n"}})"),
       FaultStep::status_only(200, R"({"results":[{"name":"e"}]})")});
  auto nolimit = dc->get_labels(id);
  ASSERT_TRUE(nolimit.ok());
  EXPECT_EQ(nolimit->size(), 5u);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[1].query_value("start"), "3");
  EXPECT_EQ(reqs[2].query_value("start"), "4");

  // Exactly 200: the one answer, with no next link, is the whole listing.
  server.clear_requests();
  server.clear_faults();
  server.edit([&](auto& contents, auto&) {
    for (int i = 0; i < 200; ++i) contents[id].labels.push_back("x" + std::to_string(i));
  });
  ASSERT_EQ(dc->get_labels(id)->size(), 200u);
  EXPECT_EQ(server.requests().size(), 1u);
}

// A server that answers fewer records than the limit it reports, but says
// that more follow: the short page is not the last, and the next start is
// what was received.
TEST_F(DataCenterTest, PagingGoesOnPastAShortPageWhenTheServerSaysMoreFollow) {
  server.add_space("DEV", "Development");
  std::string id = server.add_page("DEV", "Guide");
  const std::string path = api("/content/" + id + "/label");
  struct Case {
    const char* name;
    const char* first;
  };
  const Case cases[] = {
      {"next link", R"({"results":[{"name":"a"},{"name":"b"}],"limit":200,"_links":{"next":"/x?start=2"}})"},
      {"total beyond the page", R"({"results":[{"name":"a"},{"name":"b"}],"limit":200,"totalSize":3})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear_requests();
    server.clear_faults();
    server.add_fault("GET", path,
                     {FaultStep::status_only(200, c.first),
                      FaultStep::status_only(200, R"({"results":[{"name":"c"}],"limit":200,"totalSize":3})")});
    auto r = dc->get_labels(id);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(*r, (std::vector<std::string>{"a", "b", "c"}));
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].query_value("start"), "2");
  }
}

TEST_F(DataCenterTest, PropertiesKeepTheLastOfRepeatedKeysInKeyOrder) {
  server.add_space("DEV", "Development");
  std::string id = server.add_page("DEV", "Guide");
  server.add_fault("GET", api("/content/" + id + "/property"),
                   {FaultStep::status_only(
                       200, R"({"results":[{"key":"z","value":1,"version":{"number":2,"when":"x"}},{"key":"a","value":2},{"key":"z","value":3}],"limit":200})")});
  auto r = dc->get_content(ContentKind::Page, id, false);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(nlohmann::json(r->properties).dump(), R"({"a":2,"z":3})");
}

TEST_F(DataCenterTest, ResolvesPageReferences) {
  server.add_space("DOC", "Docs");
  std::string one = server.add_page("DOC", "Release notes: 2024");
  struct Case {
    std::string ref;
    std::optional<std::string> id;
    CliErrorKind kind;
  } cases[] = {
      {"12345", "12345", {}},
      {"007", "007", {}},
      {"https://s.example/spaces/DOC/pages/123456/Release+Notes", "123456", {}},
      {"https://s.example/pages/viewpage.action?pageId=123456", "123456", {}},
      {"https://s.example/spaces/DOC/pages/42/Title?pageId=7", "42", {}},
      {"https://s.example/x?pageId=42&contentId=7", "42", {}},
      {"https://s.example/x?contentId=7", "7", {}},
      {"https://s.example/spaces/DOC/overview", std::nullopt, CliErrorKind::InvalidInput},
      {"12 345", std::nullopt, CliErrorKind::InvalidInput},
      {"", std::nullopt, CliErrorKind::InvalidInput},
      {"DOC:Release notes: 2024", one, {}},
      {"DOC:Nothing", std::nullopt, CliErrorKind::NotFound},
  };
  for (const auto& c : cases) {
    auto r = dc->resolve_page_ref(c.ref);
    if (c.id) {
      ASSERT_TRUE(r.ok()) << c.ref << ": " << r.error().display();
      EXPECT_EQ(*r, *c.id) << c.ref;
    } else {
      ASSERT_FALSE(r.ok()) << c.ref;
      EXPECT_EQ(cli_of(r.error()).kind, c.kind) << c.ref;
    }
  }
  auto unsupported = dc->resolve_page_ref("12 345");
  EXPECT_EQ(cli_of(unsupported.error()).message, "unsupported page reference `12 345`");
  EXPECT_EQ(cli_of(unsupported.error()).hint, "use a numeric ID, Confluence URL, or SPACE:Title");
  EXPECT_EQ(cli_of(dc->resolve_page_ref("https://s.example/spaces/DOC/overview").error()).message,
            "could not extract a Confluence page ID from https://s.example/spaces/DOC/overview");
  auto lookups = server.requests_to(api("/content"));
  ASSERT_EQ(lookups.size(), 2u);
  EXPECT_EQ(lookups[0].query, "title=Release%20notes%3A%202024&spaceKey=DOC&type=page&limit=2");

  server.add_page("DOC", "Twin");
  server.edit([](auto& contents, auto&) {
    auto copy = contents.rbegin()->second;
    copy.id = "777777";
    contents[copy.id] = copy;
  });
  EXPECT_EQ(cli_of(dc->resolve_page_ref("DOC:Twin").error()).kind, CliErrorKind::Conflict);
  // "HTTPS:" in capitals is a space key, not a URL.
  auto upper = dc->resolve_page_ref("HTTPS://x");
  EXPECT_EQ(server.requests_to(api("/content")).back().query, "title=%2F%2Fx&spaceKey=HTTPS&type=page&limit=2");
}

TEST_F(DataCenterTest, BoundedSpaceListingPagesAndReportsMore) {
  FakeOptions o = server.options();
  o.listing_caps.clear();  // a server that gives the 200 asked for
  server.set_options(o);
  for (int i = 0; i < 1000; ++i) server.add_space("S" + std::to_string(i), "Space " + std::to_string(i));
  auto none = dc->list_spaces_page(0);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(none->has_more);
  EXPECT_FALSE(none->total.has_value());

  auto page = dc->list_spaces_page(250);
  ASSERT_TRUE(page.ok()) << page.error().display();
  EXPECT_EQ(page->items.size(), 250u);
  EXPECT_TRUE(page->has_more);
  EXPECT_EQ(page->total, 1000u);
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET " + api("/space?expand=homepage&limit=200&start=0"),
                                                 "GET " + api("/space?expand=homepage&limit=50&start=200")}));
  EXPECT_EQ(page->items[0].id, "98000");
  EXPECT_EQ(page->items[0].web_url, server.url() + "/display/S0");
}

TEST_F(DataCenterTest, BoundedListingFollowsAServerThatPagesByItsOwnSize) {
  FakeOptions o = server.options();
  o.page_cap = 25;
  server.set_options(o);
  for (int i = 0; i < 100; ++i) server.add_space("S" + std::to_string(i), "n");
  auto page = dc->list_spaces_page(60);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->items.size(), 60u);
  EXPECT_TRUE(page->has_more);
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET " + api("/space?expand=homepage&limit=60&start=0"),
                                                 "GET " + api("/space?expand=homepage&limit=35&start=25"),
                                                 "GET " + api("/space?expand=homepage&limit=10&start=50")}));
}

TEST_F(DataCenterTest, BoundedListingWithoutTotalsOrNextLinks) {
  FakeOptions o = server.options();
  o.listing_caps.clear();
  o.send_total_size = false;
  o.send_next_links = false;
  server.set_options(o);
  for (int i = 0; i < 150; ++i) server.add_space("S" + std::to_string(i), "n");
  auto short_page = dc->list_spaces_page(200);
  ASSERT_TRUE(short_page.ok());
  EXPECT_EQ(short_page->items.size(), 150u);
  EXPECT_FALSE(short_page->has_more);
  EXPECT_EQ(server.requests().size(), 1u);

  // Filled exactly by a full answer: more may exist.
  auto exact = dc->list_spaces_page(150);
  ASSERT_TRUE(exact.ok());
  EXPECT_TRUE(exact->has_more);
}

TEST_F(DataCenterTest, GetSpaceByKeyReadsItDirectlyAndByIdWalksTheWholeListing) {
  for (int i = 0; i < 600; ++i) server.add_space("S" + std::to_string(i), "n");
  server.add_space("ENG", "Engineering");
  auto eng = dc->get_space("ENG");
  ASSERT_TRUE(eng.ok()) << eng.error().display();
  EXPECT_EQ(eng->name, "Engineering");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET " + api("/space/ENG?expand=homepage")}));

  auto lower = dc->get_space("eng");
  ASSERT_FALSE(lower.ok());
  EXPECT_EQ(cli_of(lower.error()).kind, CliErrorKind::NotFound);
  EXPECT_EQ(cli_of(lower.error()).message, "space `eng` not found");

  // The 551st space by its numeric ID, far past the first 500.
  auto by_id = dc->get_space("98550");
  ASSERT_TRUE(by_id.ok()) << by_id.error().display();
  EXPECT_EQ(by_id->key, "S550");

  // Keys that are not one path segment go to the listing only.
  server.clear_requests();
  EXPECT_FALSE(dc->get_space("..").ok());
  for (const auto& r : server.requests()) EXPECT_EQ(r.path, api("/space"));
}

TEST_F(DataCenterTest, ChildPagesDepthFirstWithEachPageOnce) {
  server.add_space("DEV", "Development");
  std::string root = server.add_page("DEV", "R");
  std::string a = server.add_page("DEV", "A", "a", root);
  std::string b = server.add_page("DEV", "B", "b", root);
  std::string a1 = server.add_page("DEV", "A1", "", a);
  std::string b1 = server.add_page("DEV", "B1", "", b);
  std::string b2 = server.add_page("DEV", "B2", "", b);
  server.add_label(b, "lb");

  auto flat = dc->list_child_pages(root, false);
  ASSERT_TRUE(flat.ok());
  ASSERT_EQ(flat->size(), 2u);
  EXPECT_EQ((*flat)[1].labels, (std::vector<std::string>{"lb"}));
  EXPECT_EQ((*flat)[0].body_storage, "a");

  auto tree = dc->list_child_pages(root, true);
  ASSERT_TRUE(tree.ok());
  std::vector<std::string> titles;
  for (const auto& c : *tree) titles.push_back(c.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"A", "B", "B1", "B2", "A1"}));

  // A server that lists a page under its own child does not loop.
  server.add_fault("GET", api("/content/" + a1 + "/child/page"),
                   {FaultStep::status_only(200, R"({"results":[{"id":")" + root +
                                                    R"(","type":"page","title":"R"},{"id":")" + a +
                                                    R"(","type":"page","title":"A"}],"limit":200})")});
  auto looped = dc->list_child_pages(root, true);
  ASSERT_TRUE(looped.ok());
  EXPECT_EQ(looped->size(), 5u);

  auto leaf = dc->list_child_pages(b2, true);
  ASSERT_TRUE(leaf.ok());
  EXPECT_TRUE(leaf->empty());
  (void)b1;
}

TEST_F(DataCenterTest, SpaceContentListings) {
  server.add_space("~jdoe", "Personal");
  std::string p1 = server.add_page("~jdoe", "One", "<p>1</p>");
  server.add_page("~jdoe", "Two");
  std::string p3 = server.add_page("~jdoe", "Three");
  server.add_blog_post("~jdoe", "News");

  auto all = dc->list_space_content(ContentKind::Page, "~jdoe");
  ASSERT_TRUE(all.ok()) << all.error().display();
  EXPECT_EQ(all->size(), 3u);
  EXPECT_EQ(all->front().body_storage, "<p>1</p>");
  auto listing = server.requests_to(api("/content"));
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0].query,
            "spaceKey=~jdoe&type=page&limit=200&expand=version,space,ancestors,body.storage,metadata.labels,history,"
            "children.attachment.version,children.attachment.metadata&start=0");

  server.clear_requests();
  auto page = dc->list_space_content_page(ContentKind::BlogPost, "~jdoe", 10);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->items.size(), 1u);
  EXPECT_EQ(page->items[0].kind, ContentKind::BlogPost);
  EXPECT_TRUE(page->items[0].labels.empty());
  EXPECT_FALSE(page->items[0].body_storage.has_value());
  EXPECT_EQ(targets(),
            (std::vector<std::string>{"GET " + api("/content?spaceKey=%7Ejdoe&type=blogpost&expand=version%2Cspace%"
                                                   "2Cancestors%2Cmetadata.labels%2Chistory&limit=10&start=0")}));

  server.add_fault("GET", api("/content/" + p3 + "/property"), {FaultStep::status_only(500, "boom")});
  auto broken = dc->list_space_content(ContentKind::Page, "~jdoe");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(cli_of(broken.error()).kind, CliErrorKind::Api);

  server.clear_requests();
  auto unknown = dc->list_space_content(ContentKind::Page, "NOPE");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(cli_of(unknown.error()).message, "space `NOPE` not found");
  EXPECT_TRUE(server.requests_to(api("/content")).empty());
  (void)p1;
}

// A window of a space's pages reads only its own records with the table's
// expansions; the total is the server's count, else where the window saw
// the listing end, else counted past the window by listings without
// expansions, from the first page when the window found none.
TEST_F(DataCenterTest, ContentWindowCountsWhatItDoesNotRead) {
  constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
  struct Sent {
    bool expanded;
    std::uint64_t limit, start;
    bool operator==(const Sent&) const = default;
  };
  const struct {
    const char* name;
    bool counted;
    std::uint64_t start, limit;
    std::vector<Sent> sent;
    std::size_t rows;
  } cases[] = {
      {"counted by the server", true, 0, 3, {{true, 3, 0}}, 3},
      {"counted past the window", false, 0, 3, {{true, 3, 0}, {false, 1000, 3}, {false, 1000, 7}}, 3},
      {"window filled to the last page", false, 4, 4, {{true, 4, 4}, {false, 1000, 8}}, 4},
      {"window reaching the end", false, 8, 5, {{true, 5, 8}}, 2},
      {"window beyond the end", false, 20, 2, {{true, 2, 20}, {false, 1000, 0}, {false, 1000, 4}, {false, 1000, 8}}, 0},
      {"empty window", false, 3, 0, {{false, 1000, 0}, {false, 1000, 4}, {false, 1000, 8}}, 0},
      {"every page", false, 0, kAll, {{true, 200, 0}, {true, 200, 4}, {true, 200, 8}}, 10},
  };
  server.add_space("DEV", "Development");
  std::vector<std::string> ids;
  for (int i = 0; i < 10; ++i) ids.push_back(server.add_page("DEV", "P" + std::to_string(i), "<p>x</p>"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOptions o = server.options();
    o.listing_caps["content"] = 4;
    o.uncounted_listings.clear();
    if (!c.counted) o.uncounted_listings = {"content"};
    server.set_options(o);
    server.clear_requests();
    auto window = dc->list_space_content_window(ContentKind::Page, "DEV", c.start, c.limit, ListedDetail::Summary);
    ASSERT_TRUE(window.ok()) << window.error().display();
    EXPECT_EQ(window->total, 10u);
    ASSERT_EQ(window->items.size(), c.rows);
    if (c.rows > 0) EXPECT_EQ(window->items[0].id, ids[c.start]);
    for (const auto& item : window->items) EXPECT_FALSE(item.body_storage.has_value());
    std::vector<Sent> sent;
    for (const auto& r : server.requests_to(api("/content"))) {
      const auto expand = r.query_value("expand");
      if (expand) EXPECT_EQ(*expand, "version,space,ancestors");
      sent.push_back({expand.has_value(), std::stoull(r.query_value("limit").value_or("0")),
                      std::stoull(r.query_value("start").value_or("0"))});
    }
    EXPECT_TRUE(sent == c.sent) << sent.size() << " listing requests";
  }

  // Whole records take their bodies and properties; an empty space is
  // counted by the window's one answer.
  server.clear_requests();
  auto full = dc->list_space_content_window(ContentKind::Page, "DEV", 9, 1, ListedDetail::Full);
  ASSERT_TRUE(full.ok()) << full.error().display();
  ASSERT_EQ(full->items.size(), 1u);
  EXPECT_EQ(full->items[0].body_storage, "<p>x</p>");
  EXPECT_EQ(server.requests_to(api("/content/" + ids[9] + "/property")).size(), 1u);
  server.add_space("EMPTY", "Nothing");
  server.clear_requests();
  auto empty = dc->list_space_content_window(ContentKind::Page, "EMPTY", 0, 5, ListedDetail::Summary);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->total, 0u);
  EXPECT_EQ(server.requests_to(api("/content")).size(), 1u);
}

TEST_F(DataCenterTest, ListedContentTakesItsLabelsFromTheListingWhenTheyAreComplete) {
  // Labels are embedded two at a time: a page with more is listed.
  FakeOptions options = server.options();
  options.listing_caps["label"] = 2;
  server.set_options(options);
  SpaceRecord space;
  space.key = "DEV";
  server.add_space("DEV", "Development");
  const std::string few = server.add_page("DEV", "Few");
  const std::string many = server.add_page("DEV", "Many");
  server.add_label(few, "a");
  for (auto l : {"x", "y", "z"}) server.add_label(many, l);

  auto all = dc->list_content_in_space(ContentKind::Page, space);
  ASSERT_TRUE(all.ok()) << all.error().display();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].labels, (std::vector<std::string>{"a"}));
  EXPECT_EQ((*all)[1].labels, (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_TRUE(server.requests_to(api("/content/" + few + "/label")).empty());
  EXPECT_EQ(server.requests_to(api("/content/" + many + "/label")).size(), 2u);
  EXPECT_EQ(server.requests_to(api("/content/" + few + "/property")).size(), 1u);
  // The space was found already: it is not looked up again.
  for (const auto& r : server.requests()) EXPECT_FALSE(r.path.starts_with(api("/space"))) << r.target;
}

// A listing asks for each content's first window of attachments; a window
// that holds them all answers the content's attachment listing once, and
// only a content whose window says more follow is listed on its own.
TEST_F(DataCenterTest, ListedContentCarriesItsAttachmentsWhenTheWindowHoldsThemAll) {
  server.add_space("DEV", "Development");
  SpaceRecord space;
  space.key = "DEV";
  const std::string few = server.add_page("DEV", "Few");
  const std::string many = server.add_page("DEV", "Many");
  const std::string none = server.add_page("DEV", "None");
  const std::string att = server.add_attachment(few, "a diagram.png", "PNG", "image/png");
  for (int i = 0; i < 30; ++i) server.add_attachment(many, "f" + std::to_string(i) + ".txt", "x");

  auto all = dc->list_content_in_space(ContentKind::Page, space);
  ASSERT_TRUE(all.ok()) << all.error().display();
  ASSERT_EQ(all->size(), 3u);
  auto listing = server.requests_to(api("/content"));
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0].query_value("expand"),
            "version,space,ancestors,body.storage,metadata.labels,history,children.attachment.version,"
            "children.attachment.metadata");

  server.clear_requests();
  auto from_listing = dc->list_attachments(few);
  ASSERT_TRUE(from_listing.ok()) << from_listing.error().display();
  auto nothing = dc->list_attachments(none);
  ASSERT_TRUE(nothing.ok());
  EXPECT_TRUE(nothing->empty());
  EXPECT_TRUE(server.requests().empty()) << targets().front();
  auto listed_alone = dc->list_attachments(many);
  ASSERT_TRUE(listed_alone.ok());
  EXPECT_EQ(listed_alone->size(), 30u);
  // In the server's own windows of 25.
  EXPECT_EQ(server.requests_to(api("/content/" + many + "/child/attachment")).size(), 2u);

  // The download takes the listing's link, without listing again.
  server.clear_requests();
  auto bytes = dc->download_attachment(few, att);
  ASSERT_TRUE(bytes.ok()) << bytes.error().display();
  EXPECT_EQ(*bytes, "PNG");
  EXPECT_EQ(server.requests().size(), 1u) << targets().front();

  // Taken once: the next listing asks the server, and says what the window said.
  auto from_server = dc->list_attachments(few);
  ASSERT_TRUE(from_server.ok());
  EXPECT_EQ(server.requests_to(api("/content/" + few + "/child/attachment")).size(), 1u);
  ASSERT_EQ(from_listing->size(), 1u);
  ASSERT_EQ(from_server->size(), 1u);
  AttachmentRecord expected = from_server->front();
  expected.file_size.reset();  // the window is not asked for it
  EXPECT_EQ(from_listing->front(), expected);
  EXPECT_EQ(expected.version, 1u);
  EXPECT_EQ(expected.media_type, "image/png");
}

// The content listing's answers hold 100 at most: a short answer with a
// next link goes on, and the last answer, full or not, ends the listing.
TEST_F(DataCenterTest, AListingEndsWithTheAnswerThatNamesNoNextPage) {
  server.add_space("DEV", "Development");
  SpaceRecord space;
  space.key = "DEV";
  for (std::size_t pages : {150u, 50u}) {
    SCOPED_TRACE(pages);
    for (std::size_t i = 0; i < pages; ++i) server.add_page("DEV", "P" + std::to_string(pages) + "-" + std::to_string(i));
    server.clear_requests();
    auto all = dc->list_content_in_space(ContentKind::Page, space);
    ASSERT_TRUE(all.ok()) << all.error().display();
    std::vector<std::string> starts;
    for (const auto& r : server.requests_to(api("/content"))) starts.push_back(r.query_value("start").value_or("-"));
    // 150 pages, then 200.
    EXPECT_EQ(all->size(), pages == 150u ? 150u : 200u);
    EXPECT_EQ(starts, (std::vector<std::string>{"0", "100"}));
  }
}

TEST(EmbeddedLabels, OnlyAPageThatIsTheWholeListIsTaken) {
  struct Case {
    const char* name;
    const char* metadata;
    std::optional<std::vector<std::string>> labels;
  };
  const std::vector<Case> cases{
      {"below the limit", R"({"labels":{"results":[{"name":"a"}],"start":0,"limit":200,"size":1}})", {{"a"}}},
      {"none", R"({"labels":{"results":[],"start":0,"limit":200,"size":0}})", std::vector<std::string>{}},
      {"full page", R"({"labels":{"results":[{"name":"a"}],"start":0,"limit":1,"size":1}})", std::nullopt},
      {"next link", R"({"labels":{"results":[{"name":"a"}],"limit":200,"size":1,"_links":{"next":"/x"}}})",
       std::nullopt},
      {"no size", R"({"labels":{"results":[{"name":"a"}],"limit":200}})", std::nullopt},
      {"no limit", R"({"labels":{"results":[{"name":"a"}],"size":1}})", std::nullopt},
      {"size not the results", R"({"labels":{"results":[{"name":"a"}],"limit":200,"size":2}})", std::nullopt},
      {"later page", R"({"labels":{"results":[{"name":"a"}],"start":5,"limit":200,"size":1}})", std::nullopt},
      {"not expanded", R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto content = velmora::json::from_json<V1Content>(std::string(R"({"id":"1","type":"page","title":"T","metadata":)") +
                                              c.metadata + "}");
    ASSERT_TRUE(content.ok()) << content.error().display();
    EXPECT_EQ(complete_embedded_labels(*content), c.labels);
  }
}

TEST_F(DataCenterTest, SearchEncodesCqlAndDropsOtherHitTypes) {
  server.add_space("DEV", "Development");
  std::string page = server.add_page("DEV", "Say \"hi\"", "x");
  server.add_comment(page, "Say \"hi\" too");
  auto r = dc->search_content("Say \"hi\"", false, 500, 0);
  ASSERT_TRUE(r.ok()) << r.error().display();
  ASSERT_EQ(r->items.size(), 1u);
  EXPECT_EQ(r->items[0].id, page);
  EXPECT_EQ(r->total, 2u);
  auto req = server.requests_to(api("/content/search")).at(0);
  EXPECT_EQ(req.query,
            "cql=%28type%20%3D%20page%20OR%20type%20%3D%20blogpost%29%20AND%20text%20~%20%22Say%20%5C%22hi%5C%22%22%"
            "20order%20by%20lastmodified%20desc&limit=500&start=0&expand=space");

  FakeOptions o = server.options();
  o.send_total_size = false;
  server.set_options(o);
  auto zero = dc->search_content("space = DEV", true, 0, 5);
  ASSERT_TRUE(zero.ok());
  EXPECT_FALSE(zero->total.has_value());
  EXPECT_TRUE(server.requests_to(api("/content/search")).back().query.ends_with("&limit=0&start=5&expand=space"));
}

TEST_F(DataCenterTest, ConnectionCheckAndCurrentUser) {
  ASSERT_TRUE(dc->check_connection().ok());
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET " + api("/space?limit=1")}));
  server.add_fault("GET", api("/space"), {FaultStep::status_only(200, "{}")});
  EXPECT_FALSE(dc->check_connection().ok());

  server.set_current_user({{"userKey", "k1"}, {"username", "jdoe"}, {"displayName", "J Doe"}});
  auto me = dc->current_user();
  ASSERT_TRUE(me.ok());
  EXPECT_EQ(me->username, "jdoe");
  EXPECT_FALSE(me->account_id.has_value());
  server.set_current_user(nlohmann::json::object());
  EXPECT_TRUE(dc->current_user().ok());

  auto wrong = make(false);
  server.set_options([&] {
    FakeOptions o = server.options();
    o.expected_authorization = "Bearer other";
    return o;
  }());
  auto denied = dc->current_user();
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(cli_of(denied.error()).kind, CliErrorKind::Auth);
  EXPECT_EQ(cli_of(denied.error()).message, "request to " + server.url() + api("/user/current") +
                                                " failed with 401 Unauthorized: Authentication required");
}

// A site installed under a context path: the answers' links are relative to
// "_links.base", which carries "/confluence", not to the host root.
TEST(DataCenterContextPath, LinksAndDownloadsStayUnderTheContextPath) {
  FakeOptions options;
  options.context_path = "/confluence";
  options.api_prefix = "/confluence/rest/api";
  FakeConfluence server(options);
  server.add_space("DOC", "Docs");
  const std::string page = server.add_page("DOC", "Home", "<p>x</p>");
  const std::string att = server.add_attachment(page, "diagram one.png", "PNGDATA", "image/png");
  ASSERT_TRUE(att.starts_with("att"));
  RecordingSleeper sleeper;
  auto core = build_http_client(dc_profile(server.url() + "/confluence"), fast_options(sleeper));
  ASSERT_TRUE(core.ok());
  DataCenterProvider dc(std::move(core).value());
  const std::string site = server.url() + "/confluence";

  auto listed = dc.list_attachments(page);
  ASSERT_TRUE(listed.ok()) << listed.error().display();
  ASSERT_EQ(listed->size(), 1u);
  ASSERT_TRUE(listed->at(0).download_url.has_value());
  EXPECT_TRUE(listed->at(0).download_url->starts_with(site + "/download/attachments/" + page + "/diagram%20one.png"))
      << *listed->at(0).download_url;

  auto bytes = dc.download_attachment(page, att);
  ASSERT_TRUE(bytes.ok()) << bytes.error().display();
  EXPECT_EQ(*bytes, "PNGDATA");
  // The site's own origin: the download carried the credentials.
  auto downloads = server.requests_to("/confluence/download/attachments/" + page + "/diagram%20one.png");
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].header("Authorization"), "Bearer test-token");

  struct Case {
    const char* what;
    std::optional<std::string> got;
    std::string want;
  };
  auto content = dc.get_content(ContentKind::Page, page, false);
  ASSERT_TRUE(content.ok()) << content.error().display();
  auto space = dc.get_space("DOC");
  ASSERT_TRUE(space.ok()) << space.error().display();
  auto spaces = dc.list_spaces(10);
  ASSERT_TRUE(spaces.ok() && spaces->size() == 1u);
  auto found = dc.search_content("Home", false, 10, 0);
  ASSERT_TRUE(found.ok() && found->items.size() == 1u);
  auto listing = dc.list_space_content(ContentKind::Page, "DOC");
  ASSERT_TRUE(listing.ok() && listing->size() == 1u);
  const Case cases[] = {
      {"content", content->web_url, site + "/pages/viewpage.action?pageId=" + page},
      {"space", space->web_url, site + "/display/DOC"},
      {"space listing", spaces->at(0).web_url, site + "/display/DOC"},
      {"search", found->items[0].web_url, site + "/pages/viewpage.action?pageId=" + page},
      {"space content", listing->at(0).web_url, site + "/pages/viewpage.action?pageId=" + page},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// A tree read a few pages at once, each page's content, labels and
// properties together: the first reads' connections carry every later one,
// so the run opens no more connections than it has requests in flight. A
// write still gets a fresh connection of its own.
TEST_F(DataCenterTest, ReadsOfAWholeTreeReuseAFewConnections) {
  server.add_space("DEV", "Development");
  std::vector<std::string> ids;
  for (int i = 0; i < 200; ++i) ids.push_back(server.add_page("DEV", "Page " + std::to_string(i), "<p>body</p>"));
  const std::size_t before = server.connections();
  auto pages = map_in_flight(ids.size(), kReadsInFlight,
                             [&](std::size_t i) { return dc->get_content(ContentKind::Page, ids[i], true); });
  ASSERT_TRUE(pages.ok()) << pages.error().display();
  EXPECT_EQ(server.requests().size(), 600u);
  const std::size_t reads = server.connections() - before;
  EXPECT_GE(reads, 1u);
  EXPECT_LE(reads, 8u);

  for (int i = 0; i < 3; ++i) {
    UpdateContentRequest update;
    update.id = ids[i];
    update.title = "Page " + std::to_string(i);
    update.body_storage = "<p>edited</p>";
    update.status = "current";
    update.version = 1;
    ASSERT_TRUE(dc->update_content(update).ok());
  }
  EXPECT_GE(server.connections() - before - reads, 3u);
}

}  // namespace
}  // namespace velmora::testing
