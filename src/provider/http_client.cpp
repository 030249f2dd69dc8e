#include "provider/http_client.h"

#include "provider/cancellation.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace velmora {

namespace {
thread_local std::stop_token t_stop_token;
}

std::stop_token current_stop_token() { return t_stop_token; }

StopTokenScope::StopTokenScope(std::stop_token token) : previous_(std::move(t_stop_token)) {
  t_stop_token = std::move(token);
}

StopTokenScope::~StopTokenScope() { t_stop_token = std::move(previous_); }

}  // namespace velmora

namespace velmora::http {

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

CURLcode global_init_code() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

using Clock = std::chrono::steady_clock;

// State of one transfer, shared with the curl callbacks.
struct Transfer {
  CURL* easy = nullptr;
  std::string body;
  std::vector<Header> headers;
  std::stop_token stop;
  std::chrono::milliseconds read_timeout{30'000};
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_bytes = -1;
  bool idle_expired = false;
  bool cancelled = false;

  // Idle timer and stop check; true when the transfer must end.
  bool should_abort(curl_off_t moved) {
    const auto now = Clock::now();
    if (moved != last_bytes) {
      last_bytes = moved;
      last_activity = now;
    }
    if (stop.stop_requested()) {
      cancelled = true;
      return true;
    }
    if (now - last_activity > read_timeout) {
      idle_expired = true;
      return true;
    }
    return false;
  }
};

// Above this a declared length is not taken at its word: the body grows as
// it comes.
constexpr curl_off_t kMaxReservedBody = curl_off_t{64} << 20;

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // A listing's answer runs to megabytes: grown by doubling, each step
  // copies it and touches fresh pages again. Its declared length sizes it
  // once.
  if (t->body.empty()) {
    curl_off_t declared = -1;
    if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK && declared > 0)
      t->body.reserve(static_cast<std::size_t>(std::min(declared, kMaxReservedBody)));
  }
  t->body.append(data, size * count);
  return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->headers.clear();  // a new response (after a redirect or a 100)
    return size * count;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->headers.push_back(Header{std::string(trim(line.substr(0, colon))),
                                std::string(trim(line.substr(colon + 1)))});
  }
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  return t->should_abort(dlnow + ulnow) ? 1 : 0;
}

TransportError classify(CURLcode code, const Transfer& t, const char* detail) {
  TransportError e;
  std::string text = detail && *detail ? std::string(detail) : std::string(curl_easy_strerror(code));
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      e.kind = HttpFailure::Kind::Connect;
      e.retryable = true;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      e.kind = HttpFailure::Kind::Timeout;
      e.retryable = true;
      break;
    case CURLE_ABORTED_BY_CALLBACK:
      if (t.idle_expired) {
        e.kind = HttpFailure::Kind::Timeout;
        e.retryable = true;
        text = "operation timed out: no data received within the read time-out";
      } else {
        e.cancelled = true;
        text = "request cancelled";
      }
      break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_SEND_FAIL_REWIND:
      e.kind = HttpFailure::Kind::Other;
      e.retryable = true;
      break;
    default:
      // Invalid URLs, refused redirect protocols, too many redirects and the
      // like: sending again cannot help.
      e.kind = HttpFailure::Kind::Other;
      e.retryable = false;
      break;
  }
  e.text = std::move(text);
  return e;
}

}  // namespace

bool request_is_idempotent(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& h : headers)
    if (ascii_iequal(h.name, name)) return h.value;
  return std::nullopt;
}

bool real_sleep(std::chrono::milliseconds delay, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait_for(lock, stop, delay, [] { return false; });
  return !stop.stop_requested();
}

// The connections of a client live in a few multi handles, each keeping
// the connection of its last transfer in its own cache, and each lent to one
// request at a time. libcurl does not support one connection cache shared
// by concurrent threads (a share with CURL_LOCK_DATA_CONNECT), and a multi
// handle made for each request keeps nothing once it is gone: requests
// beyond the few connections the share then keeps open new ones.
struct Client::Impl {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST + 1> locks;
  ClientOptions options;
  mutable std::mutex pause_mutex;
  std::chrono::steady_clock::time_point paused_until{};

