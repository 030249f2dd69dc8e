/*
 * Runs an HTTP server on a local port that imitates a Confluence site from memory, and records
 * what it was asked. A request is logged, then may be delayed, broken or replaced by a planned
 * fault, then is checked for authorization, and only after that reaches the added routes, the
 * version 1 routes or the download path. One mutex guards the stores, the log, the faults and the
 * added routes, since server threads and the test's thread share them. Tests fill the store
 * through the add methods, let the client run, and read back contents and requests as copies.
 */
#include "fake_confluence.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <clocale>
#include <cwctype>
#include <locale.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace velmora::testing {

namespace {

using nlohmann::json;

// The services embed at most this many labels in a content answer.
constexpr std::size_t kEmbeddedLabelLimit = 200;
// A content answer expanded with "children.attachment" carries the first
// window of the content's attachments, of the attachment listing's default
// size.
constexpr std::size_t kEmbeddedAttachmentLimit = 25;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Malformed escapes stay as they are: "%2F" becomes "/", but "%2" and "%zz" are copied through. A
// plus sign stands for a space in query strings only, so callers decoding a path pass false.
std::string percent_decode(std::string_view s, bool plus_as_space) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (plus_as_space && s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Bytes are read as unsigned so that those above 127 index the digit table correctly: a space
// becomes "%20", and the two UTF-8 bytes of "é" become "%C3%A9".
std::string percent_encode(std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Keeps repeated names, in the order sent, and skips empty pieces: "a=1&&b" gives ("a", "1") and
// ("b", ""). Splitting comes before decoding, so an encoded "%26" inside a value does not cut it.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view q) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t pos = 0;
  while (pos <= q.size()) {
    std::size_t amp = q.find('&', pos);
    if (amp == std::string_view::npos) amp = q.size();
    std::string_view piece = q.substr(pos, amp - pos);
    if (!piece.empty()) {
      std::size_t eq = piece.find('=');
      out.emplace_back(percent_decode(piece.substr(0, eq), true),
                       eq == std::string_view::npos ? std::string() : percent_decode(piece.substr(eq + 1), true));
    }
    pos = amp + 1;
  }
  return out;
}

bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Shuts down the server's socket of the connection `req` came on, found by
// its two ends: the server then fails to write and closes it, and the
// client reads end-of-file before any byte of the answer.
void close_connection_of(const httplib::Request& req) {
  // Descriptors are tried in turn because the request does not carry its own. Those that are no
  // socket fail the first call, and a listening socket has no peer and fails the second.
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in local{}, peer{};
    socklen_t n = sizeof local, m = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n) != 0 || local.sin_family != AF_INET) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &m) != 0) continue;
    // Both ports have to match. The local port alone is shared by the connections to this server,
    // and a client end living in the same process has the two ports the other way round, so it is
    // not taken for the server's end.
    if (ntohs(local.sin_port) == req.local_port && ntohs(peer.sin_port) == req.remote_port) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

// Counts accepted connections: httplib hands every accepted socket to the
// task queue once.
class CountingQueue : public httplib::TaskQueue {
 public:
  // The counter is held by reference and has to outlive the queue. A kept-alive connection
  // occupies one of the 24 threads for as long as the server serves it.
  CountingQueue(std::atomic<std::size_t>& count) : count_(count), pool_(24) {}
  void enqueue(std::function<void()> fn) override {
    ++count_;
    pool_.enqueue(std::move(fn));
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  std::atomic<std::size_t>& count_;
  httplib::ThreadPool pool_;
};

// What a built-in route returns before it is written out. JSON bodies of successful answers get
// the base links added in handle; raw ones go out unchanged, as file downloads must.
struct Answer {
  int status = 200;
  json body;
  std::string raw;  // used when not empty or when body is discarded
  bool use_raw = false;
  std::string content_type = "application/json";
};

Answer ok(json body) { return Answer{200, std::move(body), {}, false, "application/json"}; }
Answer status(int code, std::string message) {
  return Answer{code, json{{"statusCode", code}, {"message", std::move(message)}}, {}, false, "application/json"};
}
// Marked raw so that handle neither serialises the null body as "null" nor sets a content type for
// a 204.
Answer no_content() {
  Answer a;
  a.status = 204;
  a.use_raw = true;
  return a;
}

}  // namespace

// Header names compare without regard to case, and the first match wins when a header was sent
// more than once.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (iequal(k, name)) return v;
  return std::nullopt;
}

// Parsing and writing the body again drops white space and sorts object keys, so two bodies that
// mean the same compare equal as text. A body that is not JSON gives an empty string.
std::string RecordedRequest::json_body() const {
  try {
    return json::parse(body).dump();
  } catch (const json::exception&) {
    return {};
  }
}

std::vector<std::pair<std::string, std::string>> RecordedRequest::query_pairs() const { return parse_query(query); }

// Gives the first value of a repeated parameter; code that has to honour repeats walks query_pairs
// instead.
std::optional<std::string> RecordedRequest::query_value(const std::string& name) const {
  for (auto& [k, v] : query_pairs())
    if (k == name) return v;
  return std::nullopt;
}

struct FakeConfluence::Impl : FakeSite {
  FakeOptions options;
  httplib::Server server;
  std::thread thread;
  int port = 0;
  // Atomic because the task queue counts connections without taking the mutex.
  std::atomic<std::size_t> connections{0};

  mutable std::mutex mutex;
  std::condition_variable stopping_cv;
  bool stopping = false;
  std::vector<FakeSpace> spaces_;
  std::map<std::string, FakeContent> contents_;
  // One counter serves pages, comments, attachments and properties, so a number is not handed out
  // twice. Attachments add the "att" prefix to theirs.
  std::int64_t next_id = 1000;
  std::int64_t next_space_id = 98000;
  json current_user = json{{"type", "known"}, {"username", "tester"}, {"userKey", "key-tester"},
                           {"displayName", "Test User"}};
  // A plan of faults for one method and path. Its steps are used up one request at a time, and
  // `next` is the index of the step to play next; when it reaches the end, the plan has no more
  // effect.
  struct Fault {
    std::string method;
    std::string path;
    std::vector<FaultStep> steps;
    std::size_t next = 0;
  };
  std::vector<Fault> faults;
  std::vector<RecordedRequest> log;
  std::vector<std::pair<std::string, FakeRoutes>> extra_routes;

  std::string new_id() override { return std::to_string(next_id++); }
  // Both editions name attachments "att" and digits.
  std::string new_attachment_id() { return "att" + new_id(); }
  std::vector<FakeSpace>& spaces() override { return spaces_; }
  std::map<std::string, FakeContent>& contents() override { return contents_; }
  FakeReply page_of(const std::vector<nlohmann::json>& all, const RecordedRequest& rec) const override {
    Answer a = page_answer(all, rec);
    return FakeReply{a.status, a.body.dump(), a.content_type};
  }

