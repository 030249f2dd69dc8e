// An in-memory Confluence site behind a real HTTP server on 127.0.0.1, for
// tests and for trying velmora by hand (the `fake-confluence` program).
//
// It speaks the REST version 1 JSON shapes under `api_prefix` (default
// "/rest/api"; a Cloud site would use "/wiki/rest/api" and add version 2
// routes under "/wiki/api/v2" through `add_routes`), pages its listings with
// start/limit and a server-side cap, enforces version numbers, checks the
// Authorization header, records every request, counts accepted connections
// and injects faults per route.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velmora::testing {

struct RecordedPart {
  std::string name;
  std::string file_name;
  std::string content_type;
  std::string content;
};

struct RecordedRequest {
  std::string method;
  std::string target;  // raw path and query, as sent
  std::string path;    // raw path without the query
  std::string query;   // raw query without "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<RecordedPart> parts;  // multipart/form-data, parsed

  std::optional<std::string> header(const std::string& name) const;
  // The body as sorted compact JSON (empty when it is not JSON).
  std::string json_body() const;
  // Decoded query pairs in order.
  std::vector<std::pair<std::string, std::string>> query_pairs() const;
  std::optional<std::string> query_value(const std::string& name) const;
};

// One injected answer. status 0 serves the route normally (after `delay`).
struct FaultStep {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};
  bool drop = false;  // send the status line and headers, then close mid-body
  // Read the whole request (a write is then received), then close the
  // connection without a byte of answer, as a server or proxy that dies.
  bool close = false;

  static FaultStep status_only(int status, std::string body = "{}") {
    FaultStep s;
    s.status = status;
    s.body = std::move(body);
    return s;
  }
  static FaultStep pass() { return FaultStep{}; }
  static FaultStep dropped() {
    FaultStep s;
    s.drop = true;
    return s;
  }
  static FaultStep closed() {
    FaultStep s;
    s.close = true;
    return s;
  }
  static FaultStep delayed(std::chrono::milliseconds d) {
    FaultStep s;
    s.delay = d;
    return s;
  }
};

struct FakeOptions {
  std::string api_prefix = "/rest/api";
  // The site's context path ("/confluence", "/wiki" on Cloud, or empty).
  // Answers report "_links.base" (the URL with it) and "_links.context", and
  // attachment downloads are served under it; `api_prefix` names the API
  // routes in full.
  std::string context_path;
  // The site URL "_links.base" begins with; empty for the server's own URL.
  // Behind the API gateway the answers still name the site.
  std::string site_url;
  // Required Authorization header value; empty accepts any request.
  std::string expected_authorization = "Bearer test-token";
  std::size_t page_cap = 200;      // most records one answer holds
  // Caps of single version 1 listings in place of `page_cap`, as services
  // cap some listings lower than others; by default those of the live
  // services (100 for the content listing and search, 25 for spaces and
  // children). Keys: "search", "content" (the content listing), "space",
  // "label", "property", "child".
  std::map<std::string, std::size_t> listing_caps = {{"search", 100}, {"content", 100}, {"space", 25}, {"child", 25}};
  std::size_t default_limit = 25;  // when the request names no limit
  bool send_limit = true;
  bool send_total_size = true;
  // Listings whose answers leave "totalSize" out even so, keys as for
  // `listing_caps`: the live services' content and space listings give only
  // "size", "start", "limit" and a next link.
  std::set<std::string> uncounted_listings;
  bool send_next_links = true;
  // As Cloud does: the content search ignores "start" and pages only by
  // the "cursor" of the next links it always gives.
  bool search_by_cursor = false;
  // Data Center documents that a property update names the property's
  // "id"; one that does not, or names another, is refused.
  bool property_update_needs_id = true;
  // Cloud's version 1 update model requires "title", "type" and "version":
  // a content update without them is refused.
  bool content_update_needs_title = false;
  // As Cloud does: version 1 serves each attachment's bytes at
  // "content/{page}/child/attachment/{attachment}/download".
  bool attachment_download_route = false;
  std::chrono::milliseconds latency{0};  // added to every request
};

struct FakeSpace {
  std::int64_t id = 0;
  std::string key;
  std::string name;
  std::string type = "global";
  std::optional<std::string> homepage_id;
};