  std::mutex holders_mutex;
  std::condition_variable_any holder_freed;
  std::vector<CURLM*> idle_holders;  // the most recently used last
  std::size_t holders = 0;           // made so far, lent or idle

  ~Impl() {
    for (CURLM* multi : idle_holders) curl_multi_cleanup(multi);
    if (share) curl_share_cleanup(share);
  }

  // Lends a connection holder: the one used last (its connection is the
  // least likely to have been closed by the server for idling), a new one
  // while there are fewer than kMaxConnections, or else the first to come
  // back. Null when `stop` came first or no handle could be made.
  CURLM* take_holder(const std::stop_token& stop) {
    std::unique_lock lock(holders_mutex);
    if (!holder_freed.wait(lock, stop, [&] { return !idle_holders.empty() || holders < kMaxConnections; }))
      return nullptr;
    if (!idle_holders.empty()) {
      CURLM* multi = idle_holders.back();
      idle_holders.pop_back();
      return multi;
    }
    CURLM* multi = curl_multi_init();
    if (!multi) return nullptr;
    // One connection kept: a write's fresh connection replaces the older one.
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
    ++holders;
    return multi;
  }

  // Takes a holder back; a broken one is dropped with its connection.
  void give_back(CURLM* multi, bool broken) {
    {
      std::lock_guard lock(holders_mutex);
      if (broken) {
        curl_multi_cleanup(multi);
        --holders;
      } else {
        idle_holders.push_back(multi);
      }
    }
    holder_freed.notify_one();
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[data].unlock();
  }
};

