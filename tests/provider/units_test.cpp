// Pure helpers of the HTTP core: CQL, URLs, identifiers, mapping, the
// partial-success error, property bodies and the concurrent join.
#include "test_support.h"

#include "provider/concurrent.h"
#include "provider/cql.h"
#include "provider/datacenter/datacenter_provider.h"
#include "provider/mapping.h"
#include "provider/partial.h"
#include "provider/provider.h"
#include "provider/urls.h"
#include "output/errors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

namespace velmora::testing {
namespace {

TEST(Cql, BuildsFromTextAndFromUserCql) {
  struct Case {
    std::string query;
    bool is_cql;
    std::string cql;
  } cases[] = {
      {R"(say "hi" \ now)", false,
       R"((type = page OR type = blogpost) AND text ~ "say \"hi\" \\ now" order by lastmodified desc)"},
      {"space = DEV order by created desc", true, "(type = page OR type = blogpost) AND (space = DEV) order by created desc"},
      {"space = DEV ORDER BY title", true, "(type = page OR type = blogpost) AND (space = DEV) ORDER BY title"},
      {R"(title ~ "order by x")", true, R"((type = page OR type = blogpost) AND (title ~ "order by x"))"},
      {"order by title", true, "(type = page OR type = blogpost) AND (order by title)"},
      {"space = DEV order  by title", true, "(type = page OR type = blogpost) AND (space = DEV order  by title)"},
      {"space = DEV order\tby title", true, "(type = page OR type = blogpost) AND (space = DEV order\tby title)"},
      {R"(title ~ "a \" order by b")", true, R"((type = page OR type = blogpost) AND (title ~ "a \" order by b"))"},
      {"", true, "(type = page OR type = blogpost) AND ()"},
      {"  space = X  order by title", true, "(type = page OR type = blogpost) AND (space = X) order by title"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_cql(c.query, c.is_cql), c.cql) << c.query;
  EXPECT_EQ(escape_cql_string("\\\""), "\\\\\\\"");
  EXPECT_EQ(escape_cql_string("it's\nfine é"), "it's\nfine é");
}

TEST(Urls, JoinsApiPathsForEveryProfileShape) {
  ResolvedProfile p = dc_profile("https://wiki.example.com//");
  p.api_path = "/wiki/rest/api/";
  EXPECT_EQ(join_api_path(p, "content/search"), "https://wiki.example.com/wiki/rest/api/content/search");
  EXPECT_EQ(join_api_path(p, ""), "https://wiki.example.com/wiki/rest/api/");
  p.token_kind = "scoped";
  p.cloud_id = "abc";
  EXPECT_EQ(join_api_path(p, "/space?limit=1"), "https://wiki.example.com/wiki/rest/api/space?limit=1");
  p.provider = ProviderKind::Cloud;
  EXPECT_EQ(join_api_path(p, "/space"), "https://api.atlassian.com/ex/confluence/abc/wiki/rest/api/space");
  p.cloud_id.reset();
  EXPECT_EQ(api_root_url(p), "https://api.atlassian.com/ex/confluence/");
  p.token_kind = "Scoped";
  EXPECT_EQ(api_root_url(p), "https://wiki.example.com");

  struct V2 {
    std::string api, joined;
  } v2[] = {{"/wiki/rest/api", "https://s.example/wiki/api/v2/pages/1"},
            {"/rest/api", "https://s.example/api/v2/pages/1"},
            {"rest/api", "https://s.exampleapi/v2/pages/1"},
            {"/api", "https://s.example/api/pages/1"}};
  for (const auto& c : v2) {
    ResolvedProfile q = dc_profile("https://s.example");
    q.api_path = c.api;
    EXPECT_EQ(join_api_v2_path(q, "/pages/1"), c.joined) << c.api;
  }

  struct Prefix {
    std::string api, prefix;
  } prefixes[] = {{"/wiki/rest/api", "/wiki"}, {" /wiki/rest/api ", "/wiki"}, {"/rest/api", ""},
                  {"rest/api", ""},           {"/wiki//rest/api", "/wiki/"}, {"/wiki/rest/api/", ""}};
  for (const auto& c : prefixes) {
    ResolvedProfile q = dc_profile("https://s.example");
    q.api_path = c.api;
    EXPECT_EQ(profile_web_path_prefix(q), c.prefix) << c.api;
  }
}

TEST(Urls, ServerLinksResolveUnderTheBaseTheAnswerNames) {
  struct Case {
    const char* fallback;
    std::optional<std::string> base;
    std::optional<std::string> link;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"https://h.example/confluence", std::nullopt, "/download/attachments/1/a.png?version=2",
       "https://h.example/confluence/download/attachments/1/a.png?version=2"},
      {"https://h.example/confluence/", std::nullopt, "/display/S", "https://h.example/confluence/display/S"},
      {"https://s.example/wiki", std::nullopt, "spaces/S", "https://s.example/wiki/spaces/S"},
      {"https://s.example", "https://s.example/wiki", "/spaces/S/pages/1", "https://s.example/wiki/spaces/S/pages/1"},
      {"https://p.example", "https://h.example/confluence/", "/rest/api/content?start=25",
       "https://h.example/confluence/rest/api/content?start=25"},
      // The same base again, as a listing gives it for each of its records.
      {"https://p.example", "https://h.example/confluence/", "/display/S", "https://h.example/confluence/display/S"},
      // An unusable base from the server gives way to the profile's.
      {"https://h.example/confluence", "not a url", "/display/S", "https://h.example/confluence/display/S"},
      {"https://h.example/confluence", std::nullopt, "https://o.example/x", "https://o.example/x"},
      {"https://h.example/confluence", std::nullopt, std::nullopt, std::nullopt},
      {"not a url", std::nullopt, "/display/S", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolve_server_link(c.fallback, c.base, c.link), c.want)
        << c.fallback << " " << c.base.value_or("-") << " " << c.link.value_or("-");

  ResolvedProfile dc = dc_profile("https://h.example/confluence/");
  EXPECT_EQ(profile_web_base(dc), "https://h.example/confluence");
  ResolvedProfile cloud = dc_profile("https://s.example");
  cloud.provider = ProviderKind::Cloud;
  cloud.api_path = "/wiki/rest/api";
  EXPECT_EQ(profile_web_base(cloud), "https://s.example/wiki");
}

// A next link is read like every link of the answer, but credentials stay
// with the origin the listing was asked at: a link elsewhere lends only its
// paging parameters, so the listing asked goes on.
TEST(Urls, NextLinksKeepCredentialsWithTheRequestedOrigin) {
  auto core = build_http_client(dc_profile("https://h.example/confluence/"));
  ASSERT_TRUE(core.ok());
  struct Case {
    const char* requested;
    std::optional<std::string> base;
    std::optional<std::string> next;
    std::optional<std::string> want;
  };
  const std::string dc = "https://h.example/confluence/rest/api/content/search?cql=x&limit=200&start=0";
  const std::string site = "https://s.example/wiki/rest/api/content/search?cql=x&limit=200&start=0";
  const std::string gateway = "https://api.example/ex/confluence/cid/wiki/rest/api/content/search?cql=x&start=0";
  const Case cases[] = {
      {dc.c_str(), "https://h.example/confluence", "/rest/api/content/search?cql=x&start=25",
       "https://h.example/confluence/rest/api/content/search?cql=x&start=25"},
      {dc.c_str(), std::nullopt, "/rest/api/content/search?cql=x&start=25",
       "https://h.example/confluence/rest/api/content/search?cql=x&start=25"},
      {site.c_str(), "https://s.example/wiki", "/rest/api/content/search?next=true&cursor=c1&cql=x",
       "https://s.example/wiki/rest/api/content/search?next=true&cursor=c1&cql=x"},
      // Behind the API gateway the answers name the site.
      {gateway.c_str(), "https://s.example/wiki", "/rest/api/content/search?next=true&cursor=c1&cql=x",
       "https://api.example/ex/confluence/cid/wiki/rest/api/content/search?cql=x&cursor=c1"},
      {dc.c_str(), "https://h.example/confluence", "https://o.example/steal?cursor=c2",
       "https://h.example/confluence/rest/api/content/search?cql=x&cursor=c2"},
      {dc.c_str(), "https://h.example/confluence", "https://o.example/x?cql=type%3Dpage&start=25&limit=25&expand=body",
       "https://h.example/confluence/rest/api/content/search?cql=x&start=25&limit=25"},
      {dc.c_str(), "https://h.example/confluence", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Links links;
    links.base = c.base;
    links.next = c.next;
    EXPECT_EQ(next_page_url(*core, c.requested, links), c.want) << c.requested << " " << c.next.value_or("-");
  }
}

TEST(Urls, WebLinksQueriesAndOrigins) {
  EXPECT_EQ(absolute_web_url("https://s.example/confluence/", std::string("/pages/1")), "https://s.example/pages/1");
  EXPECT_EQ(absolute_web_url("https://s.example/confluence/x", std::string("y")), "https://s.example/confluence/y");
  EXPECT_EQ(absolute_web_url("https://s.example", std::string("https://o.example/a")), "https://o.example/a");
  EXPECT_EQ(absolute_web_url("https://s.example", std::nullopt), std::nullopt);
  EXPECT_EQ(absolute_web_url("not a url", std::string("/a")), std::nullopt);

  auto pairs = drop_paging_params("expand=space&limit=25&start=50&cql=type%3Dpage&Limit=1&a+b=c+d&&x");
  std::vector<std::pair<std::string, std::string>> want = {
      {"expand", "space"}, {"cql", "type=page"}, {"Limit", "1"}, {"a b", "c d"}, {"x", ""}};
  EXPECT_EQ(pairs, want);
  EXPECT_EQ(serialize_form_urlencoded({{"expand", "a,b"}, {"k", "~x y"}}), "expand=a%2Cb&k=%7Ex+y");
  EXPECT_EQ(percent_encode("Release notes: 2024/ü"), "Release%20notes%3A%202024%2F%C3%BC");

  EXPECT_TRUE(same_origin("http://127.0.0.1:80/a", "http://127.0.0.1/b"));
  EXPECT_FALSE(same_origin("http://127.0.0.1:81/a", "http://127.0.0.1/b"));
  EXPECT_FALSE(same_origin("https://s.example/a", "http://s.example/a"));
  EXPECT_FALSE(same_origin("https://evil.example/a", "https://s.example/a"));
}

// The form a sidecar records its site in: two spellings of one site compare
// equal, two sites never do.
TEST(Urls, SiteUrlNormalForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://wiki.example.com", "https://wiki.example.com"},
      {"HTTPS://Wiki.EXAMPLE.com/", "https://wiki.example.com"},
      {"https://wiki.example.com:443", "https://wiki.example.com"},
      {"http://wiki.example.com:80/", "http://wiki.example.com"},
      {"https://wiki.example.com:80", "https://wiki.example.com:80"},
      {"http://wiki.example.com:443", "http://wiki.example.com:443"},
      {"http://127.0.0.1:8090/confluence//", "http://127.0.0.1:8090/confluence"},
      {"https://wiki.example.com/Confluence/", "https://wiki.example.com/Confluence"},
      {"https://wiki.example.com/wiki/x%20y/", "https://wiki.example.com/wiki/x%20y"},
      {"  https://wiki.example.com/wiki \n", "https://wiki.example.com/wiki"},
      {"wiki.example.com/confluence", "https://wiki.example.com/confluence"},
      {"https://user:secret@wiki.example.com/c", "https://wiki.example.com/c"},
      {"https://wiki.example.com/c?x=1#top", "https://wiki.example.com/c"},
      {"http://[::1]:80/", "http://[::1]"},
      {"http://[::1]:8080/c", "http://[::1]:8080/c"},
      {" not a site/ ", "not a site"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(site_url_normal_form(input), expected) << input;
}

TEST(Urls, IdentifiersStayInsideTheirPathSegment) {
  for (std::string bad : {"", "../999", "12/34", "1 2", "+1", "１２", "7?x=1"})
    EXPECT_FALSE(check_numeric_id("content", bad).ok()) << bad;
  EXPECT_TRUE(check_numeric_id("content", "007").ok());
  for (std::string good : {"att1998865", "123", "ATT9"}) EXPECT_TRUE(check_attachment_id(good).ok()) << good;
  for (std::string bad : {"", ".", "..", "att1/2", "att%2F", "att 1", "att?1", "att#1", "att-1", "átt1"}) {
    auto s = check_attachment_id(bad);
    ASSERT_FALSE(s.ok()) << bad;
    EXPECT_EQ(cli_of(s.error()).kind, CliErrorKind::InvalidInput) << bad;
  }
  for (std::string bad : {"", ".", ".."}) {
    auto r = encode_path_segment("property key", bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(cli_of(r.error()).kind, CliErrorKind::InvalidInput);
  }
  EXPECT_EQ(*encode_path_segment("property key", "../a b?c#d"), "..%2Fa%20b%3Fc%23d");
  EXPECT_EQ(*encode_path_segment("property key", "..."), "...");
}

TEST(Mapping, ContentFromV1FieldByField) {
  V1Content c;
  c.id = "5";
  c.type = "comment";
  c.title = "T";
  c.space = V1SpaceRef{nlohmann::json(42), "DEV"};
  c.ancestors = {{"1"}, {"2"}, {"3"}};
  c.version = V1Version{7, "2024-05-01T10:00:00.000+02:00"};
  c._links.webui = "/pages/viewpage.action?pageId=5";
  c.history = V1History{"2024-04-01T00:00:00Z", V1LastUpdated{"2024-04-02T00:00:00Z"}};
  ContentRecord r = content_from_v1("https://s.example/wiki", c, {"b", "a"}, {{"k", 1}});
  EXPECT_EQ(r.kind, ContentKind::Page);
  EXPECT_EQ(r.status, "current");
  EXPECT_EQ(r.space_id, "42");
  EXPECT_EQ(r.space_key, "DEV");
  EXPECT_EQ(r.parent_id, "3");
  EXPECT_EQ(r.version, 7u);
  EXPECT_FALSE(r.body_storage.has_value());
  EXPECT_EQ(r.labels, (std::vector<std::string>{"b", "a"}));
  // Relative to the base, whose path ("/wiki") stays.
  EXPECT_EQ(r.web_url, "https://s.example/wiki/pages/viewpage.action?pageId=5");
  ASSERT_TRUE(r.updated_at.has_value());
  EXPECT_EQ(format_utc_datetime(*r.updated_at), "2024-05-01T08:00:00Z");
  EXPECT_EQ(format_utc_datetime(*r.created_at), "2024-04-01T00:00:00Z");
  EXPECT_FALSE(search_result_from_v1("https://s.example", c).has_value());

  c.version->when = "yesterday";
  c.status = "draft";
  c.type = "blogpost";
  c.space->id = nlohmann::json("42");
  ContentRecord r2 = content_from_v1("https://s.example", c, {}, {});
  EXPECT_EQ(format_utc_datetime(*r2.updated_at), "2024-04-02T00:00:00Z");
  EXPECT_EQ(r2.status, "draft");
  EXPECT_EQ(r2.kind, ContentKind::BlogPost);
  EXPECT_EQ(r2.space_id, "42");

  EXPECT_EQ(json_value_to_string(true), "true");
  EXPECT_EQ(json_value_to_string("abc"), "abc");
  EXPECT_EQ(json_value_to_string(nullptr), "null");

  V2Page p;
  p.id = 12;
  p.status = "current";
  p.title = "P";
  p.version = V2Version{3, "2024-01-01T01:00:00+01:00"};
  ContentRecord v2 = content_from_v2_page("https://s.example", p, {}, {});
  EXPECT_EQ(v2.id, "12");
  EXPECT_EQ(v2.created_at, v2.updated_at);
  EXPECT_EQ(format_utc_datetime(*v2.created_at), "2024-01-01T00:00:00Z");
}

TEST(Mapping, CommentsSpacesAttachmentsAndPropertyMaps) {
  V1Comment c;
  c.id = "9";
  c.history = V1HistoryComment{"2024-05-01T12:00:00+02:00", std::nullopt};
  CommentRecord cr = comment_from_v1(c);
  EXPECT_FALSE(cr.author.has_value());
  EXPECT_EQ(cr.body_storage, "");
  EXPECT_EQ(format_utc_datetime(*cr.created_at), "2024-05-01T10:00:00Z");
  c.history->createdDate = "not a date";
  EXPECT_FALSE(comment_from_v1(c).created_at.has_value());

  V1Space s;
  s.key = "K";
  s.name = "N";
  EXPECT_EQ(space_from_v1("https://s.example", s).id, "");
  s.id = 77;
  s.homepage = SimpleId{nlohmann::json(5)};
  SpaceRecord sr = space_from_v1("https://s.example", s);
  EXPECT_EQ(sr.id, "77");
  EXPECT_EQ(sr.homepage_id, "5");

  V1Attachment a;
  a.id = "3";
  a.title = "f.txt";
  a._links.download = "/download/attachments/1/f.txt?version=1";
  EXPECT_EQ(attachment_from_v1("https://s.example/ctx", a).download_url,
            "https://s.example/ctx/download/attachments/1/f.txt?version=1");
  a._links.base = "https://host.example/confluence";
  EXPECT_EQ(attachment_from_v1("https://s.example/ctx", a).download_url,
            "https://host.example/confluence/download/attachments/1/f.txt?version=1");

  auto m = property_map({{std::nullopt, "b", 1, std::nullopt}, {std::nullopt, "a", 2, std::nullopt},
                         {std::nullopt, "b", 3, std::nullopt}});
  EXPECT_EQ(nlohmann::json(m).dump(), R"({"a":2,"b":3})");
}

TEST(PartialSuccess, CarriesKindStagesAndTheCauseChain) {
  Error cause = Error::cli(CliErrorKind::Auth, "request to u failed with 403 Forbidden: no")
                    .context("failed to add label `x` to content 42");
  Error e = partial_success_error(cause, "create_content", "42", "content_created", "metadata_sync");
  const CliError& c = cli_of(e);
  EXPECT_EQ(c.kind, CliErrorKind::Auth);
  EXPECT_EQ(c.message,
            "create_content partially completed for content 42; metadata_sync failed after content_created: "
            "failed to add label `x` to content 42: request to u failed with 403 Forbidden: no");
  EXPECT_FALSE(c.hint.has_value());
  ASSERT_TRUE(c.details.has_value());
  EXPECT_EQ(c.details->dump(),
            R"({"completed_stage":"content_created","content_id":"42","failed_stage":"metadata_sync","operation":"create_content","partial_success":true})");
  EXPECT_EQ(exit_code_for_kind(c.kind), 3);

  Error plain = partial_success_error(Error("disk full"), "update_content", "1", "content_updated", "metadata_sync");
  EXPECT_EQ(cli_of(plain).kind, CliErrorKind::Unexpected);
  EXPECT_FALSE(cli_of(plain).hint.has_value());
}

TEST(PropertyBody, VersionOnlyWhenGiven) {
  EXPECT_EQ(property_body("k", nlohmann::json::array({1, 2}), std::nullopt).dump(), R"({"key":"k","value":[1,2]})");
  EXPECT_EQ(property_body("k", "v", 4).dump(), R"({"key":"k","value":"v","version":{"number":5}})");
}

TEST(ConcurrentJoin, FirstErrorWinsAndTheOthersAreStopped) {
  std::atomic<bool> saw_stop{false};
  std::atomic<bool> slow_started{false};
  auto slow = [&]() -> Result<int> {
    slow_started = true;
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // Waits until the join asks it to stop; a join that did not would hang here.
    cv.wait(lock, current_stop_token(), [] { return false; });
    saw_stop = current_stop_token().stop_requested();
    return Error("slow read gave up");
  };
  // Fails only once the slow read runs: failing before it starts would skip
  // it, and there would be nothing to stop.
  auto failing = [&]() -> Result<std::string> {
    while (!slow_started) std::this_thread::yield();
    return Error::cli(CliErrorKind::NotFound, "gone");
  };
  auto r = join_reads(slow, failing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "gone");
  EXPECT_TRUE(saw_stop);

  auto ok = join_reads([] { return Result<int>(1); }, [] { return Result<std::string>(std::string("two")); },
                       [] { return Result<double>(3.0); });
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(std::get<1>(*ok), "two");
}

TEST(Construction, EditionAndReadOnlyGuard) {
  ResolvedProfile p = dc_profile("http://127.0.0.1:9");
  EXPECT_EQ(new_provider(p)->provider_kind(), ProviderKind::DataCenter);
  p.provider = ProviderKind::Cloud;
  p.api_path = "/wiki/rest/api";
  auto cloud = new_provider(p);
  EXPECT_EQ(cloud->provider_kind(), ProviderKind::Cloud);
  EXPECT_EQ(cloud->web_path_prefix(), "/wiki");
  // A scoped token goes to the gateway; the site is still the profile's.
  p.base_url = "https://Example.atlassian.net:443/";
  p.token_kind = "scoped";
  p.cloud_id = "cid-1";
  EXPECT_EQ(new_provider(p)->site_url(), "https://example.atlassian.net");
  EXPECT_EQ(guess_media_type("notes"), "application/octet-stream");
  EXPECT_EQ(guess_media_type(".bashrc"), "application/octet-stream");
  EXPECT_EQ(guess_media_type("report.PDF"), "application/pdf");
  EXPECT_EQ(guess_media_type("a.b.png"), "image/png");
}

}  // namespace
}  // namespace velmora::testing

namespace velmora::testing {
namespace {

TEST(RealSleep, AStopCutsTheWaitShort) {
  using namespace std::chrono_literals;
  std::stop_source source;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    source.request_stop();
  });
  // An hour: a wait that ignored the stop would outlast the test's time-out.
  EXPECT_FALSE(http::real_sleep(std::chrono::hours(1), source.get_token()));
  EXPECT_TRUE(http::real_sleep(1ms, std::stop_token{}));
}

}  // namespace
}  // namespace velmora::testing