  // Waits, but returns at once when the server stops.
  void wait(std::chrono::milliseconds d) {
    // The condition variable releases the mutex while it sleeps, so other requests are served
    // meanwhile. The caller must not hold the mutex, since this takes it.
    std::unique_lock lock(mutex);
    stopping_cv.wait_for(lock, d, [&] { return stopping; });
  }

  // Called with the mutex held, as it moves the plan's position. Plans are tried in the order they
  // were added, and one that is used up is passed over, so a later plan for the same path takes
  // over from it. An empty method fits any request.
  std::optional<FaultStep> take_fault(const std::string& method, const std::string& path) {
    for (auto& f : faults) {
      if (!f.method.empty() && f.method != method) continue;
      bool match = f.path == path ||
                   (!f.path.empty() && f.path.back() == '*' && path.starts_with(f.path.substr(0, f.path.size() - 1)));
      if (!match || f.next >= f.steps.size()) continue;
      return f.steps[f.next++];
    }
    return std::nullopt;
  }

  // ---- JSON shapes ---------------------------------------------------------

  const FakeSpace* find_space(const std::string& key) const {
    for (const auto& s : spaces_)
      if (s.key == key) return &s;
    return nullptr;
  }

  json space_json(const FakeSpace& s, bool homepage) const {
    json j{{"id", s.id}, {"key", s.key}, {"name", s.name}, {"type", s.type},
           {"_links", {{"webui", "/display/" + s.key}}}};
    if (homepage && s.homepage_id) j["homepage"] = {{"id", *s.homepage_id}, {"type", "page"}};
    return j;
  }

  // Climbs from parent to parent and then reverses, so the root comes first: for C under B under A
  // the result is A, B. A parent that is not in the store is still listed, but ends the climb.
  std::vector<std::string> ancestors(const FakeContent& c) const {
    std::vector<std::string> chain;
    // Remembers the parents already met, so that pages made parents of each other end the loop
    // instead of running forever.
    std::set<std::string> seen;
    auto parent = c.parent_id;
    while (parent && !seen.count(*parent)) {
      seen.insert(*parent);
      chain.push_back(*parent);
      auto it = contents_.find(*parent);
      if (it == contents_.end()) break;
      parent = it->second.parent_id;
    }
    std::reverse(chain.begin(), chain.end());
    return chain;
  }

  json content_json(const FakeContent& c, const std::string& expand) const override {
    // Compares whole comma-separated names: an expansion of "metadata.labels" does not also switch
    // on "metadata", nor "body.storage" anything called "body".
    auto has = [&](std::string_view what) {
      std::string_view e = expand;
      std::size_t pos = 0;
      while (pos <= e.size()) {
        std::size_t comma = e.find(',', pos);
        if (comma == std::string_view::npos) comma = e.size();
        if (e.substr(pos, comma - pos) == what) return true;
        pos = comma + 1;
      }
      return false;
    };
    json j{{"id", c.id}, {"type", c.type}, {"status", c.status}, {"title", c.title}};
    j["_links"] = {{"webui", "/pages/viewpage.action?pageId=" + c.id}};
    if (c.type == "attachment") {
      // The file name is encoded so that a slash or question mark in it stays within its path
      // segment. The link leaves out the context path because clients read it against the base
      // link, which already ends with it.
      j["_links"]["download"] = "/download/attachments/" + c.container_id.value_or("") + "/" +
                                percent_encode(c.title) + "?version=" + std::to_string(c.version) + "&api=v2";
      if (has("metadata")) {
        j["metadata"] = {{"mediaType", c.media_type}};
        if (c.attachment_comment) j["metadata"]["comment"] = *c.attachment_comment;
      }
      if (has("extensions")) j["extensions"] = {{"fileSize", c.body.size()}, {"mediaType", c.media_type}};
    }
    if (has("space")) {
      if (const FakeSpace* s = find_space(c.space_key)) j["space"] = space_json(*s, false);
    }
    if (has("version")) j["version"] = {{"number", c.version}, {"when", c.updated}};
    if (has("ancestors")) {
      json a = json::array();
      for (const auto& id : ancestors(c)) a.push_back({{"id", id}, {"type", "page"}});
      j["ancestors"] = a;
    }
    // An attachment keeps its file's bytes in `body`. They are no storage markup, and serialising
    // bytes that are not UTF-8 as a JSON string would throw.
    if (has("body.storage") && c.type != "attachment")
      j["body"] = {{"storage", {{"value", c.body}, {"representation", "storage"}}}};
    if (has("history"))
      j["history"] = {{"createdDate", c.created},
                      {"createdBy", {{"displayName", c.author}}},
                      {"lastUpdated", {{"when", c.updated}}}};
    if (has("metadata.labels")) {
      // As the services embed it: the first page of the label listing, with
      // its own size, limit and next link.
      auto cap = options.listing_caps.find("label");
      // The smaller of the embedding limit and the label listing's own cap applies. With a cap of
      // 50 and 60 labels, 50 are embedded and the next link asks for "limit=50&start=50".
      const std::size_t limit = std::min<std::size_t>(
          kEmbeddedLabelLimit, cap != options.listing_caps.end() ? cap->second : options.page_cap);
      json labels = json::array();
      for (std::size_t i = 0; i < c.labels.size() && i < limit; ++i)
        labels.push_back({{"prefix", "global"}, {"name", c.labels[i]}});
      json embedded{{"results", labels}, {"start", 0}, {"limit", limit}, {"size", labels.size()},
                    {"_links", json::object()}};
      if (c.labels.size() > limit)
        embedded["_links"]["next"] =
            options.api_prefix + "/content/" + c.id + "/label?limit=" + std::to_string(limit) + "&start=" +
            std::to_string(limit);
      j["metadata"]["labels"] = embedded;
    }
    if (c.container_id && c.type == "comment") j["container"] = {{"id", *c.container_id}};
    // "children.attachment" (implied by any expansion below it, such as
    // "children.attachment.version", whose rest applies to each attachment):
    // the first window of the attachment listing, with its own start, limit,
    // size and a next link when more follow.
    std::string attachment_expand;
    bool attachments = false;
    // Gathers what is asked of the attachments themselves:
    // "children.attachment.version,children.attachment.metadata" leaves "version,metadata" to be
    // used as the expansion of each attachment in the window.
    for (std::size_t pos = 0; pos <= expand.size();) {
      std::size_t comma = expand.find(',', pos);
      if (comma == std::string::npos) comma = expand.size();
      const std::string_view part = std::string_view(expand).substr(pos, comma - pos);
      constexpr std::string_view kChildren = "children.attachment";
      if (part == kChildren) attachments = true;
      // The character after the name has to be a dot, so a longer word that merely begins the same
      // way is not taken for an expansion below it.
      if (part.starts_with(kChildren) && part.size() > kChildren.size() && part[kChildren.size()] == '.') {
        attachments = true;
        if (!attachment_expand.empty()) attachment_expand += ',';
        attachment_expand += part.substr(kChildren.size() + 1);
      }
      pos = comma + 1;
    }
    if (attachments && c.type != "attachment") {
      json window = json::array();
      std::size_t all = 0;
      // The store is ordered by ID as text, which decides which attachments fall into the first
      // window.
      for (const auto& [other_id, other] : contents_) {
        if (other.type != "attachment" || other.container_id != c.id) continue;
        // The count goes on past the window, because the next link depends on the total, but JSON
        // is built for the first 25 alone. The inner call goes no deeper, since attachments get no
        // embedded attachments of their own.
        if (all++ < kEmbeddedAttachmentLimit) window.push_back(content_json(other, attachment_expand));
      }
      json embedded{{"results", window}, {"start", 0}, {"limit", kEmbeddedAttachmentLimit},
                    {"size", window.size()}, {"_links", json::object()}};
      embedded["_links"]["self"] = link_path(options.api_prefix + "/content/" + c.id + "/child/attachment");
      if (all > kEmbeddedAttachmentLimit)
        embedded["_links"]["next"] = link_path(options.api_prefix + "/content/" + c.id + "/child/attachment?limit=" +
                                               std::to_string(kEmbeddedAttachmentLimit) + "&start=" +
                                               std::to_string(kEmbeddedAttachmentLimit));
      j["children"]["attachment"] = embedded;
    }
    return j;
  }

