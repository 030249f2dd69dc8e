// Prints two figures of the HTTP core against the fake server on 127.0.0.1:
//  - 1,000 sequential GETs and the TCP connections they opened (at most 2
//    expected: the connection is reused);
//  - `get_content` with 50 ms of server latency per request against one
//    request alone (its three reads run at once: under 1.5 times expected).
// Exits non-zero when a figure misses its bound.
#include "bound.h"
#include "fake_confluence.h"
#include "provider/core.h"
#include "provider/datacenter/datacenter_provider.h"
#include "records/rest.h"

#include <chrono>
#include <cstdio>

using namespace velmora;
using Clock = std::chrono::steady_clock;

namespace {

ResolvedProfile profile_for(const std::string& url) {
  ResolvedProfile p;
  p.name = "bench";
  p.provider = ProviderKind::DataCenter;
  p.base_url = url;
  p.api_path = "/rest/api";
  p.auth = AuthConfig::bearer("test-token");
  p.token_kind = "classic";
  return p;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
  velmora::bench::Bounds bounds;
  {
    testing::FakeConfluence server;
    server.add_space("DEV", "Development");
    auto core = build_http_client(profile_for(server.url()));
    if (!core.ok()) return 2;
    const std::string url = server.url() + "/rest/api/space?limit=1";
    auto start = Clock::now();
    for (int i = 0; i < 1000; ++i) {
      auto r = send_json<Results<V1SpaceRef>>(*core, "GET", url);
      if (!r.ok()) {
        std::fprintf(stderr, "request failed: %s\n", r.error().display().c_str());
        return 2;
      }
    }
    const double total = ms_since(start);
    const std::size_t connections = server.connections();
    std::printf("sequential GETs: 1000 in %.1f ms (%.3f ms each)\n", total, total / 1000);
    bounds.at_most("sequential GETs, TCP connections opened", static_cast<double>(connections), 2, "", 0);
  }
  {
    testing::FakeOptions options;
    options.latency = std::chrono::milliseconds(50);
    testing::FakeConfluence server(options);
    server.add_space("DEV", "Development");
    std::string id = server.add_page("DEV", "Guide", "<p>x</p>");
    server.add_label(id, "a");
    server.set_property(id, "k", 1);
    auto core = build_http_client(profile_for(server.url()));
    if (!core.ok()) return 2;
    DataCenterProvider dc(std::move(core).value());
    // Warm the connections so both figures exclude the handshakes.
    (void)dc.get_content(ContentKind::Page, id, true);

    const int rounds = 10;
    double single = 0, joined = 0;
    for (int i = 0; i < rounds; ++i) {
      auto s = Clock::now();
      (void)dc.dc_get_content(id, "current", true);
      single += ms_since(s);
      auto j = Clock::now();
      auto r = dc.get_content(ContentKind::Page, id, true);
      joined += ms_since(j);
      if (!r.ok()) {
        std::fprintf(stderr, "get_content failed: %s\n", r.error().display().c_str());
        return 2;
      }
    }
    single /= rounds;
    joined /= rounds;
    std::printf("get_content with 50 ms latency: %.1f ms; one request: %.1f ms\n", joined, single);
    bounds.at_most("get_content over one request", joined / single, 1.5);
  }
  return bounds.status();
}
