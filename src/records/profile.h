// The profile in effect for one command, its display copy, the signed-in
// user and the Cloud tenant record.
#pragma once

#include "records/config.h"
#include "records/json.h"
#include "records/kinds.h"

#include <optional>
#include <string>

namespace velmora {

// The profile in effect after merging config.json with the VELMORA_*
// variables; its auth holds the secret. It has no JSON form of its own: to
// show it, make a `RedactedProfile`.
struct ResolvedProfile {
  std::string name;
  ProviderKind provider = ProviderKind::Cloud;
  std::string base_url;
  std::string api_path;
  AuthConfig auth;
  std::string credential_store;
  std::optional<std::string> cloud_id;
  std::string token_kind;
  std::optional<std::string> expires_at;
  bool read_only = false;

  bool operator==(const ResolvedProfile&) const = default;
};

// The display copy of a profile: every field as it was except the token,
// which is "***" whatever it was (also when empty). It is the only profile
// type the writers accept, so a secret cannot reach output by mistake.
class RedactedProfile {
 public:
  explicit RedactedProfile(const ResolvedProfile& profile);

  // The copy's fields; `profile().auth.token()` is "***".
  const ResolvedProfile& profile() const { return profile_; }

 private:
  ResolvedProfile profile_;
};

// The signed-in user (Cloud "accountId"/"displayName", Data Center
// "userKey"/"username"/"displayName").
struct CurrentUser {
  std::optional<std::string> account_id;
  std::optional<std::string> user_key;
  std::optional<std::string> username;
  std::optional<std::string> display_name;

  bool operator==(const CurrentUser&) const = default;
};

// The Cloud site's tenant record ("/_edge/tenant_info").
struct TenantInfo {
  std::string cloud_id;

  bool operator==(const TenantInfo&) const = default;
};

const json::RecordDesc<CurrentUser>& json_record(const CurrentUser*);
const json::RecordDesc<TenantInfo>& json_record(const TenantInfo*);

// Readers of response bodies (bytes); errors are the reader's message.
Result<CurrentUser> read_current_user(std::string_view body);
Result<TenantInfo> read_tenant_info(std::string_view body);

}  // namespace velmora

namespace velmora::json {

// Written in declaration order (name ... read_only); the value form holds the
// same ten members, ordered by key.
template <>
struct Codec<RedactedProfile> {
  static void write(Writer& w, const RedactedProfile& v);
  static nlohmann::json to_value(const RedactedProfile& v);
};

}  // namespace velmora::json
