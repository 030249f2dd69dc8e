// Where a scoped Cloud token may be sent: the API gateway origin taken from
// VELMORA_API_GATEWAY must be https or loopback, or the command refuses
// before any request.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <cstdlib>

#include "fake_cloud.h"
#include "provider/cloud/cloud_provider.h"
#include "fake_confluence.h"
#include "run_binary.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::FakeConfluence;
using testing::RunResult;

class GatewayE2E : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::fresh_test_dir("velmora-gateway-e2e"); }
  void TearDown() override { fs::remove_all(dir_); }

  RunResult space_list(const std::string& gateway) {
    testing::RunOptions options;
    options.env = testing::base_env(dir_, dir_ / "config");
    options.env["VELMORA_PROVIDER"] = "cloud";
    options.env["VELMORA_DOMAIN"] = "https://example.atlassian.net";
    options.env["VELMORA_AUTH_TYPE"] = "bearer";
    options.env["VELMORA_TOKEN"] = "scoped-token";
    options.env["VELMORA_TOKEN_KIND"] = "scoped";
    options.env["VELMORA_CLOUD_ID"] = "cid-1";
    options.env["VELMORA_API_GATEWAY"] = gateway;
    options.scratch = dir_;
    return testing::run_binary(VELMORA_BINARY, {"space", "list", "-o", "json"}, options);
  }

  fs::path dir_;
};

TEST_F(GatewayE2E, ScopedTokensGoOnlyToHttpsOrLoopbackOrigins) {
  FakeConfluence fake(testing::cloud_options(testing::gateway_root("cid-1"), "Bearer scoped-token"));
  fake.add_space("ENG", "Engineering");
  RunResult loopback = space_list(fake.url());
  EXPECT_EQ(loopback.code, 0) << loopback.err;
  EXPECT_NE(loopback.out.find("\"ENG\""), std::string::npos) << loopback.out;

  fake.clear_requests();
  for (const std::string& refused : std::vector<std::string>{"http://example.com", "http://127.0.0.1.example.com", "ftp://127.0.0.1",
                                    "https://user@example.com", "https://example.com/steal?x=",
                                    fake.url() + "/../elsewhere"}) {
    SCOPED_TRACE(refused);
    RunResult r = space_list(refused);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.error()["kind"], "invalid_input") << r.err;
    EXPECT_EQ(r.error()["message"], "VELMORA_API_GATEWAY must be an https origin or a loopback http origin, not `" +
                                        refused + "`");
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST(GatewayOrigin, HttpsAndLoopbackOriginsAreAccepted) {
  for (const char* accepted : {"https://gateway.example.com", "https://gateway.example.com:8443/",
                               "http://127.0.0.1:8080", "http://localhost", "http://[::1]:9"}) {
    ::setenv(kApiGatewayVariable, accepted, 1);
    auto origin = api_gateway_override();
    ASSERT_TRUE(origin.ok()) << accepted << ": " << origin.error().display();
    EXPECT_EQ(origin->value_or(""), accepted);
  }
  ::setenv(kApiGatewayVariable, "", 1);
  EXPECT_FALSE(api_gateway_override()->has_value());
  ::unsetenv(kApiGatewayVariable);
}

}  // namespace
}  // namespace velmora