  json property_json(const std::string& key, const FakeProperty& p) const {
    return json{{"id", p.id}, {"key", key}, {"value", p.value},
                {"version", {{"number", p.version}, {"when", "2024-05-02T10:00:00.000Z"}}}};
  }

  // A path from the site root as the services write it in links: relative
  // to "_links.base", so without the gateway root and the context path.
  std::string link_path(const std::string& path) const {
    // With the prefix "/ex/confluence/c1/wiki/rest/api" the part cut off is
    // "/ex/confluence/c1/wiki", so a path to content 7 becomes "/rest/api/content/7". A prefix
    // without "/rest/api" falls back to the context path, and a path that does not begin with the
    // part is returned whole.
    const std::string& prefix = options.api_prefix;
    const std::size_t api = prefix.rfind("/rest/api");
    const std::string before = api == std::string::npos ? options.context_path : prefix.substr(0, api);
    return path.starts_with(before) ? path.substr(before.size()) : path;
  }

  // Whether content is read in `status` ("status" of a read or listing,
  // "current" when it names none): content in that status, or any with
  // "any". Once current, content keeps a published version: saving it as a
  // draft later leaves it read as current. Content in the trash is read
  // only when asked for by its status.
  static bool served(const FakeContent& c, std::string_view status) {
    return c.status == status || status == "any" || (status == "current" && c.status == "draft" && c.published);
  }

  // One page of a listing: start/limit from the query, capped. A search
  // paged by cursor takes its position from "cursor" alone.
  Answer page_answer(const std::vector<json>& all, const RecordedRequest& rec, const std::string& listing = "") const {
    return page_answer(all.size(), [&](std::size_t i) { return all[i]; }, rec, listing);
  }

  // The window the request asks for of a listing of `count` items; `item`
  // builds the i-th, asked only for those in the window (a space's listing
  // would otherwise build every page of it for each window).
  Answer page_answer(std::size_t count, const std::function<json(std::size_t)>& item, const RecordedRequest& rec,
                     const std::string& listing = "") const {
    const bool by_cursor = listing == "search" && options.search_by_cursor;
    std::size_t start = 0, limit = options.default_limit;
    if (by_cursor) {
      // The cursor is "cur" and the position in hexadecimal, so "cur19" starts at item 25. A
      // cursor of another form starts the listing over from 0.
      if (auto c = rec.query_value("cursor"); c && c->starts_with("cur")) start = std::strtoull(c->c_str() + 3, nullptr, 16);
    } else if (auto s = rec.query_value("start")) {
      start = std::strtoull(s->c_str(), nullptr, 10);
    }
    if (auto l = rec.query_value("limit")) limit = std::strtoull(l->c_str(), nullptr, 10);
    auto cap = options.listing_caps.find(listing);
    // The request can ask for fewer items than the cap but not for more. A listing with a cap of
    // its own uses that one in place of the general page cap.
    limit = std::min(limit, cap != options.listing_caps.end() ? cap->second : options.page_cap);
    json results = json::array();
    // A start at or past the end gives an empty window rather than an error, and no next link.
    for (std::size_t i = start; i < count && results.size() < limit; ++i) results.push_back(item(i));
    json j{{"results", results}, {"start", start}, {"size", results.size()}};
    if (options.send_limit) j["limit"] = limit;
    if (options.send_total_size && !options.uncounted_listings.count(listing)) j["totalSize"] = count;
    j["_links"] = json::object();
    // A search paged by cursor gets its next link even when links are switched off, because the
    // client has no other way to learn the following cursor.
    if ((options.send_next_links || by_cursor) && start + results.size() < count) {
      std::vector<std::string> pairs;
      if (by_cursor) {
        std::ostringstream cursor;
        cursor << "cursor=cur" << std::hex << start + results.size();
        pairs = {"next=true", cursor.str()};
      }
      // The next link repeats the request's own parameters, so filters and expansions hold for the
      // following window, and drops the old position. A first window of 25 out of 60, asked with
      // "limit=25", links to "limit=25&start=25".
      for (auto& [k, v] : rec.query_pairs())
        if (k != "start" && k != "cursor" && k != "next") pairs.push_back(percent_encode(k) + "=" + percent_encode(v));
      if (!by_cursor) pairs.push_back("start=" + std::to_string(start + results.size()));
      std::string next = link_path(rec.path);
      for (std::size_t i = 0; i < pairs.size(); ++i) next += (i == 0 ? "?" : "&") + pairs[i];
      j["_links"]["next"] = next;
    }
    return ok(j);
  }

  // ---- routes --------------------------------------------------------------