Client::Client(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Result<Client> Client::build(ClientOptions options) {
  if (CURLcode code = global_init_code(); code != CURLE_OK)
    return Error(HttpFailure{HttpFailure::Kind::Other, curl_easy_strerror(code)});
  auto impl = std::make_shared<Impl>();
  impl->options = std::move(options);
  if (!impl->options.sleeper) impl->options.sleeper = real_sleep;
  impl->share = curl_share_init();
  if (!impl->share) return Error(HttpFailure{HttpFailure::Kind::Other, "curl_share_init failed"});
  curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
  curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
  curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get());
  // Connections are kept by the holders above, never in the share.
  for (curl_lock_data d : {CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
    if (CURLSHcode c = curl_share_setopt(impl->share, CURLSHOPT_SHARE, d); c != CURLSHE_OK)
      return Error(HttpFailure{HttpFailure::Kind::Other, curl_share_strerror(c)});
  }
  return Client(std::move(impl));
}

const ClientOptions& Client::options() const { return impl_->options; }

bool Client::sleep(std::chrono::milliseconds delay, std::stop_token stop) const {
  return impl_->options.sleeper(delay, std::move(stop));
}

void Client::pause_until(std::chrono::steady_clock::time_point until) const {
  std::lock_guard lock(impl_->pause_mutex);
  impl_->paused_until = std::max(impl_->paused_until, until);
}

std::chrono::milliseconds Client::pause_remaining() const {
  std::lock_guard lock(impl_->pause_mutex);
  const auto now = std::chrono::steady_clock::now();
  if (impl_->paused_until <= now) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(impl_->paused_until - now);
}

SendOutcome Client::send(const Request& request) const {
  Transfer t;
  t.stop = current_stop_token();
  t.read_timeout = impl_->options.read_timeout;
  if (t.stop.stop_requested()) return TransportError{HttpFailure::Kind::Other, false, true, "request cancelled"};

  CURL* easy = curl_easy_init();
  if (!easy) return TransportError{HttpFailure::Kind::Other, false, false, "curl_easy_init failed"};
  t.easy = easy;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_slist* headers = nullptr;
  auto add_header = [&](const std::string& line) { headers = curl_slist_append(headers, line.c_str()); };
  if (request.program_headers) {
    add_header("Accept: application/json");
    if (!request.multipart) add_header("Content-Type: application/json");
  }
  add_header("Expect:");
  for (const auto& h : request.headers) add_header(h.name + ": " + h.value);
  // A custom Authorization header: curl drops it when a redirect leads to
  // another host, port or scheme (CURLOPT_UNRESTRICTED_AUTH stays off).
  if (request.authorization) add_header("Authorization: " + *request.authorization);

  curl_mime* mime = nullptr;
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_SHARE, impl_->share);
  if (request.program_headers) curl_easy_setopt(easy, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(impl_->options.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

  const std::string& m = request.method;
  // libcurl silently sends a request again when a reused connection turns
  // out dead before any answer; a write may then reach the server twice.
  // A write gets a connection of its own, which is never sent twice.
  if (!request_is_idempotent(m)) curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  if (request.multipart) {
    mime = curl_mime_init(easy);
    for (const auto& part : *request.multipart) {
      curl_mimepart* p = curl_mime_addpart(mime);
      curl_mime_name(p, part.name.c_str());
      curl_mime_data(p, part.data.data(), part.data.size());
      if (part.file_name) curl_mime_filename(p, part.file_name->c_str());
      if (part.content_type) curl_mime_type(p, part.content_type->c_str());
    }
    curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime);
    if (m != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (m == "GET" && !request.body) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (m == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (request.body || m == "POST" || m == "PUT" || m == "PATCH") {
    // libcurl's own copy: handing it the body where it stands cost apply a
    // third more CPU time, and the copy is not where a large page's apply
    // peaks.
    static const std::string kNoBody;
    const std::string& b = request.body ? *request.body : kNoBody;
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, b.c_str());
    if (m != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

  CURLcode result = CURLE_OK;
  bool finished = false;
  bool broken = false;
  CURLM* multi = impl_->take_holder(t.stop);
  if (!multi) {
    curl_easy_cleanup(easy);
    if (mime) curl_mime_free(mime);
    curl_slist_free_all(headers);
    if (t.stop.stop_requested()) return TransportError{HttpFailure::Kind::Other, false, true, "request cancelled"};
    return TransportError{HttpFailure::Kind::Other, false, false, "curl_multi_init failed"};
  }
  if (CURLMcode mc = curl_multi_add_handle(multi, easy); mc != CURLM_OK) {
    result = CURLE_FAILED_INIT;
    broken = true;
    finished = true;
    std::snprintf(errbuf, sizeof errbuf, "%s", curl_multi_strerror(mc));
  }
  {
    // Wakes the poll below at once when a stop is requested.
    std::stop_callback wake(t.stop, [multi] { curl_multi_wakeup(multi); });
    while (!finished) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        broken = true;
        std::snprintf(errbuf, sizeof errbuf, "%s", curl_multi_strerror(mc));
        break;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          result = msg->data.result;
          finished = true;
        }
      }
      if (finished) break;
      curl_off_t down = 0, up = 0;
      curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
      curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
      if (t.should_abort(down + up)) {
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
  }

  SendOutcome outcome;
  if (result == CURLE_OK) {
    Response r;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &r.status);
    char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    if (effective) r.url = effective;
    r.headers = std::move(t.headers);
    r.body = std::move(t.body);
    outcome = std::move(r);
  } else {
    outcome = classify(result, t, errbuf);
  }
  // Removing the handle leaves its connection in the holder's cache, unless
  // the transfer ended early: libcurl then closes it.
  curl_multi_remove_handle(multi, easy);
  curl_easy_cleanup(easy);
  impl_->give_back(multi, broken);
  if (mime) curl_mime_free(mime);
  curl_slist_free_all(headers);
  return outcome;
}

}  // namespace velmora::http
