#include "provider/core.h"

#include "provider/urls.h"
#include "records/rest.h"

#include <fmt/format.h>
#include <openssl/evp.h>

namespace velmora {

Result<ProviderCore> build_http_client(ResolvedProfile profile, http::ClientOptions options) {
  VM_TRY(client, http::Client::build(std::move(options)));
  return ProviderCore{std::move(profile), std::move(client)};
}

Status ensure_writable(const ResolvedProfile& profile) {
  if (!profile.read_only) return ok_status();
  return Error::cli(CliErrorKind::ReadOnly,
                    fmt::format("profile `{}` is read-only; refusing to perform a write operation", profile.name),
                    "disable read-only mode for the active profile");
}

namespace {

std::string base64(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

std::string_view strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

std::string join_with_api(const ResolvedProfile& profile, std::string_view api_path, std::string_view path) {
  std::string url = api_root_url(profile);
  url += strip_trailing_slashes(api_path);
  if (!path.starts_with('/')) url += '/';
  url += path;
  return url;
}

}  // namespace

std::string authorization_value(const AuthConfig& auth) {
  if (const auto* basic = std::get_if<AuthConfig::Basic>(&auth.value))
    return "Basic " + base64(basic->username + ":" + basic->token);
  return "Bearer " + std::get<AuthConfig::Bearer>(auth.value).token;
}

http::Request apply_auth(http::Request request, const ResolvedProfile& profile) {
  request.authorization = authorization_value(profile.auth);
  return request;
}

std::string api_root_url(const ResolvedProfile& profile) {
  if (profile.provider == ProviderKind::Cloud && profile.token_kind == "scoped")
    return fmt::format("{}/ex/confluence/{}", kApiGatewayRoot, profile.cloud_id.value_or(""));
  return std::string(strip_trailing_slashes(profile.base_url));
}

std::string join_api_path(const ResolvedProfile& profile, std::string_view path) {
  return join_with_api(profile, profile.api_path, path);
}

std::string join_api_v2_path(const ResolvedProfile& profile, std::string_view path) {
  std::string api = profile.api_path;
  if (api.find("/rest/api") != std::string::npos) api = replace_all(api, "/rest/api", "/api/v2");
  else api = replace_all(api, "rest/api", "api/v2");
  return join_with_api(profile, api, path);
}

std::string profile_web_path_prefix(const ResolvedProfile& profile) {
  std::string_view api = profile.api_path;
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!api.empty() && ws(api.front())) api.remove_prefix(1);
  while (!api.empty() && ws(api.back())) api.remove_suffix(1);
  if (api.ends_with("/rest/api")) return std::string(api.substr(0, api.size() - 9));
  if (api.ends_with("rest/api")) return std::string(strip_trailing_slashes(api.substr(0, api.size() - 8)));
  return {};
}

std::string profile_site_url(const ResolvedProfile& profile) { return site_url_normal_form(profile.base_url); }

std::string profile_web_base(const ResolvedProfile& profile) {
  return std::string(strip_trailing_slashes(profile.base_url)) + profile_web_path_prefix(profile);
}

std::optional<std::string> next_page_url(const ProviderCore& p, std::string_view requested, const Links& links) {
  auto resolved = resolve_server_link(profile_web_base(p.profile), links.base, links.next);
  if (!resolved) return std::nullopt;
  if (same_origin(*resolved, requested)) return resolved;
  auto link = parse_url(*resolved);
  auto asked = parse_url(requested);
  if (!link.ok() || !asked.ok()) return std::nullopt;
  // The rest of a link elsewhere could ask another listing than ours.
  const auto paging = [](const std::string& name) { return name == "start" || name == "cursor" || name == "limit"; };
  std::vector<std::pair<std::string, std::string>> pairs;
  for (auto& pair : parse_form_urlencoded(asked->query.value_or("")))
    if (!paging(pair.first)) pairs.push_back(std::move(pair));
  for (auto& pair : parse_form_urlencoded(link->query.value_or("")))
    if (paging(pair.first)) pairs.push_back(std::move(pair));
  auto own = replace_url_query(requested, serialize_form_urlencoded(pairs));
  if (!own.ok()) return std::nullopt;
  return std::move(own).value();
}

Result<http::Request> json_request(const ProviderCore& p, std::string_view method, std::string_view url,
                                   const std::optional<nlohmann::json>& body) {
  http::Request request;
  request.method = std::string(method);
  request.url = std::string(url);
  if (body) {
    try {
      request.body = json::value_to_compact(*body);
    } catch (const std::exception& e) {
      return Error(HttpFailure{HttpFailure::Kind::Other, fmt::format("cannot encode request body: {}", e.what())})
          .context(fmt::format("request failed for {}", url));
    }
  }
  return apply_auth(std::move(request), p.profile);
}

Status send_no_content(const ProviderCore& p, std::string_view method, const std::string& url,
                       const std::optional<nlohmann::json>& body) {
  VM_TRY(request, json_request(p, method, url, body));
  VM_TRY(response, send_with_retry(p.client, std::move(request), url));
  if (response.status < 200 || response.status > 299) return http_status_error(url, response);
  return ok_status();
}

Result<http::Response> send_prepared(const ProviderCore& p, http::Request request, const std::string& url) {
  auto response = send_with_retry(p.client, std::move(request), url);
  if (response.ok()) return std::move(response).value();
  // The retry layer names the URL already; a second context would repeat it.
  std::string context = fmt::format("request failed for {}", url);
  Error failure = std::move(response).error();
  if (failure.outer_message() == context) return failure;
  return std::move(failure).context(std::move(context));
}

}  // namespace velmora
