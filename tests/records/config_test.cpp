// config.json: AppConfig, ProfileConfig and AuthConfig in their exact forms.
#include "records/config.h"
#include "records_golden.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using testing::golden;

std::string outcome(const Result<AppConfig>& r) { return r.ok() ? "<ok>" : r.error().display(); }

AppConfig sample_config() {
  AppConfig c;
  c.active_profile = "work";
  ProfileConfig work;
  work.provider = ProviderKind::Cloud;
  work.base_url = "https://example.atlassian.net";
  work.api_path = "/wiki/rest/api";
  work.auth = AuthConfig::basic("me@example.com", "s3cret");
  work.credential_store = "file";
  work.cloud_id = "abc-123";
  work.token_kind = "scoped";
  ProfileConfig zeta;
  zeta.provider = ProviderKind::DataCenter;
  zeta.base_url = "https://wiki.example.org";
  zeta.api_path = "/rest/api";
  zeta.auth = AuthConfig::bearer("");
  zeta.credential_store = "keyring";
  zeta.expires_at = "2025-01-31";
  zeta.read_only = true;
  // Inserted out of order: the file lists names by bytes ("Zeta" < "work").
  c.profiles.emplace("work", work);
  c.profiles.emplace("Zeta", zeta);
  return c;
}

TEST(AppConfigJson, EmptyConfiguration) {
  auto r = read_app_config("{}");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->active_profile);
  EXPECT_TRUE(r->profiles.empty());
  EXPECT_EQ(*write_app_config(*r), golden("config_empty.json"));
  EXPECT_EQ(*write_app_config(*read_app_config("[null]")), golden("config_empty.json"));
}

TEST(AppConfigJson, WritesExactTextAndRoundTrips) {
  AppConfig c = sample_config();
  auto text = write_app_config(c);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, golden("config_full.json"));
  auto back = read_app_config(*text);
  ASSERT_TRUE(back.ok()) << back.error().display();
  EXPECT_EQ(*back, c);
}

TEST(AppConfigJson, UnknownKeysAreSkippedAndNotWrittenBack) {
  auto r = read_app_config(R"({"x": [1, {"y": null}], "profiles": {"p": {"provider": "cloud",
      "base_url": "u", "api_path": "/a", "extra": {}, "auth": {"type": "bearer", "token": "t", "z": [1]}}}})");
  ASSERT_TRUE(r.ok()) << r.error().display();
  const ProfileConfig& p = r->profiles.at("p");
  EXPECT_FALSE(p.read_only);
  EXPECT_EQ(p.auth, AuthConfig::bearer("t"));
  auto text = *write_app_config(*r);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_EQ(text.find("\"z\""), std::string::npos);
  EXPECT_NE(text.find("\"read_only\": false"), std::string::npos);
}

TEST(AppConfigJson, ReaderMessages) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"profiles": null})", "invalid type: null, expected a map at line 1 column 17"},
      {R"({"active_profile": 1})", "invalid type: integer `1`, expected a string at line 1 column 20"},
      {"[]", "invalid length 0, expected struct AppConfig with 2 elements at line 1 column 2"},
      {"\"x\"", "invalid type: string \"x\", expected struct AppConfig at line 1 column 3"},
      {R"({"active_profile": null, "active_profile": null})", "duplicate field `active_profile` at line 1 column 41"},
      // A profile named twice keeps the later one, which is read as strictly.
      {R"({"profiles": {"p": {"provider": "cloud", "base_url": "u", "api_path": "/a", "auth": {"type": "bearer"}},
"p": {}}})",
       "missing field `provider` at line 2 column 7"},
      {R"({"profiles": {"p": {"provider": "cloud", "base_url": "u", "api_path": "/a"}}})",
       "missing field `auth` at line 1 column 75"},
      {R"({"profiles": {"p": {"base_url": "u", "api_path": "/a"}}})", "missing field `provider` at line 1 column 54"},
      {R"({"profiles": {"p": {"provider": "data-center"}}})",
       "unknown variant `data-center`, expected `cloud` or `data_center` at line 1 column 45"},
      {R"({"profiles": {"p": {"provider": {"cloud": null}, "base_url": "u", "api_path": "/a", "auth": ["bearer"]}}})",
       "<ok>"},
      {R"({"profiles": {"p": {"provider": "cloud", "base_url": "u", "api_path": "/a", "auth": {"type": "bearer"}, "read_only": null}}})",
       "invalid type: null, expected a boolean at line 1 column 121"},
      {R"({"profiles": {"p": ["cloud", "u", "/a"]}})",
       "invalid length 3, expected struct ProfileConfig with 9 elements at line 1 column 39"},
      {R"({"profiles": {"p": ["cloud", "u", "/a", {"type": "bearer"}]}})", "<ok>"},
  };
  for (const auto& [input, message] : cases) EXPECT_EQ(outcome(read_app_config(input)), message) << input;
}

