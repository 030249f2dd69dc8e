/*
 * Pins down which keys count as secret and how JSON is redacted by them. A key is reduced to
 * lower-case ASCII letters and digits and then searched for secret fragments; the JSON functions
 * apply that test to member names and leave other values alone.
 */
#include "tui/desk/redact.h"

#include <gtest/gtest.h>

namespace velmora::tui {
namespace {

using nlohmann::json;

TEST(SecretKeys, NormalizedFragmentTable) {
  struct Case {
    std::string key, normalized;
    bool secret;
  };
  // Matching is by fragment, so "secretary" is caught because it contains "secret", while a bare
  // "key" or "auth" is not enough. Bytes outside ASCII are dropped and not transliterated: the
  // accented password becomes "pssword" and no longer matches.
  const Case cases[] = {
      {"API_Key", "apikey", true},
      {"x-Auth-Token", "xauthtoken", true},
      {"db_password_hint", "dbpasswordhint", true},
      {"pass word", "password", true},
      {"pass.word", "password", true},
      {"PASS-WORD", "password", true},
      {"refreshTokens", "refreshtokens", true},
      {"secretary", "secretary", true},
      {"Set-Cookie", "setcookie", true},
      {"credentials", "credentials", true},
      {"my_passwd", "mypasswd", true},
      {"PRIVATE_KEY", "privatekey", true},
      {"aws-access-key-id", "awsaccesskeyid", true},
      {"signing key", "signingkey", true},
      {"Authorization", "authorization", true},
      {"bearer", "bearer", true},
      {"auth", "auth", false},
      {"author", "author", false},
      {"pwd", "pwd", false},
      {"key", "key", false},
      {"monkey", "monkey", false},
      {"p\xc3\xa4ssword", "pssword", false},
      {"__ \xc3\xa9--", "", false},
      {"V2 Status!", "v2status", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_key(c.key), c.normalized) << c.key;
    EXPECT_EQ(is_secret_key(c.key), c.secret) << c.key;
  }
}

TEST(RedactJson, ReplacesSecretMembersAtAnyDepthOnly) {
  const json nested = {{"a", {{"token", 1}, {"keep", "x"}}}, {"b", 2}};
  EXPECT_EQ(redact_json_value(nested), (json{{"a", {{"token", "[REDACTED]"}, {"keep", "x"}}}, {"b", 2}}));

  // A secret name hides its whole value, nested members included, without looking inside.
  const json whole = {{"Secret", {{"inner", {1, 2}}}}, {"n", nullptr}};
  EXPECT_EQ(redact_json_value(whole), (json{{"Secret", "[REDACTED]"}, {"n", nullptr}}));

  // The plain string "apiKey" is an array element and not a member name, so it stays.
  const json array = json::array({{{"apiKey", "v"}, {"name", "n"}}, "apiKey", {{"deep", {{"password", nullptr}}}}});
  EXPECT_EQ(redact_json_value(array),
            json::array({{{"apiKey", "[REDACTED]"}, {"name", "n"}}, "apiKey", {{"deep", {{"password", "[REDACTED]"}}}}}));

  // Text is not searched: a string that reads like a password assignment comes back unchanged.
  for (const json& plain : {json("password=hunter2"), json(42), json(nullptr), json(true), json::object(),
                            json::array()}) {
    EXPECT_EQ(redact_json_value(plain), plain);
  }

  // Redaction returns a new value; the caller's JSON must stay as it was.
  const json before = whole;
  (void)redact_json_value(whole);
  EXPECT_EQ(whole, before);
  EXPECT_EQ(redact_json_entry("cookie", json::array({1})), (std::pair<std::string, json>{"cookie", "[REDACTED]"}));
  EXPECT_EQ(redact_json_entry("plain", json{{"secret", 1}}),
            (std::pair<std::string, json>{"plain", json{{"secret", "[REDACTED]"}}}));
}

}  // namespace
}  // namespace velmora::tui
