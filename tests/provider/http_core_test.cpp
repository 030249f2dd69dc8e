// The HTTP core against the fake server: headers, retries and waits, status
// classification, redirects and the Authorization header, time-outs.
#include "test_support.h"

#include "provider/cancellation.h"
#include "provider/concurrent.h"
#include "provider/core.h"
#include "provider/retry.h"
#include "records/error_kinds.h"
#include "records/rest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

class HttpCoreTest : public ::testing::Test {
 protected:
  FakeConfluence server;
  RecordingSleeper sleeper;
  ProviderCore core = make_core(server.url());

  ProviderCore make_core(const std::string& base, http::ClientOptions options) {
    auto built = build_http_client(dc_profile(base), std::move(options));
    EXPECT_TRUE(built.ok());
    return std::move(built).value();
  }
  ProviderCore make_core(const std::string& base) { return make_core(base, fast_options(sleeper)); }
  std::string url(const std::string& path) { return server.url() + "/rest/api" + path; }
};

TEST_F(HttpCoreTest, SendsFixedHeadersAndBearerAuthorization) {
  server.add_space("DEV", "Development");
  auto r = send_json<Results<V1SpaceRef>>(core, "GET", url("/space?limit=1"));
  ASSERT_TRUE(r.ok()) << r.error().display();
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/rest/api/space?limit=1");
  EXPECT_EQ(reqs[0].header("Accept"), "application/json");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].header("User-Agent"), "velmora-cli/0.1.32");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer test-token");
}

TEST_F(HttpCoreTest, BasicAuthorizationIsBase64OfUserColonToken) {
  EXPECT_EQ(authorization_value(AuthConfig::basic("user@example.com", "s3cr3t")),
            "Basic dXNlckBleGFtcGxlLmNvbTpzM2NyM3Q=");
  EXPECT_EQ(authorization_value(AuthConfig::basic("u", "")), "Basic dTo=");
  EXPECT_EQ(authorization_value(AuthConfig::bearer("abc")), "Bearer abc");
}