TEST(AppConfigJson, AProfileNamedTwiceKeepsTheLaterOne) {
  auto r = read_app_config(R"({"profiles": {
    "p": {"provider": "cloud", "base_url": "https://a.example", "api_path": "/wiki/rest/api",
          "auth": {"type": "bearer"}, "read_only": true},
    "q": {"provider": "cloud", "base_url": "https://q.example", "api_path": "/wiki/rest/api", "auth": {"type": "bearer"}},
    "p": {"provider": "data_center", "base_url": "https://b.example", "api_path": "/rest/api",
          "auth": {"type": "basic", "username": "me"}}}})");
  ASSERT_TRUE(r.ok()) << r.error().display();
  ASSERT_EQ(r->profiles.size(), 2u);
  const ProfileConfig& p = r->profiles.at("p");
  EXPECT_EQ(p.provider, ProviderKind::DataCenter);
  EXPECT_EQ(p.base_url, "https://b.example");
  EXPECT_EQ(p.auth, AuthConfig::basic("me", ""));
  EXPECT_FALSE(p.read_only);  // nothing of the earlier profile is kept
  EXPECT_EQ(r->profiles.at("q").base_url, "https://q.example");
}

std::string auth_outcome(std::string_view text) {
  auto r = json::from_json<AuthConfig>(text);
  if (!r.ok()) return r.error().display();
  return *json::to_compact_json(*r);
}

// The auth member inside a profile: failures of the variant's own members are
// placed after the enclosing profile object.
std::string auth_in_profile(const std::string& auth) {
  auto r = json::from_json<ProfileConfig>(R"({"provider":"cloud","base_url":"u","api_path":"/a","auth":)" + auth + "}");
  if (!r.ok()) return r.error().display();
  return *json::to_compact_json(r->auth);
}

TEST(AuthConfigJson, ObjectsAndArrays) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type": "basic", "username": "u", "token": "t"})", R"({"type":"basic","username":"u","token":"t"})"},
      {R"({"token": "t", "username": "u", "type": "basic"})", R"({"type":"basic","username":"u","token":"t"})"},
      {R"({"type": "basic", "username": "u"})", R"({"type":"basic","username":"u"})"},
      {R"({"type": "basic", "username": ""})", R"({"type":"basic","username":""})"},
      {R"({"type": "bearer"})", R"({"type":"bearer"})"},
      {R"({"type": "bearer", "username": "ignored", "token": "t"})", R"({"type":"bearer","token":"t"})"},
      {R"(["basic", "u", "t"])", R"({"type":"basic","username":"u","token":"t"})"},
      {R"(["basic", "u"])", R"({"type":"basic","username":"u"})"},
      {R"(["bearer"])", R"({"type":"bearer"})"},
      {R"({"type": "Basic"})", "unknown variant `Basic`, expected `basic` or `bearer` at line 1 column 16"},
      {R"({"type": 5})", "invalid type: integer `5`, expected variant identifier at line 1 column 10"},
      {R"({"type": "bearer", "type": "bearer"})", "duplicate field `type` at line 1 column 25"},
      {R"({"token": "t"})", "missing field `type` at line 1 column 14"},
      {"[]", "missing field `type` at line 1 column 2"},
      {"null", "invalid type: null, expected internally tagged enum AuthConfig at line 1 column 4"},
      {"\"basic\"", "invalid type: string \"basic\", expected internally tagged enum AuthConfig at line 1 column 7"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(auth_outcome(input), expected) << input;

  const std::pair<const char*, const char*> nested[] = {
      {R"({"type":"basic"})", "missing field `username` at line 1 column 75"},
      {R"({"type":"basic","username":null})", "invalid type: null, expected a string at line 1 column 91"},
      {R"({"type":"bearer","token":5})", "invalid type: integer `5`, expected a string at line 1 column 86"},
      {R"({"type":"bearer","token":"a","token":"b"})", "duplicate field `token` at line 1 column 100"},
      {R"(["basic"])", "invalid length 0, expected struct variant AuthConfig::Basic with 2 elements at line 1 column 68"},
      {R"(["bearer","t","x"])", "invalid length 2, expected 1 element in sequence at line 1 column 77"},
      {R"(["basic","u","t","x"])", "invalid length 3, expected 2 elements in sequence at line 1 column 80"},
  };
  for (const auto& [input, expected] : nested) EXPECT_EQ(auth_in_profile(input), expected) << input;
}

TEST(AuthConfigJson, ValueFormOrdersKeys) {
  auto v = json::to_json_value(AuthConfig::basic("u", "t"));
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(json::value_to_compact(*v), R"({"token":"t","type":"basic","username":"u"})");
  EXPECT_EQ(json::value_to_compact(*json::to_json_value(AuthConfig::bearer(""))), R"({"type":"bearer"})");
}

}  // namespace
}  // namespace velmora
