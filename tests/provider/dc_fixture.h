// A Data Center provider wired to a fresh fake site.
#pragma once

#include "test_support.h"

#include "provider/datacenter/datacenter_provider.h"

#include <gtest/gtest.h>

namespace velmora::testing {

// Gives each test its own fake server and a writable Data Center provider pointed at it, with
// helpers that list the requests received as "METHOD target".
class DataCenterTest : public ::testing::Test {
 protected:
  FakeConfluence server;
  RecordingSleeper sleeper;
  // Must stay declared after server and sleeper: its initialiser calls make, which uses both.
  std::unique_ptr<DataCenterProvider> dc = make(false);

  std::unique_ptr<DataCenterProvider> make(bool read_only) {
    auto core = build_http_client(dc_profile(server.url(), read_only), fast_options(sleeper));
    EXPECT_TRUE(core.ok());
    return std::make_unique<DataCenterProvider>(std::move(core).value());
  }
  std::string api(const std::string& path) const { return "/rest/api" + path; }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
};

}  // namespace velmora::testing
