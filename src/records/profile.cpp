/*
 * Holds the JSON handling of profiles and of two server replies. A resolved profile is written by
 * first wrapping it in RedactedProfile, whose constructor masks the token, and then passing the
 * wrapper to its codec, which uses the private field description. In the other direction, reply
 * bodies are parsed into CurrentUser and TenantInfo by means of their json_record descriptions.
 */
#include "records/profile.h"

namespace velmora {

namespace {
constexpr const char* kRedactedToken = "***";

// Write-only description of the ten fields, used through `RedactedProfile`.
const json::RecordDesc<ResolvedProfile>& resolved_desc() {
  static const auto desc = json::RecordDesc<ResolvedProfile>("struct ResolvedProfile")
                               .required("name", &ResolvedProfile::name)
                               .required("provider", &ResolvedProfile::provider)
                               .required("base_url", &ResolvedProfile::base_url)
                               .required("api_path", &ResolvedProfile::api_path)
                               .required("auth", &ResolvedProfile::auth)
                               .required("credential_store", &ResolvedProfile::credential_store)
                               .optional("cloud_id", &ResolvedProfile::cloud_id)
                               .required("token_kind", &ResolvedProfile::token_kind)
                               .optional("expires_at", &ResolvedProfile::expires_at)
                               .required("read_only", &ResolvedProfile::read_only);
  return desc;
}
}  // namespace

// The parameter is const, so profile_ has to be a separate copy for this assignment to compile.
// The mask must be set here because the codec writes whatever profile() returns and does no
// masking itself.
RedactedProfile::RedactedProfile(const ResolvedProfile& profile) : profile_(profile) {
  profile_.auth.token() = kRedactedToken;
}

// Each alias belongs to the field just before it, so both account_id and accountId fill the same
// member. username has no second spelling.
const json::RecordDesc<CurrentUser>& json_record(const CurrentUser*) {
  static const auto desc = json::RecordDesc<CurrentUser>("struct CurrentUser")
                               .defaulted("account_id", &CurrentUser::account_id)
                               .alias("accountId")
                               .defaulted("user_key", &CurrentUser::user_key)
                               .alias("userKey")
                               .defaulted("username", &CurrentUser::username)
                               .defaulted("display_name", &CurrentUser::display_name)
                               .alias("displayName");
  return desc;
}

// The key is cloudId in the reply, while the member is cloud_id; being required, it has no default
// to fall back on.
const json::RecordDesc<TenantInfo>& json_record(const TenantInfo*) {
  static const auto desc =
      json::RecordDesc<TenantInfo>("struct TenantInfo").required("cloudId", &TenantInfo::cloud_id);
  return desc;
}

Result<CurrentUser> read_current_user(std::string_view body) { return json::from_json<CurrentUser>(body); }

Result<TenantInfo> read_tenant_info(std::string_view body) { return json::from_json<TenantInfo>(body); }

}  // namespace velmora

namespace velmora::json {

// Shares its description with to_value, so a field added there appears in both forms.
void Codec<RedactedProfile>::write(Writer& w, const RedactedProfile& v) {
  write_record(w, v.profile(), resolved_desc());
}

nlohmann::json Codec<RedactedProfile>::to_value(const RedactedProfile& v) {
  return record_to_value(v.profile(), resolved_desc());
}

}  // namespace velmora::json
