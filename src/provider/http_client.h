// The HTTP client of a provider: libcurl underneath, one easy handle per
// request, a few connections kept for the whole run (each carrying one
// request at a time), a shared TLS-session and DNS cache, cancellation
// through the calling thread's stop token (see cancellation.h).
#pragma once

#include "records/error.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::http {

inline constexpr std::string_view kUserAgent = "velmora-cli/0.1.32";

// Connections a client keeps open at most, one for each worker of the
// shared pool (thread_pool.h); a request finding them all busy waits for
// one to come free.
inline constexpr std::size_t kMaxConnections = 8;

struct Header {
  std::string name;
  std::string value;
};

struct MultipartPart {
  std::string name;
  std::string data;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
};

// One prepared request: method, absolute URL, extra headers and a body.
struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;
  // A multipart form replaces the JSON body and the JSON content type. Such
  // a form is handed to the client as a stream and is never repeated.
  std::optional<std::vector<MultipartPart>> multipart;
  // The Authorization header value; never logged, never forwarded to another
  // origin on a redirect.
  std::optional<std::string> authorization;
  // The program's own Accept, Content-Type and User-Agent headers. A
  // request sent without them carries only what `headers` names.
  bool program_headers = true;

  // Whether the request can be cloned for a later attempt.
  bool clonable() const { return !multipart.has_value(); }
};

struct Response {
  long status = 0;
  std::vector<Header> headers;  // of the final response, in arrival order
  std::string body;
  std::string url;  // the effective URL after redirects

  // First header of that name (ASCII case ignored).
  std::optional<std::string> header(std::string_view name) const;
};

// Why no response arrived. `retryable` marks failures while sending a
// request (connection refused or reset, time-outs, broken transfers); an
// invalid URL, a refused redirect or a cancellation are not retryable.
struct TransportError {
  HttpFailure::Kind kind = HttpFailure::Kind::Other;
  bool retryable = false;
  bool cancelled = false;
  std::string text;

  Error to_error() const { return Error(HttpFailure{kind, text}); }
};

using SendOutcome = std::variant<Response, TransportError>;

// GET, HEAD and OPTIONS: the methods that may be sent more than once.
bool request_is_idempotent(std::string_view method);

// Waits `delay` unless `stop` is requested first; returns false when it was.
using Sleeper = std::function<bool(std::chrono::milliseconds delay, std::stop_token stop)>;

// The real sleeper: a timed wait that a stop request cuts short.
bool real_sleep(std::chrono::milliseconds delay, std::stop_token stop);

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  // Idle limit for each read; restarts whenever bytes move.
  std::chrono::milliseconds read_timeout{30'000};
  Sleeper sleeper;  // empty: real_sleep
};

class Client {
 public:
  // Fails only when the platform's HTTP or TLS set-up fails.
  static Result<Client> build(ClientOptions options = {});

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // Sends one request, blocking the calling thread; honours the thread's
  // current stop token (cancellation.h).
  SendOutcome send(const Request& request) const;

  // Waits between attempts with the injected sleeper.
  bool sleep(std::chrono::milliseconds delay, std::stop_token stop) const;

  // A rate limit's pause, shared by every thread sending through this
  // client: requests are held back until `until` (a later pause wins).
  void pause_until(std::chrono::steady_clock::time_point until) const;
  // How much of the pause is left; zero when there is none.
  std::chrono::milliseconds pause_remaining() const;

  const ClientOptions& options() const;

 private:
  struct Impl;
  explicit Client(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace velmora::http
