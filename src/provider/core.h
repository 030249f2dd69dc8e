// The edition-neutral HTTP core every provider is built on: the provider's
// two fields, URLs, the Authorization header, and the sending helpers that
// decode JSON answers and classify error statuses.
#pragma once

#include "provider/http_client.h"
#include "provider/retry.h"
#include "records/error.h"
#include "records/json.h"
#include "records/profile.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

struct Links;

// The two fields of a provider object: its own copy of the profile (secret
// included) and the one HTTP client it makes every request with.
struct ProviderCore {
  ResolvedProfile profile;
  http::Client client;
};

inline constexpr std::string_view kApiGatewayRoot = "https://api.atlassian.com";

// Builds the client for a profile; fails only when the platform cannot.
Result<ProviderCore> build_http_client(ResolvedProfile profile, http::ClientOptions options = {});

// Fails with the ReadOnly error when the profile is read-only.
Status ensure_writable(const ResolvedProfile& profile);

// The Authorization header of the profile (Basic of RFC 7617, or Bearer).
std::string authorization_value(const AuthConfig& auth);
http::Request apply_auth(http::Request request, const ResolvedProfile& profile);

std::string api_root_url(const ResolvedProfile& profile);
std::string join_api_path(const ResolvedProfile& profile, std::string_view path);
std::string join_api_v2_path(const ResolvedProfile& profile, std::string_view path);
// "/wiki" for the API path "/wiki/rest/api", "" for "/rest/api".
std::string profile_web_path_prefix(const ResolvedProfile& profile);
// The profile's base URL in normal form (site_url_normal_form of urls.h).
std::string profile_site_url(const ResolvedProfile& profile);
// What the profile says the server's relative links are read against, for
// answers that name no "_links.base": the base URL, its own path (a context
// path) kept, followed by the web path prefix.
std::string profile_web_base(const ResolvedProfile& profile);

// Where the next page of a listing is, from the answer's "next" link read
// against the answer's base like every link of an answer. Credentials go
// only where our own requests go: a link to another origin than
// `requested` (behind the API gateway the answers name the site) keeps the
// requested URL with its own query, and takes from the link only where the
// next page starts: its "start", "cursor" and "limit". Absent without a link
// or when it does not parse.
std::optional<std::string> next_page_url(const ProviderCore& p, std::string_view requested, const Links& links);

// A request for the method and URL with the profile's Authorization header
// and, when given, the compact JSON body.
Result<http::Request> json_request(const ProviderCore& p, std::string_view method, std::string_view url,
                                   const std::optional<nlohmann::json>& body);

// Sends a JSON request; a 2xx answer decodes as T, any other status becomes
// "request to {} failed with {}: {}" of the status's kind.
template <class T>
Result<T> send_json(const ProviderCore& p, std::string_view method, const std::string& url,
                    std::optional<nlohmann::json> body = std::nullopt) {
  VM_TRY(request, json_request(p, method, url, body));
  // Written out: a page's body is not held twice while it is sent.
  body.reset();
  VM_TRY(response, send_with_retry(p.client, std::move(request), url));
  if (response.status < 200 || response.status > 299) return http_status_error(url, response);
  auto decoded = json::from_json<T>(response.body);
  if (!decoded.ok()) return decode_error(url, decoded.error());
  return std::move(decoded).value();
}

// As send_json, discarding a 2xx body unread.
Status send_no_content(const ProviderCore& p, std::string_view method, const std::string& url,
                       const std::optional<nlohmann::json>& body = std::nullopt);

// Sends a request the caller built; returns the response whatever its
// status, or the transport error under "request failed for {}".
Result<http::Response> send_prepared(const ProviderCore& p, http::Request request, const std::string& url);

// Decodes a 2xx body the caller already holds.
template <class T>
Result<T> decode_body(const http::Response& response) {
  auto decoded = json::from_json<T>(response.body);
  if (!decoded.ok()) return decode_error(response.url, decoded.error());
  return std::move(decoded).value();
}

}  // namespace velmora
