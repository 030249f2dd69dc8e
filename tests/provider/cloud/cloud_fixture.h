// A Cloud provider wired to a fresh fake site, for two profiles: a site
// profile with basic authentication, and a scoped token whose requests go
// to the API gateway root with the Cloud ID (the fake server standing in
// for the gateway, the site URL then used only for web links).
#pragma once

#include "test_support.h"

#include "fake_cloud.h"
#include "provider/cloud/cloud_provider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velmora::testing {

struct CloudCase {
  const char* name;
  bool scoped;
};

inline const CloudCase kCloudCases[] = {{"Basic", false}, {"Scoped", true}};

inline std::string cloud_case_name(const ::testing::TestParamInfo<CloudCase>& info) { return info.param.name; }

class CloudTest : public ::testing::TestWithParam<CloudCase> {
 protected:
  static constexpr const char* kSite = "https://example.atlassian.net";
  bool scoped = GetParam().scoped;
  std::string root = scoped ? gateway_root("cid-1") : "";
  FakeConfluence server{cloud_options(root, scoped ? "Bearer scoped-token"
                                                   : "Basic bWVAZXhhbXBsZS5jb206Y2xvdWQtdG9rZW4=")};
  RecordingSleeper sleeper;
  std::unique_ptr<CloudProvider> cloud = make(false);

  CloudTest() {
    add_cloud_routes(server, root);
    if (scoped) {
      FakeOptions o = server.options();
      o.site_url = kSite;
      server.set_options(o);
    }
  }

  ResolvedProfile profile(bool read_only) const {
    ResolvedProfile p;
    p.name = "cloud";
    p.provider = ProviderKind::Cloud;
    p.api_path = "/wiki/rest/api";
    p.credential_store = "file";
    p.read_only = read_only;
    if (scoped) {
      p.base_url = kSite;
      p.auth = AuthConfig::bearer("scoped-token");
      p.token_kind = "scoped";
      p.cloud_id = "cid-1";
    } else {
      p.base_url = server.url() + "/";
      p.auth = AuthConfig::basic("me@example.com", "cloud-token");
      p.token_kind = "classic";
    }
    return p;
  }
  std::unique_ptr<CloudProvider> make(bool read_only) {
    auto core = build_http_client(profile(read_only), fast_options(sleeper));
    EXPECT_TRUE(core.ok());
    return std::make_unique<CloudProvider>(std::move(core).value(),
                                           scoped ? std::optional<std::string>(server.url()) : std::nullopt);
  }
  // The site that web links are resolved against.
  std::string site() const { return scoped ? std::string(kSite) : server.url(); }
  // Paths from the root, as the fake records them.
  std::string v1(const std::string& path) const { return root + "/wiki/rest/api" + path; }
  std::string v2(const std::string& path) const { return root + "/wiki/api/v2" + path; }
  std::string url(const std::string& path) const { return server.url() + path; }
  // "METHOD target" of every request, the root cut off so both profiles
  // share their expectations; a request outside the root is kept whole.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      std::string t = r.target;
      if (!root.empty() && t.starts_with(root)) t = t.substr(root.size());
      else if (!root.empty()) t = "OUTSIDE ROOT " + t;
      out.push_back(r.method + " " + t);
    }
    return out;
  }
  std::vector<std::string> sorted_targets() const {
    auto t = targets();
    std::sort(t.begin(), t.end());
    return t;
  }
};

#define VELMORA_CLOUD_SUITE(Suite) \
  INSTANTIATE_TEST_SUITE_P(Profiles, Suite, ::testing::ValuesIn(kCloudCases), cloud_case_name)

}  // namespace velmora::testing
