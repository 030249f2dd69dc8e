// Sending with retries, and the mapping of HTTP error statuses to errors.
#pragma once

#include "provider/http_client.h"
#include "records/error.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// How many times one request may be sent: 4 for GET, HEAD and OPTIONS.
int max_attempts(std::string_view method);

// 408, 429, 502, 503, 504.
bool is_retryable_status(long status);

// The wait after attempt `attempt` (0 for the first): a whole-seconds
// "retry-after" (capped at 30 s), else 250 ms doubling up to 5 s.
std::chrono::milliseconds retry_delay(unsigned attempt, const std::optional<std::string>& retry_after);

// The hint of a write whose connection failed once the request was on its
// way: the server may have carried it out.
inline constexpr std::string_view kWriteMayHaveHappenedHint =
    "the connection failed after the request was sent: the change may or may not have been made; "
    "check the remote content before trying again";

// Sends and repeats on transient failures as the method allows. Returns the
// final response whatever its status, or the transport error under
// "request failed for {}" (for a write that may have reached the server, a
// network error with the hint above).
Result<http::Response> send_with_retry(const http::Client& client, http::Request request, std::string_view label);

// The kind of an HTTP error status.
CliErrorKind status_error_kind(long status);

// "404 Not Found"; "499 <unknown status code>" without a standard phrase.
std::string status_text(long status);

// The server's "message" string, else the texts of its "errors" list
// (also under "data"), else the whole text.
std::string error_message_from_body(std::string_view body);

// The classified error of an error status: "request to {} failed with {}: {}".
Error http_status_error(std::string_view url, const http::Response& response);

// A 2xx answer that does not decode: an HTTP-client failure naming the URL.
Error decode_error(std::string_view url, const Error& reader_error);

}  // namespace velmora