  Answer route(const httplib::Request& req, const RecordedRequest& rec, const std::vector<std::string>& seg) {
    const std::string& m = req.method;
    auto q = [&](const char* name) { return rec.query_value(name); };
    // Held until the answer is built, which keeps the pointers into the store taken below valid.
    // The helpers called from here (search, create_content, update_content, upload) rely on it and
    // must not lock again, as the mutex is not recursive.
    std::lock_guard lock(mutex);
    const std::size_t n = seg.size();

    if (n == 2 && seg[0] == "user" && seg[1] == "current" && m == "GET") return ok(current_user);

    if (n >= 1 && seg[0] == "space") {
      // A plain substring test, so "homepage" counts wherever it stands in the expansion list,
      // "homepage.version" included.
      bool homepage = q("expand").value_or("").find("homepage") != std::string::npos;
      if (n == 1 && m == "GET") {
        // As documented: "spaceKey" (both editions) and "spaceId" (Cloud)
        // may each be given more than once and narrow the listing to those
        // spaces; keys compare exactly.
        std::set<std::string> keys, ids;
        // Walks the pairs instead of asking for one value, because a repeated parameter has to add
        // to the set. An empty set sets no condition; when both sets are filled, a space has to be
        // in each.
        for (const auto& [k, v] : rec.query_pairs()) {
          if (k == "spaceKey") keys.insert(v);
          if (k == "spaceId") ids.insert(v);
        }
        std::vector<json> all;
        for (const auto& s : spaces_) {
          if (!keys.empty() && !keys.count(s.key)) continue;
          if (!ids.empty() && !ids.count(std::to_string(s.id))) continue;
          all.push_back(space_json(s, homepage));
        }
        return page_answer(all, rec, "space");
      }
      if (n == 2 && m == "GET") {
        const FakeSpace* s = find_space(seg[1]);
        if (!s) return status(404, "No space with key : " + seg[1]);
        return ok(space_json(*s, homepage));
      }
    }

    if (n >= 1 && seg[0] == "content") {
      if (n == 1 && m == "GET") {
        auto space = q("spaceKey");
        auto type = q("type").value_or("page");
        auto title = q("title");
        std::vector<const FakeContent*> all;
        const std::string status = q("status").value_or("current");
        for (const auto& [id, c] : contents_) {
          if (c.type != type || !served(c, status)) continue;
          if (space && c.space_key != *space) continue;
          if (title && c.title != *title) continue;
          all.push_back(&c);
        }
        const std::string expand = q("expand").value_or("");
        // The matches are collected as pointers and turned into JSON just for the window asked
        // for. The expansion text is captured by reference and has to live until page_answer
        // returns.
        return page_answer(all.size(), [&](std::size_t i) { return content_json(*all[i], expand); }, rec, "content");
      }
      if (n == 1 && m == "POST") return create_content(req.body);
      if (n == 2 && seg[1] == "search" && m == "GET") return search(rec);

      const std::string& id = seg.size() > 1 ? seg[1] : std::string();
      auto it = contents_.find(id);
      if (n >= 2 && it == contents_.end()) return status(404, "No content found with id: ContentId{id=" + id + "}");
      // Null only for a path of one segment, such as a DELETE of "content" itself. The branches
      // that use it below require at least two segments.
      FakeContent* c = n >= 2 ? &it->second : nullptr;

      if (n == 2 && m == "GET") {
        if (!served(*c, q("status").value_or("current"))) return status(404, "No content found with id: " + id);
        return ok(content_json(*c, q("expand").value_or("")));
      }
      if (n == 2 && m == "PUT") return update_content(*c, req.body);
      if (n == 2 && m == "DELETE") {
        // Removes this one entry. Child pages, comments and attachments that name it stay in the
        // store.
        contents_.erase(it);
        return no_content();
      }
      // The services list no labels or properties of a draft never
      // published, nor of content in the trash: those listings answer 404.
      const bool unlisted = c && !served(*c, "current");
      if (n == 3 && seg[2] == "label") {
        if (m == "GET") {
          if (unlisted) return status(404, "No content found with id: " + id);
          std::vector<json> all;
          for (const auto& l : c->labels) all.push_back({{"prefix", "global"}, {"name", l}, {"id", "1"}});
          return page_answer(all, rec, "label");
        }
        if (m == "POST") {
          json body;
          try {
            body = json::parse(req.body);
          } catch (const json::exception&) {
            return status(400, "invalid JSON");
          }
          // A label the content already has is skipped, so posting it twice leaves it listed once.
          for (const auto& l : body)
            if (std::find(c->labels.begin(), c->labels.end(), l.value("name", "")) == c->labels.end())
              c->labels.push_back(l.value("name", ""));
          // The answer carries the full set of labels after the change, not just the new ones, and
          // is not cut into windows.
          json results = json::array();
          for (const auto& l : c->labels) results.push_back({{"prefix", "global"}, {"name", l}});
          return ok(json{{"results", results}});
        }
        if (m == "DELETE") {
          auto name = q("name").value_or("");
          auto pos = std::find(c->labels.begin(), c->labels.end(), name);
          if (pos == c->labels.end()) return status(404, "label not found");
          c->labels.erase(pos);
          return no_content();
        }
      }
      if (n >= 3 && seg[2] == "property") {
        if (n == 3 && m == "GET") {
          if (unlisted) return status(404, "No content found with id: " + id);
          std::vector<json> all;
          for (const auto& [k, p] : c->properties) all.push_back(property_json(k, p));
          return page_answer(all, rec, "property");
        }
        if (n == 3 && m == "POST") {
          json body;
          try {
            body = json::parse(req.body);
          } catch (const json::exception&) {
            return status(400, "invalid JSON");
          }
          std::string key = body.value("key", "");
          // Creating never overwrites: an existing property has to be changed by PUT with its next
          // version number. A new property starts at version 1.
          if (c->properties.count(key)) return status(409, "property already exists");
          FakeProperty p{new_id(), body.value("value", json()), 1};
          c->properties[key] = p;
          return ok(property_json(key, p));
        }
        if (n == 4) {
          const std::string& key = seg[3];
          auto pit = c->properties.find(key);
          if (m == "GET") {
            if (pit == c->properties.end()) return status(404, "property not found");
            return ok(property_json(key, pit->second));
          }
          if (m == "PUT") {
            if (pit == c->properties.end()) return status(404, "property not found");
            json body;
            try {
              body = json::parse(req.body);
            } catch (const json::exception&) {
              return status(400, "invalid JSON");
            }
            // Under this option the request has to repeat the ID the property was given when it
            // was stored, as a string. An absent ID, a number or the ID of another property is
            // refused before the version is looked at.
            if (options.property_update_needs_id &&
                (!body.contains("id") || !body["id"].is_string() || body["id"] != pit->second.id))
              return status(400, "The property id is required and must be that of property " + key);
            std::uint64_t wanted = body.contains("version") ? body["version"].value("number", 0ull) : 0;
            // The number has to be exactly one above the stored one, so of two writers who both
            // read version 2 and send 3, the second gets the 409. A request without a version
            // counts as 0.
            if (wanted != pit->second.version + 1) return status(409, "stale property version");
            pit->second.value = body.value("value", json());
            pit->second.version = wanted;
            return ok(property_json(key, pit->second));
          }
          if (m == "DELETE") {
            if (pit == c->properties.end()) return status(404, "property not found");
            c->properties.erase(pit);
            return no_content();
          }
        }
      }
      // Answers the GET listing for any kind of child, attachments included, so the attachment
      // block further down sees the other methods and the longer paths.
      if (n == 4 && seg[2] == "child" && m == "GET") {
        std::string want = seg[3] == "page" ? "page" : seg[3];
        std::vector<const FakeContent*> all;
        for (const auto& [cid, other] : contents_) {
          // Pages hang on their parent through `parent_id`, and only those read as current are
          // listed. Comments and attachments hang on their content through `container_id` and are
          // listed whatever their status.
          bool child = want == "page" ? (other.type == "page" && other.parent_id == id && served(other, "current"))
                                      : (other.type == want && other.container_id == id);
          if (child) all.push_back(&other);
        }
        const std::string expand = q("expand").value_or("");
        return page_answer(all.size(), [&](std::size_t i) { return content_json(*all[i], expand); }, rec, "child");
      }
      // The number of segments tells the actions apart: four for a new upload, five to delete, six
      // for new data or a download.
      if (n >= 4 && seg[2] == "child" && seg[3] == "attachment") {
        if (n == 4 && m == "POST") return upload(*c, req, std::nullopt);
        if (n == 6 && seg[5] == "data" && m == "POST") return upload(*c, req, seg[4]);
        if (n == 6 && seg[5] == "download" && m == "GET" && options.attachment_download_route) {
          auto ait = contents_.find(seg[4]);
          // An attachment is found only below the content that holds it; its ID under another
          // page's path answers 404.
          if (ait == contents_.end() || ait->second.type != "attachment" || ait->second.container_id != id)
            return status(404, "attachment not found");
          Answer a;
          a.use_raw = true;
          a.raw = ait->second.body;
          a.content_type = ait->second.media_type;
          return a;
        }
        if (n == 5 && m == "DELETE") {
          auto ait = contents_.find(seg[4]);
          if (ait == contents_.end() || ait->second.type != "attachment" || ait->second.container_id != id)
            return status(404, "attachment not found");
          contents_.erase(ait);
          return no_content();
        }
      }
    }
    return status(404, "no route for " + m + " " + rec.path);
  }

