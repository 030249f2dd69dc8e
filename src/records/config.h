// The records of config.json: the root, one stored profile, and a profile's
// authentication.
#pragma once

#include "records/json.h"
#include "records/kinds.h"

#include <map>
#include <optional>
#include <string>
#include <variant>

namespace velmora {

// A profile's authentication, tagged in JSON by "type". The token is left out
// of the file when empty (the secret then lives in the keychain).
struct AuthConfig {
  struct Basic {
    std::string username;
    std::string token;
    bool operator==(const Basic&) const = default;
  };
  struct Bearer {
    std::string token;
    bool operator==(const Bearer&) const = default;
  };
  std::variant<Basic, Bearer> value = Bearer{};

  static AuthConfig basic(std::string username, std::string token) {
    return AuthConfig{Basic{std::move(username), std::move(token)}};
  }
  static AuthConfig bearer(std::string token) { return AuthConfig{Bearer{std::move(token)}}; }

  bool is_basic() const { return std::holds_alternative<Basic>(value); }
  // "basic" or "bearer".
  std::string_view type_name() const { return is_basic() ? "basic" : "bearer"; }
  const std::string& token() const;
  std::string& token();
  // The user name of a Basic auth; nullptr for Bearer.
  const std::string* username() const;

  bool operator==(const AuthConfig&) const = default;
};

struct ProfileConfig {
  ProviderKind provider = ProviderKind::Cloud;
  std::string base_url;
  std::string api_path;
  AuthConfig auth;
  std::optional<std::string> credential_store;  // "keyring" or "file"
  std::optional<std::string> cloud_id;
  std::optional<std::string> token_kind;  // "classic" or "scoped"; absent: classic
  std::optional<std::string> expires_at;  // YYYY-MM-DD, checked on resolution
  bool read_only = false;

  bool operator==(const ProfileConfig&) const = default;
};

struct AppConfig {
  std::optional<std::string> active_profile;
  std::map<std::string, ProfileConfig> profiles;  // ascending byte order of names

  bool operator==(const AppConfig&) const = default;
};

const json::RecordDesc<ProfileConfig>& json_record(const ProfileConfig*);
const json::RecordDesc<AppConfig>& json_record(const AppConfig*);

// Reads config.json's text; errors are the reader's own message.
Result<AppConfig> read_app_config(std::string_view text);
// The exact text config.json holds (pretty, no trailing line break).
Result<std::string> write_app_config(const AppConfig& config);

}  // namespace velmora

namespace velmora::json {

template <>
struct Codec<AuthConfig> {
  static void read(Reader& r, AuthConfig& out);
  static void write(Writer& w, const AuthConfig& v);
  static nlohmann::json to_value(const AuthConfig& v);
};

}  // namespace velmora::json