struct FakeProperty {
  std::string id;
  nlohmann::json value;
  std::uint64_t version = 1;
};

struct FakeContent {
  std::string id;
  std::string type = "page";  // page, blogpost, comment, attachment
  std::string status = "current";
  std::string title;
  std::string space_key;
  std::optional<std::string> parent_id;     // pages
  std::optional<std::string> container_id;  // comments and attachments
  std::string body;                         // storage text; attachment bytes
  std::uint64_t version = 1;
  std::string created = "2024-05-01T10:00:00.000+02:00";
  std::string updated = "2024-05-02T10:00:00.000+02:00";
  std::string author = "Test User";
  std::vector<std::string> labels;
  std::map<std::string, FakeProperty> properties;
  std::string media_type = "application/octet-stream";  // attachments
  std::optional<std::string> attachment_comment;
  // Once current, content keeps a published version: saving it as a draft
  // later leaves it readable without asking for the draft status.
  bool published = false;
};

// What an added route answers.
struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

// The site as an added route sees it, under the site's lock.
class FakeSite {
 public:
  virtual ~FakeSite() = default;
  virtual std::vector<FakeSpace>& spaces() = 0;
  virtual std::map<std::string, FakeContent>& contents() = 0;
  virtual std::string new_id() = 0;
  // The REST version 1 form of a content for an "expand" list.
  virtual nlohmann::json content_json(const FakeContent& content, const std::string& expand) const = 0;
  // One page of `all` by the request's start/limit, with the server's cap,
  // "limit", "totalSize" and "_links.next" as the options say.
  virtual FakeReply page_of(const std::vector<nlohmann::json>& all, const RecordedRequest& request) const = 0;
};

// Handles the requests below one path prefix; `segments` are the decoded
// path segments after it. No answer falls back to a 404.
using FakeRoutes = std::function<std::optional<FakeReply>(const RecordedRequest& request,
                                                          const std::vector<std::string>& segments, FakeSite& site)>;

class FakeConfluence {
 public:
  explicit FakeConfluence(FakeOptions options = {});
  ~FakeConfluence();
  FakeConfluence(const FakeConfluence&) = delete;
  FakeConfluence& operator=(const FakeConfluence&) = delete;

  // "http://127.0.0.1:{port}"
  std::string url() const;
  int port() const;
  const FakeOptions& options() const;
  void set_options(FakeOptions options);

  // Site content. Ids are decimal texts handed out in increasing order;
  // attachments, as on the live services, get "att" before the digits.
  FakeSpace& add_space(const std::string& key, const std::string& name);
  std::string add_page(const std::string& space_key, const std::string& title, const std::string& body = "",
                       std::optional<std::string> parent_id = std::nullopt);
  std::string add_blog_post(const std::string& space_key, const std::string& title, const std::string& body = "");
  std::string add_comment(const std::string& content_id, const std::string& body);
  std::string add_attachment(const std::string& content_id, const std::string& file_name, const std::string& data,
                             const std::string& media_type = "application/octet-stream");
  void add_label(const std::string& content_id, const std::string& name);
  void set_property(const std::string& content_id, const std::string& key, nlohmann::json value,
                    std::uint64_t version = 1);

  // Reads and edits of the site under its lock.
  std::optional<FakeContent> content(const std::string& id) const;
  void edit(const std::function<void(std::map<std::string, FakeContent>&, std::vector<FakeSpace>&)>& fn);
  void set_current_user(nlohmann::json user);

  // Routes of another API family, for example "/wiki/api/v2"; checked
  // before the built-in version 1 routes.
  void add_routes(const std::string& prefix, FakeRoutes routes);

  // Faults: each request whose method and raw path match consumes the next
  // step. `path` is the raw path without the query, from the site root
  // (for example "/rest/api/content/100"); a trailing "*" matches any rest.
  void add_fault(const std::string& method, const std::string& path, std::vector<FaultStep> steps);
  void clear_faults();

  std::vector<RecordedRequest> requests() const;
  // Recorded requests other than GET: the writes that reached the site.
  std::size_t writes() const;
  // Requests whose path (from the site root) equals `path`.
  std::vector<RecordedRequest> requests_to(const std::string& path) const;
  void clear_requests();
  // TCP connections the server has accepted so far.
  std::size_t connections() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::testing