TEST_F(HttpCoreTest, GetIsSentFourTimesOnServiceUnavailableWithDoublingWaits) {
  server.add_fault("GET", "/rest/api/space",
                   std::vector<FaultStep>(4, FaultStep::status_only(503, R"({"message":"down for upgrade"})")));
  auto r = send_json<Results<V1SpaceRef>>(core, "GET", url("/space?limit=1"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(server.requests().size(), 4u);
  EXPECT_EQ(sleeper.recorded(), (std::vector<long>{250, 500, 1000}));
  const CliError& e = cli_of(r.error());
  EXPECT_EQ(e.kind, CliErrorKind::Api);
  EXPECT_EQ(e.message, "request to " + url("/space?limit=1") +
                           " failed with 503 Service Unavailable: down for upgrade");
  EXPECT_FALSE(e.hint.has_value());
}

TEST_F(HttpCoreTest, RetryAfterSecondsAreHonouredAndCapped) {
  server.add_space("DEV", "Development");
  auto step = [](std::string value) {
    FaultStep s = FaultStep::status_only(429, "{}");
    s.headers = {{"Retry-After", std::move(value)}};
    return s;
  };
  server.add_fault("GET", "/rest/api/space",
                   {step("120"), step("2"), step("Wed, 21 Oct 2015 07:28:00 GMT"), FaultStep::pass()});
  auto r = send_json<Results<V1SpaceRef>>(core, "GET", url("/space"));
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(sleeper.recorded(), (std::vector<long>{30000, 2000, 1000}));
}

TEST(RetryDelay, HeaderForms) {
  struct Case {
    unsigned attempt;
    std::optional<std::string> header;
    long ms;
  } cases[] = {
      {0, std::nullopt, 250}, {1, std::nullopt, 500},   {2, std::nullopt, 1000}, {3, std::nullopt, 2000},
      {4, std::nullopt, 4000}, {5, std::nullopt, 5000}, {40, std::nullopt, 5000}, {0, "120", 30000},
      {0, " 2\t", 2000},       {0, "+3", 3000},          {0, "+", 250},           {0, "-1", 250},
      {1, "1.5", 500},         {0, "", 250},             {0, "99999999999999999999999", 250},
      {0, "0", 0},             {2, "Wed, 21 Oct 2015 07:28:00 GMT", 1000},      {0, "4\x80", 250},
  };
  for (const auto& c : cases)
    EXPECT_EQ(retry_delay(c.attempt, c.header).count(), c.ms) << c.attempt << " " << c.header.value_or("<none>");
}

TEST_F(HttpCoreTest, WritesAreSentOnceWhateverTheStatus) {
  server.add_fault("POST", "/rest/api/content", {FaultStep::status_only(503)});
  auto r = send_json<V1Content>(core, "POST", url("/content"), nlohmann::json{{"type", "page"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(sleeper.recorded().empty());
}

// A connection that dies under a write, after a read kept it open: every
// write method reaches the server once, and the failure says the change may
// or may not have been made.
TEST_F(HttpCoreTest, WriteOnADroppedReusedConnectionReachesTheServerOnce) {
  server.add_space("DEV", "Development");
  for (const char* method : {"PUT", "POST", "DELETE"}) {
    SCOPED_TRACE(method);
    server.clear_requests();
    ASSERT_TRUE(send_json<Results<V1SpaceRef>>(core, "GET", url("/space")).ok());
    server.add_fault(method, "/rest/api/content/1", {FaultStep::closed()});
    const std::string target = url("/content/1");
    auto r = send_no_content(core, method, target,
                             std::string(method) == "DELETE" ? std::nullopt
                                                             : std::optional(nlohmann::json{{"title", "T"}}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(server.requests_to("/rest/api/content/1").size(), 1u);
    EXPECT_EQ(r.error().outer_message(), "request failed for " + target);
    const CliError& e = cli_of(r.error());
    EXPECT_EQ(e.kind, CliErrorKind::Network);
    EXPECT_NE(e.hint.value_or("").find("may or may not have been made"), std::string::npos) << e.hint.value_or("");
    server.clear_faults();
  }
  EXPECT_TRUE(sleeper.recorded().empty());
}

TEST_F(HttpCoreTest, RefusedConnectionOnPutIsSentOnceAndNamesTheUrl) {
  // A port nobody listens on: bind a server, note its port, let it go.
  std::string dead;
  {
    FakeConfluence gone;
    dead = gone.url();
  }
  ProviderCore c = make_core(dead);
  std::string target = dead + "/rest/api/content/1";
  auto r = send_no_content(c, "PUT", target, nlohmann::json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(sleeper.recorded().empty());
  EXPECT_EQ(r.error().outer_message(), "request failed for " + target);
  const HttpFailure* f = http_failure_of(r.error());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->kind, HttpFailure::Kind::Connect);
  EXPECT_EQ(r.error().find_cli_error(), nullptr);
}

TEST_F(HttpCoreTest, GetSurvivesDroppedConnectionsWithTransportWaits) {
  server.add_space("DEV", "Development");
  server.add_fault("GET", "/rest/api/space", {FaultStep::dropped(), FaultStep::dropped(), FaultStep::pass()});
  auto r = send_json<Results<V1SpaceRef>>(core, "GET", url("/space"));
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(sleeper.recorded(), (std::vector<long>{250, 500}));
}

TEST_F(HttpCoreTest, StatusKindsAndServerMessages) {
  struct Case {
    int status;
    std::string body;
    CliErrorKind kind;
    std::string tail;
  } cases[] = {
      {401, R"({"message":"bad token"})", CliErrorKind::Auth, "401 Unauthorized: bad token"},
      {403, R"({"message":""})", CliErrorKind::Auth, "403 Forbidden: "},
      {404, R"({"message":"No content"})", CliErrorKind::NotFound, "404 Not Found: No content"},
      {409, R"({"message":7})", CliErrorKind::Conflict, R"(409 Conflict: {"message":7})"},
      {418, "<html>teapot</html>", CliErrorKind::Api, "418 I'm a teapot: <html>teapot</html>"},
      {500, "", CliErrorKind::Api, "500 Internal Server Error: "},
      {499, "x", CliErrorKind::Api, "499 <unknown status code>: x"},
      // Version 2 error lists and validation results show the server's text, not raw JSON.
      {400,
       R"({"errors":[{"status":400,"code":"INVALID_REQUEST_PARAMETER","title":"Provided value {abc} for 'id' is not the correct type.","detail":null}]})",
       CliErrorKind::Api, "400 Bad Request: Provided value {abc} for 'id' is not the correct type."},
      {400,
       R"({"statusCode":400,"message":"","data":{"valid":false,"errors":[{"message":{"key":"k","translation":"A title is required"}}]}})",
       CliErrorKind::Api, "400 Bad Request: A title is required"},
  };
  for (const auto& c : cases) {
    server.clear_faults();
    server.add_fault("DELETE", "/rest/api/content/5", {FaultStep::status_only(c.status, c.body)});
    auto r = send_no_content(core, "DELETE", url("/content/5"));
    ASSERT_FALSE(r.ok());
    const CliError& e = cli_of(r.error());
    EXPECT_EQ(e.kind, c.kind) << c.status;
    EXPECT_EQ(e.message, "request to " + url("/content/5") + " failed with " + c.tail);
  }
}

TEST_F(HttpCoreTest, EmptySuccessBodyFailsDecodingButNotNoContent) {
  server.add_fault("GET", "/rest/api/user/current", {FaultStep::status_only(200, ""), FaultStep::status_only(200, "")});
  auto decoded = send_json<V1Content>(core, "GET", url("/user/current"));
  ASSERT_FALSE(decoded.ok());
  const HttpFailure* f = http_failure_of(decoded.error());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->kind, HttpFailure::Kind::Other);
  EXPECT_TRUE(f->text.starts_with("error decoding response body: ")) << f->text;
  EXPECT_EQ(decoded.error().outer_message(), "invalid JSON answer from " + url("/user/current"));
  EXPECT_EQ(classify_error_chain(decoded.error()).kind, CliErrorKind::Api);
  EXPECT_TRUE(send_no_content(core, "GET", url("/user/current")).ok());
}

TEST_F(HttpCoreTest, AuthorizationIsNotForwardedToAnotherOrigin) {
  FakeOptions open;
  open.expected_authorization.clear();
  FakeConfluence other(open);
  other.add_space("X", "Other");
  FaultStep away = FaultStep::status_only(302, "");
  away.headers = {{"Location", other.url() + "/rest/api/space"}};
  FaultStep here = FaultStep::status_only(302, "");
  here.headers = {{"Location", "/rest/api/space?moved=1"}};
  server.add_space("DEV", "Development");
  server.add_fault("GET", "/rest/api/space", {away, here});

  auto r1 = send_json<Results<V1SpaceRef>>(core, "GET", url("/space"));
  ASSERT_TRUE(r1.ok()) << r1.error().display();
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.requests()[0].header("Authorization").has_value());

  auto r2 = send_json<Results<V1SpaceRef>>(core, "GET", url("/space"));
  ASSERT_TRUE(r2.ok()) << r2.error().display();
  auto mine = server.requests();
  ASSERT_EQ(mine.size(), 3u);
  EXPECT_EQ(mine[2].target, "/rest/api/space?moved=1");
  EXPECT_EQ(mine[2].header("Authorization"), "Bearer test-token");
}

TEST_F(HttpCoreTest, RedirectToAnotherProtocolIsRefusedAndNotRetried) {
  FaultStep ftp = FaultStep::status_only(302, "");
  ftp.headers = {{"Location", "ftp://127.0.0.1/file"}};
  server.add_fault("GET", "/rest/api/space", {ftp, ftp, ftp, ftp});
  auto r = send_json<Results<V1SpaceRef>>(core, "GET", url("/space"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_NE(http_failure_of(r.error()), nullptr);
}

TEST_F(HttpCoreTest, IdleReadTimesOutAsTimeoutAfterFourAttempts) {
  http::ClientOptions o = fast_options(sleeper);
  o.read_timeout = 150ms;
  ProviderCore c = make_core(server.url(), o);
  server.add_fault("GET", "/rest/api/user/current", std::vector<FaultStep>(4, FaultStep::delayed(2s)));
  auto r = send_json<CurrentUser>(c, "GET", url("/user/current"));
  ASSERT_FALSE(r.ok());
  const HttpFailure* f = http_failure_of(r.error());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->kind, HttpFailure::Kind::Timeout);
  EXPECT_EQ(server.requests().size(), 4u);
}

TEST_F(HttpCoreTest, SendPreparedReturnsErrorStatusesToTheCaller) {
  server.add_fault("GET", "/rest/api/content/1/property/k", {FaultStep::status_only(404, "gone")});
  http::Request req;
  req.url = url("/content/1/property/k");
  auto r = send_prepared(core, apply_auth(req, core.profile), req.url);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "gone");
}

TEST_F(HttpCoreTest, MultipartIsNeverRepeated) {
  server.add_fault("POST", "/rest/api/content/1/child/attachment", {FaultStep::status_only(503)});
  http::Request req;
  req.method = "POST";
  req.url = url("/content/1/child/attachment");
  req.multipart = std::vector<http::MultipartPart>{{"file", "abc", "a.txt", "text/plain"}};
  auto r = send_with_retry(core.client, apply_auth(req, core.profile), req.url);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 503);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  ASSERT_EQ(reqs[0].parts.size(), 1u);
  EXPECT_EQ(reqs[0].parts[0].content, "abc");
  EXPECT_EQ(reqs[0].parts[0].file_name, "a.txt");
  EXPECT_TRUE(reqs[0].header("Content-Type").value_or("").starts_with("multipart/form-data; boundary="));
}

TEST_F(HttpCoreTest, JoinStopsARetryWaitOfTheOtherRead) {
  // Real waits: the first read sleeps 30 s before its second attempt unless
  // the failing second read stops it.
  ProviderCore real = make_core(server.url(), http::ClientOptions{});
  FaultStep busy = FaultStep::status_only(429, "{}");
  busy.headers = {{"Retry-After", "30"}};
  server.add_fault("GET", "/rest/api/space", {busy, FaultStep::pass()});
  auto waiting = [&] { return send_json<Results<V1SpaceRef>>(real, "GET", url("/space")); };
  auto failing = [&]() -> Result<int> {
    while (server.requests_to("/rest/api/space").empty()) std::this_thread::sleep_for(5ms);
    return Error::cli(CliErrorKind::Auth, "denied");
  };
  auto r = join_reads(waiting, failing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "denied");
  EXPECT_EQ(server.requests_to("/rest/api/space").size(), 1u);
}

// More senders at once than the client keeps connections: every request is
// answered, over no more connections than the client's limit, each one
// carrying many requests one after the other.
TEST_F(HttpCoreTest, ConcurrentSendersShareTheClientsFewConnections) {
  server.add_space("DEV", "Development");
  FakeOptions slow = server.options();
  slow.latency = 5ms;  // keeps the senders overlapping
  server.set_options(slow);
  const std::size_t before = server.connections();
  std::atomic<int> failed{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 12; ++t)
    senders.emplace_back([&] {
      for (int i = 0; i < 15; ++i)
        if (!send_json<Results<V1SpaceRef>>(core, "GET", url("/space?limit=1")).ok()) ++failed;
    });
  for (auto& s : senders) s.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(server.requests().size(), 180u);
  EXPECT_LE(server.connections() - before, http::kMaxConnections);
}

// A request waiting for a connection while every one is busy gives up on a
// stop, without reaching the server.
TEST_F(HttpCoreTest, AStopEndsTheWaitForAFreeConnection) {
  server.add_space("DEV", "Development");
  server.add_fault("GET", "/rest/api/space", std::vector<FaultStep>(http::kMaxConnections, FaultStep::delayed(2s)));
  std::vector<std::thread> busy;
  for (std::size_t t = 0; t < http::kMaxConnections; ++t)
    busy.emplace_back([&] { EXPECT_TRUE(send_json<Results<V1SpaceRef>>(core, "GET", url("/space")).ok()); });
  while (server.requests().size() < http::kMaxConnections) std::this_thread::sleep_for(2ms);

  std::stop_source stop;
  const auto start = std::chrono::steady_clock::now();
  std::thread waiting([&] {
    StopTokenScope scope(stop.get_token());
    auto r = send_json<Results<V1SpaceRef>>(core, "GET", url("/space?limit=1"));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().display().find("request cancelled"), std::string::npos) << r.error().display();
  });
  std::this_thread::sleep_for(50ms);
  stop.request_stop();
  waiting.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(server.requests_to("/rest/api/space").size(), http::kMaxConnections);
  for (auto& t : busy) t.join();
}

}  // namespace
}  // namespace velmora::testing
