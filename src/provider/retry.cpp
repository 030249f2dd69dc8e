#include "provider/retry.h"

#include "provider/cancellation.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace velmora {

int max_attempts(std::string_view method) { return http::request_is_idempotent(method) ? 4 : 1; }

bool is_retryable_status(long status) {
  return status == 408 || status == 429 || status == 502 || status == 503 || status == 504;
}

namespace {

std::chrono::milliseconds backoff(unsigned attempt) {
  std::uint64_t ms = 250;
  for (unsigned i = 0; i < attempt && ms < 5000; ++i) ms *= 2;
  return std::chrono::milliseconds(std::min<std::uint64_t>(ms, 5000));
}

std::optional<std::uint64_t> parse_seconds(std::string_view v) {
  for (unsigned char c : v)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

}  // namespace

std::chrono::milliseconds retry_delay(unsigned attempt, const std::optional<std::string>& retry_after) {
  if (retry_after) {
    if (auto secs = parse_seconds(*retry_after))
      return std::chrono::milliseconds(std::min<std::uint64_t>(*secs, 30) * 1000);
  }
  return backoff(attempt);
}

Result<http::Response> send_with_retry(const http::Client& client, http::Request request,
                                       std::string_view label) {
  const int attempts = request.clonable() ? max_attempts(request.method) : 1;
  const std::stop_token stop = current_stop_token();
  bool waited = false;
  for (int i = 0;; ++i) {
    // A rate limit another reader of this client met holds this one back
    // too; right after its own wait a request goes out at once.
    if (const auto paused = client.pause_remaining(); !waited && paused.count() > 0) {
      if (!client.sleep(paused, stop))
        return Error(HttpFailure{HttpFailure::Kind::Other, "request cancelled"})
            .context(fmt::format("request failed for {}", label));
    }
    waited = false;
    http::SendOutcome outcome = client.send(request);
    const bool last = i + 1 >= attempts;
    if (auto* response = std::get_if<http::Response>(&outcome)) {
      const auto retry_after = response->header("retry-after");
      const bool rate_limited = response->status == 429 && retry_after && parse_seconds(*retry_after);
      if (rate_limited)
        client.pause_until(std::chrono::steady_clock::now() + retry_delay(static_cast<unsigned>(i), retry_after));
      if (last || !is_retryable_status(response->status)) return std::move(*response);
      const auto wait = retry_delay(static_cast<unsigned>(i), retry_after);
      if (!client.sleep(wait, stop))
        return Error(HttpFailure{HttpFailure::Kind::Other, "request cancelled"})
            .context(fmt::format("request failed for {}", label));
      waited = true;
      continue;
    }
    const auto& failure = std::get<http::TransportError>(outcome);
    if (!http::request_is_idempotent(request.method) && failure.retryable &&
        failure.kind != HttpFailure::Kind::Connect)
      return Error::cli(CliErrorKind::Network, failure.text, std::string(kWriteMayHaveHappenedHint))
          .context(fmt::format("request failed for {}", label));
    if (last || !failure.retryable || failure.cancelled)
      return failure.to_error().context(fmt::format("request failed for {}", label));
    if (!client.sleep(backoff(static_cast<unsigned>(i)), stop))
      return Error(HttpFailure{HttpFailure::Kind::Other, "request cancelled"})
          .context(fmt::format("request failed for {}", label));
    waited = true;
  }
}

CliErrorKind status_error_kind(long status) {
  switch (status) {
    case 401:
    case 403:
      return CliErrorKind::Auth;
    case 404:
      return CliErrorKind::NotFound;
    case 409:
      return CliErrorKind::Conflict;
    case 429:
      return CliErrorKind::RateLimit;
    default:
      return CliErrorKind::Api;
  }
}

namespace {

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

}  // namespace

std::string status_text(long status) {
  std::string_view phrase = reason_phrase(status);
  return fmt::format("{} {}", status, phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

namespace {

// The texts of an "errors" array: the version 2 shape ({"title", "detail"})
// and the validation shape ({"message": text or {"translation"}}).
std::string errors_text(const nlohmann::json& errors) {
  std::string out;
  if (!errors.is_array()) return out;
  for (const auto& e : errors) {
    std::string text;
    if (e.is_string()) text = e.get<std::string>();
    if (e.is_object()) {
      for (const char* key : {"title", "detail", "message"}) {
        auto it = e.find(key);
        if (it == e.end()) continue;
        if (it->is_object() && it->contains("translation") && (*it)["translation"].is_string()) {
          it = it->find("translation");
        }
        if (!it->is_string() || it->get_ref<const std::string&>().empty()) continue;
        if (!text.empty()) text += ": ";
        text += it->get<std::string>();
      }
    }
    if (text.empty()) continue;
    if (!out.empty()) out += "; ";
    out += text;
  }
  return out;
}

}  // namespace

std::string error_message_from_body(std::string_view body) {
  try {
    auto v = nlohmann::json::parse(body);
    if (v.is_object()) {
      auto it = v.find("message");
      if (it != v.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
        return it->get<std::string>();
      }
      std::string listed = errors_text(v.value("errors", nlohmann::json()));
      if (listed.empty() && v.contains("data") && v["data"].is_object()) {
        listed = errors_text(v["data"].value("errors", nlohmann::json()));
      }
      if (!listed.empty()) return listed;
      if (it != v.end() && it->is_string()) return it->get<std::string>();
    }
  } catch (const nlohmann::json::exception&) {
  }
  return std::string(body);
}

Error http_status_error(std::string_view url, const http::Response& response) {
  return Error::cli(status_error_kind(response.status),
                    fmt::format("request to {} failed with {}: {}", url, status_text(response.status),
                                error_message_from_body(response.body)));
}

Error decode_error(std::string_view url, const Error& reader_error) {
  return Error(HttpFailure{HttpFailure::Kind::Other,
                           fmt::format("error decoding response body: {}", reader_error.display())})
      .context(fmt::format("invalid JSON answer from {}", url));
}

}  // namespace velmora
