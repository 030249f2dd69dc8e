// Resolved profile display, signed-in user and tenant records.
#include "records/profile.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Leaves cloud_id, expires_at and read_only at their defaults, which the display shows as null,
// null and false. Tests that need them set do so on their own copy.
ResolvedProfile sample_profile() {
  ResolvedProfile p;
  p.name = "work";
  p.provider = ProviderKind::Cloud;
  p.base_url = "https://example.atlassian.net";
  p.api_path = "/wiki/rest/api";
  p.auth = AuthConfig::basic("me@example.com", "real-secret");
  p.credential_store = "keyring";
  p.token_kind = "classic";
  return p;
}

// With basic auth the username stays readable and only the token is replaced by the mask. Unset
// optional members are written as null here, not left out.
TEST(RedactedProfileJson, TextFormInDeclarationOrderWithoutTheSecret) {
  RedactedProfile shown(sample_profile());
  auto text = json::to_pretty_json(shown);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            "{\n"
            "  \"name\": \"work\",\n"
            "  \"provider\": \"cloud\",\n"
            "  \"base_url\": \"https://example.atlassian.net\",\n"
            "  \"api_path\": \"/wiki/rest/api\",\n"
            "  \"auth\": {\n"
            "    \"type\": \"basic\",\n"
            "    \"username\": \"me@example.com\",\n"
            "    \"token\": \"***\"\n"
            "  },\n"
            "  \"credential_store\": \"keyring\",\n"
            "  \"cloud_id\": null,\n"
            "  \"token_kind\": \"classic\",\n"
            "  \"expires_at\": null,\n"
            "  \"read_only\": false\n"
            "}");
  EXPECT_EQ(text->find("real-secret"), std::string::npos);
}

// Sorting reaches nested objects as well: in auth, token comes before type, the reverse of the
// text form. The members left unset by sample_profile() are filled in, so their set forms are
// covered.
TEST(RedactedProfileJson, ValueFormOrdersKeysByBytes) {
  ResolvedProfile p = sample_profile();
  p.provider = ProviderKind::DataCenter;
  p.auth = AuthConfig::bearer("");  // an empty token is shown as "***" too
  p.cloud_id = "c1";
  p.expires_at = "2025-01-31";
  p.read_only = true;
  auto v = json::to_json_value(RedactedProfile(p));
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(json::value_to_compact(*v),
            R"({"api_path":"/wiki/rest/api","auth":{"token":"***","type":"bearer"},"base_url":"https://example.atlassian.net",)"
            R"("cloud_id":"c1","credential_store":"keyring","expires_at":"2025-01-31","name":"work","provider":"data_center",)"
            R"("read_only":true,"token_kind":"classic"})");
  // The mask is already in the profile that RedactedProfile holds, not put in only when JSON is
  // written, so code that reads profile() gets the masked token too.
  EXPECT_EQ(RedactedProfile(p).profile().auth.token(), "***");
  EXPECT_EQ(p.auth.token(), "");  // the original is untouched
}

// Turns success and failure into one string, either the record as compact JSON or the error
// message, so a single table can hold both kinds of case. On success the keys are sorted.
std::string user_outcome(std::string_view body) {
  auto r = read_current_user(body);
  if (!r.ok()) return r.error().display();
  return json::value_to_compact(*json::to_json_value(*r));
}

// Each member can be read under a camel-case or a snake-case key, and key case matters: AccountId
// is skipped like an unknown key. Both spellings fill one member, so sending accountId and
// account_id together is a duplicate, reported at column 29, where the second key ends. An array
// fills members by position (account_id, user_key, username, display_name), and missing trailing
// elements become null.
TEST(CurrentUserJson, BothEditionsAndTheirMessages) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"accountId": "a1", "displayName": "Ann", "type": "known", "profilePicture": {"path": "/x"}})",
       R"({"account_id":"a1","display_name":"Ann","user_key":null,"username":null})"},
      {R"({"userKey": "k1", "username": "ann", "displayName": "Ann"})",
       R"({"account_id":null,"display_name":"Ann","user_key":"k1","username":"ann"})"},
      {R"({"account_id": "a1", "display_name": null})",
       R"({"account_id":"a1","display_name":null,"user_key":null,"username":null})"},
      {"{}", R"({"account_id":null,"display_name":null,"user_key":null,"username":null})"},
      {R"({"AccountId": "a1"})", R"({"account_id":null,"display_name":null,"user_key":null,"username":null})"},
      {"[]", R"({"account_id":null,"display_name":null,"user_key":null,"username":null})"},
      {R"(["a1", null, "ann"])", R"({"account_id":"a1","display_name":null,"user_key":null,"username":"ann"})"},
      {R"({"accountId":"a","account_id":"b"})", "duplicate field `account_id` at line 1 column 29"},
      {R"({"displayName":1})", "invalid type: integer `1`, expected a string at line 1 column 16"},
      {"5", "invalid type: integer `5`, expected struct CurrentUser at line 1 column 1"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(user_outcome(input), expected) << input;
}

TEST(CurrentUserJson, RoundTrip) {
  // The initialisers follow the same member order as the array form, so user_key is the unset one.
  // The quotes and the é check that escaping and UTF-8 survive both directions.
  CurrentUser u{"a1", std::nullopt, "ann", "Ann \"A\" é"};
  auto text = json::to_pretty_json(u);
  ASSERT_TRUE(text.ok());
  auto back = read_current_user(*text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, u);
}

TEST(TenantInfoJson, Reading) {
  auto ok = read_tenant_info(R"({"cloudId": "abc-123", "other": [1, 2]})");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->cloud_id, "abc-123");
  // Unlike the user record, this one has a required member, so an empty array fails here. A
  // repeated key is refused even when both values are equal. A missing field is reported at the
  // closing brace (column 12 in the first case), a wrong type at the last character of the value
  // (column 16 for the null).
  const std::pair<const char*, const char*> cases[] = {
      {R"({"other": 1})", "missing field `cloudId` at line 1 column 12"},
      {R"({"cloudId": null})", "invalid type: null, expected a string at line 1 column 16"},
      {R"({"cloudId": "a", "cloudId": "a"})", "duplicate field `cloudId` at line 1 column 26"},
      {"[]", "invalid length 0, expected struct TenantInfo with 1 element at line 1 column 2"},
      {"true", "invalid type: boolean `true`, expected struct TenantInfo at line 1 column 4"},
  };
  for (const auto& [input, expected] : cases) {
    auto r = read_tenant_info(input);
    ASSERT_FALSE(r.ok()) << input;
    EXPECT_EQ(r.error().display(), expected) << input;
  }
  // Writing must use a key that the reader accepts; under another name this would end in the
  // missing field error above.
  auto back = read_tenant_info(*json::to_compact_json(TenantInfo{"xyz"}));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->cloud_id, "xyz");
}

}  // namespace
}  // namespace velmora