  // Titles as the services compare them: ignoring case in every script
  // (the C library's Unicode lower case, not velmora's own table).
  static std::wstring lower_title(const std::string& utf8) {
    // Created once, on first use, and kept for the life of the process.
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    std::wstring out;
    std::mbstate_t state{};
    const char* at = utf8.data();
    const char* end = at + utf8.size();
    // The locale is switched for the calling thread alone and put back before returning, so other
    // threads and the process-wide locale do not notice.
    const locale_t before = uselocale(unicode);
    while (at < end) {
      wchar_t wc = 0;
      const std::size_t n = std::mbrtowc(&wc, at, static_cast<std::size_t>(end - at), &state);
      // Zero means a null character. The two error results of mbrtowc are the largest values of
      // size_t and so exceed the bytes left. In each case one byte is taken as it is and the state
      // is reset, so a title with broken UTF-8 still compares, byte by byte at the broken places.
      if (n == 0 || n > static_cast<std::size_t>(end - at)) {
        out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*at++)));
        state = {};
        continue;
      }
      out.push_back(static_cast<wchar_t>(std::towlower(static_cast<wint_t>(wc))));
      at += n;
    }
    uselocale(before);
    return out;
  }

  Answer search(const RecordedRequest& rec) {
    // Understands the conditions velmora writes: space = KEY, id in (...),
    // text ~ "..." / title ~ "..." and title = "..." or title in ("...",
    // ...) (the whole title, ignoring case, as the services match it);
    // every other condition is ignored.
    std::string cql = rec.query_value("cql").value_or("");
    // The marker includes the opening quote, so the text starts right behind it and runs to the
    // next unescaped quote. A backslash makes the character after it literal: a\"b within the
    // quotes yields a"b. Without the marker the result is empty and sets no condition.
    auto quoted_after = [&](const std::string& marker) -> std::optional<std::string> {
      auto pos = cql.find(marker);
      if (pos == std::string::npos) return std::nullopt;
      pos += marker.size();
      std::string out;
      for (; pos < cql.size() && cql[pos] != '"'; ++pos) {
        if (cql[pos] == '\\' && pos + 1 < cql.size()) ++pos;
        out += cql[pos];
      }
      return out;
    };
    auto text = quoted_after("text ~ \"");
    auto title = quoted_after("title ~ \"");
    auto exact_title = quoted_after("title = \"");
    std::optional<std::string> space;
    // The key may be quoted or bare, and ends at a quote, a space or a closing parenthesis. The 8
    // is the length of "space = ".
    if (auto pos = cql.find("space = "); pos != std::string::npos) {
      std::string rest = cql.substr(pos + 8);
      if (!rest.empty() && rest[0] == '"') rest = rest.substr(1);
      std::size_t end = rest.find_first_of("\" )");
      space = rest.substr(0, end);
    }
    std::optional<std::set<std::string>> ids;
    if (auto pos = cql.find("id in ("); pos != std::string::npos) {
      // Engaged even when the list turns out empty. "id in ()" therefore matches nothing, while a
      // query without the condition leaves the optional unset and matches any ID.
      ids.emplace();
      std::string list = cql.substr(pos + 7, cql.find(')', pos) - pos - 7);
      for (std::size_t at = 0; at <= list.size();) {
        std::size_t comma = list.find(',', at);
        if (comma == std::string::npos) comma = list.size();
        std::string one = list.substr(at, comma - at);
        // Trims spaces and quotes from both ends. For a piece made of nothing else the first erase
        // removes everything, and the second then works on an empty string.
        one.erase(0, one.find_first_not_of(" \""));
        one.erase(one.find_last_not_of(" \"") + 1);
        if (!one.empty()) ids->insert(one);
        at = comma + 1;
      }
    }
    std::optional<std::set<std::wstring>> titles;
    if (auto pos = cql.find("title in ("); pos != std::string::npos) {
      titles.emplace();
      // Titles are read quote by quote instead of being cut at commas, so a comma or closing
      // parenthesis inside a title does not end it. Only a parenthesis outside quotes closes the
      // list.
      for (pos += 10; pos < cql.size() && cql[pos] != ')';) {
        if (cql[pos] != '"') {
          ++pos;
          continue;
        }
        std::string one;
        for (++pos; pos < cql.size() && cql[pos] != '"'; ++pos) {
          if (cql[pos] == '\\' && pos + 1 < cql.size()) ++pos;
          one += cql[pos];
        }
        ++pos;
        titles->insert(lower_title(one));
      }
    }
    std::vector<json> all;
    // The conditions found are joined by "and", whatever operators the query has between them.
    // Attachments, unpublished drafts and trashed content do not turn up in a search.
    for (const auto& [id, c] : contents_) {
      if (c.type == "attachment" || !served(c, "current")) continue;
      if (ids && !ids->contains(id)) continue;
      if (titles && !titles->contains(lower_title(c.title))) continue;
      if (space && c.space_key != *space) continue;
      // Plain substring search that minds case, in the title or the stored markup. The lower-case
      // comparison is kept for whole titles.
      if (text && c.title.find(*text) == std::string::npos && c.body.find(*text) == std::string::npos) continue;
      if (title && c.title.find(*title) == std::string::npos) continue;
      if (exact_title && lower_title(c.title) != lower_title(*exact_title)) continue;
      // A hit carries its space but no body or version, whatever expansion the request names.
      all.push_back(content_json(c, "space"));
    }
    return page_answer(all, rec, "search");
  }

  Answer create_content(const std::string& raw) {
    json body;
    try {
      body = json::parse(raw);
    } catch (const json::exception&) {
      return status(400, "invalid JSON");
    }
    FakeContent c;
    c.id = new_id();
    c.type = body.value("type", "page");
    c.status = body.value("status", "current");
    c.title = body.value("title", "");
    if (body.contains("body")) c.body = body["body"]["storage"].value("value", "");
    // A comment takes its space and its title from the content it belongs to, so that content has
    // to exist: one on a page called "Plan" is titled "Re: Plan". Comments skip the checks for
    // space, parent and title that other content goes through.
    if (c.type == "comment") {
      c.container_id = body["container"].value("id", "");
      auto it = contents_.find(*c.container_id);
      if (it == contents_.end()) return status(404, "container not found");
      c.space_key = it->second.space_key;
      c.title = "Re: " + it->second.title;
    } else {
      if (!body.contains("space")) return status(400, "space is required");
      c.space_key = body["space"].value("key", "");
      if (!find_space(c.space_key)) return status(404, "No space with key : " + c.space_key);
      // The last ancestor is the direct parent; those before it are not looked at. An absent or
      // empty list leaves the content at the top of the space.
      if (body.contains("ancestors") && !body["ancestors"].empty())
        c.parent_id = body["ancestors"].back().value("id", "");
      if (title_taken(c, c.title)) return status(400, "A page with this title already exists");
    }
    // Stored after the checks have passed, so a refused creation changes nothing but the ID
    // counter.
    contents_[c.id] = c;
    return ok(content_json(c, "version,space,ancestors,body.storage,history"));
  }

  // As the services: titles are unique among a space's pages (compared
  // ignoring case) and among its blog posts.
  bool title_taken(const FakeContent& c, const std::string& title) const {
    if (c.type != "page" && c.type != "blogpost") return false;
    auto fold = [&](const std::string& t) {
      if (c.type == "page") return lower_title(t);
      // Blog post titles are widened byte by byte, just to have the same type as folded page
      // titles. Case therefore matters between posts: "News" and "news" can stand side by side.
      return std::wstring(t.begin(), t.end());
    };
    // The content's own entry is left out, so an update that keeps its title, or changes only its
    // case, is not refused.
    for (const auto& [id, other] : contents_)
      if (id != c.id && other.space_key == c.space_key && other.type == c.type && fold(other.title) == fold(title))
        return true;
    return false;
  }

  // The checks come before the first assignment, so an update refused by them leaves the content
  // as it was. Fields the request does not name keep their values.
  Answer update_content(FakeContent& c, const std::string& raw) {
    json body;
    try {
      body = json::parse(raw);
    } catch (const json::exception&) {
      return status(400, "invalid JSON");
    }
    if (options.content_update_needs_title)
      for (const char* field : {"title", "type", "version"})
        if (!body.contains(field) || body[field].is_null())
          return status(400, std::string("The update must include ") + field);
    std::uint64_t wanted = body.contains("version") ? body["version"].value("number", 0ull) : 0;
    if (wanted != c.version + 1)
      return status(409, "Version must be incremented on update. Current version is: " + std::to_string(c.version));
    if (body.contains("title") && title_taken(c, body.value("title", c.title)))
      return status(400, "A page with this title already exists");
    c.version = wanted;
    if (body.contains("title")) c.title = body.value("title", c.title);
    // Has to come before the status is overwritten. Content that was current and is now saved as a
    // draft is marked as published here and stays readable as current; after the assignment its
    // old status would be gone.
    if (c.status == "current") c.published = true;
    if (body.contains("status")) c.status = body.value("status", c.status);
    if (body.contains("body")) c.body = body["body"]["storage"].value("value", c.body);
    if (body.contains("ancestors") && !body["ancestors"].empty())
      c.parent_id = body["ancestors"].back().value("id", "");
    c.updated = "2024-06-01T12:00:00.000Z";
    return ok(content_json(c, "version,space,ancestors,body.storage,history"));
  }

  // With `replace` the bytes go into the attachment of that ID, which keeps its ID and title and
  // moves up one version, whatever file name was sent. Without it a new attachment is added to the
  // owner.
  Answer upload(FakeContent& owner, const httplib::Request& req, std::optional<std::string> replace) {
    // The header is required for creating and replacing alike, and its value compares without
    // regard to case.
    if (!iequal(req.get_header_value("X-Atlassian-Token"), "nocheck")) return status(403, "XSRF check failed");
    if (!req.has_file("file")) return status(400, "no file part");
    auto file = req.get_file_value("file");
    std::optional<std::string> comment;
    if (req.has_file("comment")) comment = req.get_file_value("comment").content;
    FakeContent* target = nullptr;
    if (replace) {
      auto it = contents_.find(*replace);
      if (it == contents_.end() || it->second.type != "attachment") return status(404, "attachment not found");
      target = &it->second;
      target->version += 1;
    } else {
      // Names compare exactly and within one owner, so the same file name may be attached to two
      // different pages.
      for (const auto& [id, c] : contents_)
        if (c.type == "attachment" && c.container_id == owner.id && c.title == file.filename)
          return status(400, "Cannot add a new attachment with same file name as an existing attachment");
      FakeContent a;
      a.id = new_attachment_id();
      a.type = "attachment";
      a.title = file.filename;
      a.container_id = owner.id;
      a.space_key = owner.space_key;
      // The pointer stays valid because entries of a std::map do not move when others are added.
      target = &(contents_[a.id] = a);
    }
    target->body = file.content;
    target->media_type = file.content_type.empty() ? "application/octet-stream" : file.content_type;
    // Assigned even when no comment part was sent, so replacing a file without one clears the
    // earlier comment.
    target->attachment_comment = comment;
    json j = content_json(*target, "version,metadata,extensions");
    // The two answers differ in shape: a replacement gives the attachment itself, a creation gives
    // a list holding it.
    if (replace) return ok(j);
    return ok(json{{"results", json::array({j})}, {"size", 1}});
  }

  Answer download(const std::vector<std::string>& seg) {
    // /download/attachments/{content}/{file name}
    std::lock_guard lock(mutex);
    // The segments are "download", "attachments", the content's ID and the file name, already
    // decoded. The version in the query plays no part, so the latest bytes are served.
    if (seg.size() != 4) return status(404, "not found");
    for (const auto& [id, c] : contents_)
      if (c.type == "attachment" && c.container_id == seg[2] && c.title == seg[3]) {
        Answer a;
        a.use_raw = true;
        a.raw = c.body;
        a.content_type = c.media_type;
        return a;
      }
    return status(404, "attachment not found");
  }

  // As the services do, a whole answer names the base its relative links
  // ("webui", "download", "next") are read against.
  json with_base_links(json body) const {
    // The body has to be a JSON object, which both callers check first. Links already there are
    // kept and the base is added to them.
    json& links = body["_links"];
    if (!links.is_object()) links = json::object();
    // A configured site address replaces the local one, so the links can name a site other than
    // the address the client connects to.
    const std::string site = options.site_url.empty() ? "http://127.0.0.1:" + std::to_string(port) : options.site_url;
    links["base"] = site + options.context_path;
    links["context"] = options.context_path;
    return body;
  }

  void handle(const httplib::Request& req, httplib::Response& res, const std::vector<RecordedPart>* ordered = nullptr) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.target = req.target;
    auto qpos = req.target.find('?');
    // Path and query are cut from the raw target, before any decoding. The log thus shows what was
    // sent, and an encoded slash is still encoded when the path is split into segments.
    rec.path = req.target.substr(0, qpos);
    rec.query = qpos == std::string::npos ? std::string() : req.target.substr(qpos + 1);
    for (const auto& [k, v] : req.headers) rec.headers.emplace_back(k, v);
    rec.body = req.body;
    if (ordered) rec.parts = *ordered;

    std::optional<FaultStep> fault;
    std::chrono::milliseconds latency;
    std::string expected_auth;
    {
      // Logging and picking the fault are one step under the lock, so with parallel requests the
      // faults are played in the order of the log. The lock is released before the waits below;
      // otherwise a delayed request would hold up the others.
      std::lock_guard lock(mutex);
      log.push_back(rec);
      fault = take_fault(rec.method, rec.path);
      latency = options.latency;
      expected_auth = options.expected_authorization;
    }
    if (latency.count() > 0) wait(latency);
    if (fault && fault->delay.count() > 0) wait(fault->delay);
    // The order of these cases matters when a step sets several: closing goes before dropping, and
    // dropping before a status. A step with just a delay falls through and gets the regular
    // answer, late.
    if (fault && fault->close) {
      close_connection_of(req);
      return;
    }
    if (fault && fault->drop) {
      res.status = 200;
      // Announces 1000 bytes and then fails without writing one, so the client sees a good status
      // line and headers but a body that breaks off.
      res.set_content_provider(
          1000, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return;
    }
    if (fault && fault->status != 0) {
      res.status = fault->status;
      for (const auto& [k, v] : fault->headers) res.set_header(k, v);
      res.set_content(fault->body, fault->content_type);
      return;
    }

    // Comes after the faults, so a planned fault answers requests without credentials as well. An
    // empty expected value switches the check off.
    if (!expected_auth.empty() && req.get_header_value("Authorization") != expected_auth) {
      res.status = 401;
      res.set_content(R"({"statusCode":401,"message":"Authentication required"})", "application/json");
      return;
    }

    std::vector<std::string> seg;
    std::string_view p = rec.path;
    Answer answer;
    const std::string& prefix = options.api_prefix;
    // Cuts at the slashes first and decodes afterwards, so "a%2Fb" stays one segment with a slash
    // in it. A path ending in a slash yields an empty last segment, which counts towards the
    // number the routes compare.
    auto split = [&](std::string_view rest) {
      std::size_t pos = 0;
      while (pos <= rest.size()) {
        std::size_t slash = rest.find('/', pos);
        if (slash == std::string_view::npos) slash = rest.size();
        seg.push_back(percent_decode(rest.substr(pos, slash - pos), false));
        pos = slash + 1;
      }
    };
    std::optional<FakeReply> extra;
    {
      std::lock_guard lock(mutex);
      // Added routes come before the built-in ones, and the first matching prefix decides. The
      // slash is part of the match, so "/wiki/api/v2" does not claim "/wiki/api/v20/pages".
      for (const auto& [route_prefix, routes] : extra_routes) {
        if (!p.starts_with(route_prefix + "/")) continue;
        split(p.substr(route_prefix.size() + 1));
        extra = routes(rec, seg, *this);
        // A handler that finds no route ends the search: neither later prefixes nor the version 1
        // routes are tried.
        if (!extra) extra = FakeReply{404, R"({"statusCode":404,"message":"no route"})", "application/json"};
        break;
      }
    }
    if (extra) {
      if (extra->status >= 200 && extra->status < 300 && extra->content_type == "application/json") {
        // Parsed without exceptions: text that is not JSON gives a discarded value, which is no
        // object, and the reply then goes out as the handler wrote it.
        json body = json::parse(extra->body, nullptr, false);
        if (body.is_object()) extra->body = with_base_links(std::move(body)).dump();
      }
      res.status = extra->status;
      if (extra->status != 204) res.set_content(extra->body, extra->content_type);
      return;
    }
    if (p.starts_with(prefix + "/")) {
      split(p.substr(prefix.size() + 1));
      answer = route(req, rec, seg);
    } else if (p.starts_with(options.context_path + "/download/")) {
      // The context path and its slash are cut off but "download" is kept, which is why the file
      // name is the fourth segment.
      split(p.substr(options.context_path.size() + 1));
      answer = download(seg);
    } else {
      answer = status(404, "no route for " + rec.path);
    }
    // Error answers carry no base links.
    if (!answer.use_raw && answer.status >= 200 && answer.status < 300 && answer.body.is_object())
      answer.body = with_base_links(std::move(answer.body));
    res.status = answer.status;
    if (answer.use_raw) {
      if (answer.status != 204) res.set_content(answer.raw, answer.content_type);
    } else {
      res.set_content(answer.body.dump(), answer.content_type);
    }
  }
};

