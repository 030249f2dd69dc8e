#include "records/config.h"

#include <fmt/format.h>

#include <array>

namespace velmora {

const std::string& AuthConfig::token() const {
  if (const auto* b = std::get_if<Basic>(&value)) return b->token;
  return std::get<Bearer>(value).token;
}

std::string& AuthConfig::token() {
  if (auto* b = std::get_if<Basic>(&value)) return b->token;
  return std::get<Bearer>(value).token;
}

const std::string* AuthConfig::username() const {
  if (const auto* b = std::get_if<Basic>(&value)) return &b->username;
  return nullptr;
}

const json::RecordDesc<ProfileConfig>& json_record(const ProfileConfig*) {
  static const auto desc = json::RecordDesc<ProfileConfig>("struct ProfileConfig")
                               .required("provider", &ProfileConfig::provider)
                               .required("base_url", &ProfileConfig::base_url)
                               .required("api_path", &ProfileConfig::api_path)
                               .required("auth", &ProfileConfig::auth)
                               .defaulted("credential_store", &ProfileConfig::credential_store)
                               .defaulted("cloud_id", &ProfileConfig::cloud_id)
                               .defaulted("token_kind", &ProfileConfig::token_kind)
                               .defaulted("expires_at", &ProfileConfig::expires_at)
                               .defaulted("read_only", &ProfileConfig::read_only, false);
  return desc;
}

const json::RecordDesc<AppConfig>& json_record(const AppConfig*) {
  static const auto desc = json::RecordDesc<AppConfig>("struct AppConfig")
                               .optional("active_profile", &AppConfig::active_profile)
                               // A profile named twice: the later one holds.
                               .defaulted<json::MapCodec<json::Codec<ProfileConfig>, true>>(
                                   "profiles", &AppConfig::profiles);
  return desc;
}

Result<AppConfig> read_app_config(std::string_view text) { return json::from_json<AppConfig>(text); }

Result<std::string> write_app_config(const AppConfig& config) { return json::to_pretty_json(config); }

}  // namespace velmora

namespace velmora::json {

namespace {

constexpr std::array<std::string_view, 2> kAuthTypes{"basic", "bearer"};
constexpr const char* kBasicText = "struct variant AuthConfig::Basic";

// The "type" value: a string naming a variant.
bool read_auth_tag(Reader& r) {
  if (r.peek_value() != '"') r.fail_invalid_type("variant identifier");
  r.eat();
  std::string_view s = r.string_body();
  if (s == "basic") return true;
  if (s == "bearer") return false;
  r.fail_here(fmt::format("unknown variant `{}`, expected {}", s, one_of_list(kAuthTypes)));
}

const std::string& member_string(const nlohmann::json& v) {
  if (!v.is_string()) fail_invalid_type_of(v, "a string");
  return v.get_ref<const std::string&>();
}

// The variant's members from the kept key/value pairs; failures here have no
// position of their own (the enclosing record places them).
AuthConfig auth_from_members(bool basic, const std::vector<std::pair<std::string, nlohmann::json>>& kept) {
  std::optional<std::string> username;
  std::optional<std::string> token;
  for (const auto& [k, v] : kept) {
    if (k == "username" && basic) {
      if (username) fail_custom("duplicate field `username`");
      username = member_string(v);
    } else if (k == "token") {
      if (token) fail_custom("duplicate field `token`");
      token = member_string(v);
    }
  }
  if (basic) {
    if (!username) fail_custom("missing field `username`");
    return AuthConfig::basic(std::move(*username), token.value_or(""));
  }
  return AuthConfig::bearer(token.value_or(""));
}

AuthConfig auth_from_elements(bool basic, const std::vector<nlohmann::json>& rest) {
  std::size_t members = basic ? 2 : 1;
  std::size_t consumed = std::min(rest.size(), members);
  AuthConfig out;
  if (basic) {
    if (rest.empty()) fail_invalid_length(0, fmt::format("{} with 2 elements", kBasicText));
    std::string username = member_string(rest[0]);
    std::string token = rest.size() > 1 ? member_string(rest[1]) : std::string();
    out = AuthConfig::basic(std::move(username), std::move(token));
  } else {
    out = AuthConfig::bearer(rest.empty() ? std::string() : member_string(rest[0]));
  }
  if (rest.size() > consumed)
    fail_invalid_length(rest.size(), fmt::format("{} element{} in sequence", consumed, consumed == 1 ? "" : "s"));
  return out;
}

}  // namespace

void Codec<AuthConfig>::read(Reader& r, AuthConfig& out) {
  int c = r.peek_value();
  if (c == '{') {
    r.enter();
    r.eat();
    std::optional<bool> basic;
    std::vector<std::pair<std::string, nlohmann::json>> kept;
    try {
      bool first = true;
      std::string_view key;
      while (r.next_key(first, key)) {
        if (key == "type") {
          if (basic) fail_custom("duplicate field `type`");
          r.read_colon();
          basic = read_auth_tag(r);
          continue;
        }
        std::string name(key);
        r.read_colon();
        nlohmann::json v;
        r.read_value(v);
        kept.emplace_back(std::move(name), std::move(v));
      }
      if (!basic) fail_custom("missing field `type`");
      r.end_object();
      r.leave();
    } catch (ReadFailure& f) {
      if (!f.positioned) { r.settle_object_after_failure(); r.fix(f); }
      throw;
    }
    out = auth_from_members(*basic, kept);
    return;
  }
  if (c == '[') {
    r.enter();
    r.eat();
    bool basic = false;
    std::vector<nlohmann::json> rest;
    try {
      bool first = true;
      if (!r.next_element(first)) fail_custom("missing field `type`");
      basic = read_auth_tag(r);
      while (r.next_element(first)) {
        rest.emplace_back();
        r.read_value(rest.back());
      }
      r.end_array();
      r.leave();
    } catch (ReadFailure& f) {
      if (!f.positioned) { r.settle_array_after_failure(); r.fix(f); }
      throw;
    }
    out = auth_from_elements(basic, rest);
    return;
  }
  r.fail_invalid_type("internally tagged enum AuthConfig");
}

void Codec<AuthConfig>::write(Writer& w, const AuthConfig& v) {
  w.begin_object();
  w.key("type");
  w.string(v.type_name());
  if (const auto* u = v.username()) {
    w.key("username");
    w.string(*u);
  }
  if (!v.token().empty()) {
    w.key("token");
    w.string(v.token());
  }
  w.end_object();
}

nlohmann::json Codec<AuthConfig>::to_value(const AuthConfig& v) {
  nlohmann::json o = nlohmann::json::object();
  o["type"] = std::string(v.type_name());
  if (const auto* u = v.username()) o["username"] = *u;
  if (!v.token().empty()) o["token"] = v.token();
  return o;
}

}  // namespace velmora::json
