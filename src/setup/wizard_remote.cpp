// The wizard's two requests of its own, outside any provider: the Cloud
// tenant record and the creation of a dedicated personal access token.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "provider/core.h"
#include "provider/http_client.h"
#include "provider/retry.h"
#include "records/error_kinds.h"
#include "setup/prompts.h"
#include "setup/wizard.h"

namespace velmora {

namespace {

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// A client of its own: no provider headers, but the same connect and read
// limits as the provider's, so a silent site cannot hang the terminal.
Result<http::Response> send_once(const http::Request& request) {
  VM_TRY(client, http::Client::build(http::ClientOptions{}));
  http::SendOutcome outcome = client.send(request);
  if (auto* failure = std::get_if<http::TransportError>(&outcome)) return failure->to_error();
  return std::get<http::Response>(std::move(outcome));
}

}  // namespace

Result<std::string> discover_cloud_id(const std::string& site_url) {
  http::Request request;
  request.method = "GET";
  request.url = without_trailing_slashes(site_url) + "/_edge/tenant_info";
  request.program_headers = false;
  VM_TRY(response, send_once(request));
  // The client's own status failure, not the REST classification: a 404 here
  // means the site is no Cloud site, not that some content is missing.
  if (response.status >= 400 && response.status <= 599) {
    return Error(HttpFailure{HttpFailure::Kind::Other,
                             fmt::format("request to {} failed with HTTP {}", request.url, status_text(response.status))});
  }
  auto info = read_tenant_info(response.body);
  if (!info.ok()) {
    return Error(HttpFailure{HttpFailure::Kind::Other,
                             fmt::format("error decoding response body: {}", info.error().display())});
  }
  if (trim_unicode(info->cloud_id).empty()) {
    return cli_error(CliErrorKind::Api, "Atlassian returned an empty Cloud ID");
  }
  return std::move(info->cloud_id);
}

std::string dc_pat_page_url(const std::string& base_url) {
  return without_trailing_slashes(base_url) + "/plugins/personalaccesstokens/usertokens.action";
}

void print_pat_page_hint(const std::string& url) {
  std::string text = fmt::format("  {}\n  {}\n", dim_text("\u2192 " + url),
                                 dim_text("Avatar \u2192 Settings \u2192 Personal access tokens"));
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

Result<std::string> create_dedicated_pat(const std::string& site_url, const PatLogin& login,
                                         std::uint64_t lifetime_days, const std::string& token_name) {
  http::Request request;
  request.method = "POST";
  request.url = without_trailing_slashes(site_url) + "/rest/pat/latest/tokens";
  AuthConfig auth = login.username ? AuthConfig::basic(*login.username, login.secret)
                                   : AuthConfig::bearer(login.secret);
  request.authorization = authorization_value(auth);
  // Only what the service needs to read the body; no header of our own.
  request.program_headers = false;
  request.headers.push_back({"Content-Type", "application/json"});
  nlohmann::ordered_json body;
  body["expirationDuration"] = lifetime_days;
  body["name"] = token_name;
  request.body = body.dump();
  VM_TRY(response, send_once(request));
  if (response.status < 200 || response.status > 299) {
    return api_status_error(static_cast<int>(response.status),
                            fmt::format("PAT creation failed with HTTP {}", status_text(response.status)));
  }
  nlohmann::json answer;
  try {
    answer = nlohmann::json::parse(response.body);
  } catch (const nlohmann::json::exception& e) {
    return Error(HttpFailure{HttpFailure::Kind::Other, fmt::format("error decoding response body: {}", e.what())});
  }
  const nlohmann::json* token = nullptr;
  if (answer.is_object()) {
    if (auto raw = answer.find("rawToken"); raw != answer.end() && raw->is_string()) {
      token = &*raw;
    } else if (auto plain = answer.find("token"); plain != answer.end() && plain->is_string()) {
      token = &*plain;
    }
  }
  if (token == nullptr || token->get_ref<const std::string&>().empty()) {
    return cli_error(CliErrorKind::Api, "PAT creation response did not contain the one-time token");
  }
  return token->get<std::string>();
}

}  // namespace velmora