FakeConfluence::FakeConfluence(FakeOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  auto& s = impl_->server;
  // The server takes ownership of the queue it gets here. The counter belongs to `impl_`, which
  // also holds the server and so outlives the queue.
  s.new_task_queue = [this] { return new CountingQueue(impl_->connections); };
  s.set_tcp_nodelay(true);
  // A high request limit keeps the server from closing busy connections by itself, which would
  // raise the connection count. The short idle time on the next line gives a thread back one
  // second after its client falls silent.
  s.set_keep_alive_max_count(100000);
  s.set_keep_alive_timeout(1);
  s.set_payload_max_length(64 * 1024 * 1024);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
  // Requests with a body are read here, so the parts of a form keep the
  // order in which they were sent.
  auto with_body = [this](const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& reader) {
    // The request is read-only and its body has not been read yet in this kind of handler, so a
    // copy is filled in and passed on.
    httplib::Request copy = req;
    std::vector<RecordedPart> parts;
    if (req.is_multipart_form_data()) {
      // The first callback opens a part when its headers arrive. The second may run several times
      // for one part, each time with a further piece of its content, which belongs to the part
      // opened last.
      reader(
          [&](const httplib::MultipartFormData& part) {
            parts.push_back({part.name, part.filename, part.content_type, {}});
            return true;
          },
          [&](const char* data, std::size_t n) {
            parts.back().content.append(data, n);
            return true;
          });
      // The copy's `files` is what upload looks its parts up in by name; the order of sending
      // survives only in the vector, which goes to the log.
      for (const auto& p : parts)
        copy.files.emplace(p.name, httplib::MultipartFormData{p.name, p.content, p.file_name, p.content_type});
    } else {
      reader([&](const char* data, std::size_t n) {
        copy.body.append(data, n);
        return true;
      });
    }
    impl_->handle(copy, res, &parts);
  };
  s.Get(".*", handler);
  s.Post(".*", with_body);
  s.Put(".*", with_body);
  s.Delete(".*", handler);
  s.Patch(".*", with_body);
  s.Options(".*", handler);
  // Binding happens before the thread starts, so the port the system picked is known by the time
  // the constructor returns. The loop below then waits until the server is running.
  impl_->port = s.bind_to_any_port("127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeConfluence::~FakeConfluence() {
  {
    // The flag is set under the mutex so that a request just about to wait cannot miss it. Waking
    // the delayed requests before stopping the server spares the destructor their remaining
    // delays.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopping_cv.notify_all();
  impl_->server.stop();
  // The thread uses `impl_`, so it has to end before that is destroyed.
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeConfluence::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }
int FakeConfluence::port() const { return impl_->port; }
const FakeOptions& FakeConfluence::options() const { return impl_->options; }
void FakeConfluence::set_options(FakeOptions options) {
  std::lock_guard lock(impl_->mutex);
  impl_->options = std::move(options);
}

// The reference points into a vector: adding another space may move the elements and leave it
// dangling, so finish with it before the next call.
FakeSpace& FakeConfluence::add_space(const std::string& key, const std::string& name) {
  std::lock_guard lock(impl_->mutex);
  FakeSpace s;
  s.id = impl_->next_space_id++;
  s.key = key;
  s.name = name;
  impl_->spaces_.push_back(s);
  return impl_->spaces_.back();
}

// Writes straight to the store without the checks a request goes through, so a test can set up a
// page in an unknown space or two pages of one title. Calls made here do not appear in the request
// log.
std::string FakeConfluence::add_page(const std::string& space_key, const std::string& title, const std::string& body,
                                     std::optional<std::string> parent_id) {
  std::lock_guard lock(impl_->mutex);
  FakeContent c;
  c.id = impl_->new_id();
  c.type = "page";
  c.title = title;
  c.space_key = space_key;
  c.body = body;
  c.parent_id = std::move(parent_id);
  impl_->contents_[c.id] = c;
  return c.id;
}

std::string FakeConfluence::add_blog_post(const std::string& space_key, const std::string& title,
                                          const std::string& body) {
  std::lock_guard lock(impl_->mutex);
  FakeContent c;
  c.id = impl_->new_id();
  c.type = "blogpost";
  c.title = title;
  c.space_key = space_key;
  c.body = body;
  impl_->contents_[c.id] = c;
  return c.id;
}

std::string FakeConfluence::add_comment(const std::string& content_id, const std::string& body) {
  std::lock_guard lock(impl_->mutex);
  FakeContent c;
  c.id = impl_->new_id();
  c.type = "comment";
  c.container_id = content_id;
  c.body = body;
  // Unlike a comment created by request, one on unknown content is stored too, with the space and
  // title it has by default.
  auto it = impl_->contents_.find(content_id);
  if (it != impl_->contents_.end()) {
    c.space_key = it->second.space_key;
    c.title = "Re: " + it->second.title;
  }
  impl_->contents_[c.id] = c;
  return c.id;
}

// The file name is not checked against the attachments the content already has.
std::string FakeConfluence::add_attachment(const std::string& content_id, const std::string& file_name,
                                           const std::string& data, const std::string& media_type) {
  std::lock_guard lock(impl_->mutex);
  FakeContent c;
  c.id = impl_->new_attachment_id();
  c.type = "attachment";
  c.container_id = content_id;
  c.title = file_name;
  c.body = data;
  c.media_type = media_type;
  auto it = impl_->contents_.find(content_id);
  if (it != impl_->contents_.end()) c.space_key = it->second.space_key;
  impl_->contents_[c.id] = c;
  return c.id;
}

void FakeConfluence::add_label(const std::string& content_id, const std::string& name) {
  std::lock_guard lock(impl_->mutex);
  // Throws std::out_of_range for an unknown ID. A label added twice is listed twice, as nothing
  // filters repeats here.
  impl_->contents_.at(content_id).labels.push_back(name);
}

void FakeConfluence::set_property(const std::string& content_id, const std::string& key, nlohmann::json value,
                                  std::uint64_t version) {
  std::lock_guard lock(impl_->mutex);
  // Replaces an existing property altogether, with a new ID and the version given, so an ID the
  // client read earlier no longer fits.
  impl_->contents_.at(content_id).properties[key] = FakeProperty{impl_->new_id(), std::move(value), version};
}

// Hands out a copy, which does not change while the server goes on working.
std::optional<FakeContent> FakeConfluence::content(const std::string& id) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->contents_.find(id);
  if (it == impl_->contents_.end()) return std::nullopt;
  return it->second;
}

// The function runs with the mutex held, so it can make several changes that requests see as one.
// It must not call other methods of this object that lock, or it would wait for itself.
void FakeConfluence::edit(
    const std::function<void(std::map<std::string, FakeContent>&, std::vector<FakeSpace>&)>& fn) {
  std::lock_guard lock(impl_->mutex);
  fn(impl_->contents_, impl_->spaces_);
}

void FakeConfluence::set_current_user(nlohmann::json user) {
  std::lock_guard lock(impl_->mutex);
  impl_->current_user = std::move(user);
}

// The order of the calls counts: of two prefixes that both fit a path, the one added first
// answers.
void FakeConfluence::add_routes(const std::string& prefix, FakeRoutes routes) {
  std::lock_guard lock(impl_->mutex);
  impl_->extra_routes.emplace_back(prefix, std::move(routes));
}

// Several plans may name the same path; the earlier one is played to its end before the later one
// begins.
void FakeConfluence::add_fault(const std::string& method, const std::string& path, std::vector<FaultStep> steps) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.push_back(Impl::Fault{method, path, std::move(steps), 0});
}

void FakeConfluence::clear_faults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
}

std::vector<RecordedRequest> FakeConfluence::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

// Counts what was sent, not what succeeded: a write that was refused, or that a fault broke off,
// is included.
std::size_t FakeConfluence::writes() const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<std::size_t>(
      std::count_if(impl_->log.begin(), impl_->log.end(), [](const RecordedRequest& r) { return r.method != "GET"; }));
}

// The path has to match exactly as it was sent: without the query and with its percent escapes
// still in place.
std::vector<RecordedRequest> FakeConfluence::requests_to(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->log)
    if (r.path == path) out.push_back(r);
  return out;
}

// Empties the log alone; the contents, the remaining faults and the connection count stay.
void FakeConfluence::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

// Counts from the start of the server, and a connection kept alive for many requests counts once.
std::size_t FakeConfluence::connections() const { return impl_->connections.load(); }

}  // namespace velmora::testing
