/*
 * Answers version 2 page and attachment requests from the same content store the version 1 routes
 * use, so a page written through one is read back through the other. The server calls the v2
 * handler with the recorded request, the decoded path segments below the registered prefix and the
 * site. It does so with its own lock held, so a handler works on the site it is given and must not
 * call the server's locking methods. An empty result means that no route fits, which the server
 * answers with a 404. Options, version 2 routes and the download route are set up separately, with
 * the same root.
 */
#include "fake_cloud.h"

#include <cstdlib>

namespace velmora::testing {

namespace {

using nlohmann::json;

// The body is serialised here because a FakeReply carries text; the server parses successful JSON
// objects once more to add the base links.
FakeReply reply(int status, const json& body) { return FakeReply{status, body.dump(), "application/json"}; }

FakeReply error(int status, const std::string& message) {
  return reply(status, json{{"errors", json::array({{{"status", status}, {"title", message}}})}, {"message", message}});
}

std::string query_value(const RecordedRequest& r, const char* name, std::string fallback = "") {
  return r.query_value(name).value_or(std::move(fallback));
}

const FakeSpace* space_by_key(FakeSite& site, const std::string& key) {
  for (const auto& s : site.spaces())
    if (s.key == key) return &s;
  return nullptr;
}

json page_json(FakeSite& site, const FakeContent& c, bool with_body) {
  // IDs are kept as decimal strings and sent as numbers, so "1000" goes out as 1000. An attachment
  // ID such as "att1001" has no leading digits and would come out as 0, so this shape is for
  // pages.
  json j{{"id", std::strtoll(c.id.c_str(), nullptr, 10)},
         {"status", c.status},
         {"title", c.title},
         {"version", {{"number", c.version}, {"createdAt", c.updated}}},
         {"_links", {{"webui", "/spaces/" + c.space_key + "/pages/" + c.id}}}};
  if (const FakeSpace* s = space_by_key(site, c.space_key)) j["spaceId"] = s->id;
  if (c.parent_id) j["parentId"] = *c.parent_id;
  if (with_body) j["body"] = {{"storage", {{"value", c.body}, {"representation", "storage"}}}};
  return j;
}

std::optional<json> parse(const std::string& body) {
  try {
    return json::parse(body);
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// The published contract types parentId as a string, on create and on
// update alike; null is refused.
std::optional<FakeReply> refuse_non_string_parent(const json& body) {
  if (body.contains("parentId") && !body["parentId"].is_string()) return error(422, "parentId must be a string");
  return std::nullopt;
}

std::optional<FakeReply> v2(const RecordedRequest& r, const std::vector<std::string>& seg, FakeSite& site) {
  const std::string& m = r.method;
  auto& contents = site.contents();
  if (seg.size() == 1 && seg[0] == "pages" && m == "POST") {
    auto body = parse(r.body);
    if (!body || !body->is_object()) return error(400, "invalid JSON");
    const std::string space_id = body->value("spaceId", "");
    const FakeSpace* space = nullptr;
    // The request names the space by a string while the store keeps a number, so the number is
    // turned into text for the comparison.
    for (const auto& s : site.spaces())
      if (std::to_string(s.id) == space_id) space = &s;
    if (!space) return error(400, "spaceId is invalid");
    if (auto refused = refuse_non_string_parent(*body)) return refused;
    FakeContent c;
    c.id = site.new_id();
    c.title = body->value("title", "");
    c.status = body->value("status", "current");
    c.space_key = space->key;
    // Without a parent the service puts the page under the space's home page.
    if (body->contains("parentId")) c.parent_id = (*body)["parentId"].get<std::string>();
    else c.parent_id = space->homepage_id;
    c.body = (*body)["body"].value("value", "");
    // Titles are compared byte for byte here, among the pages of one space. The check comes before
    // the page is stored, so a refused creation leaves nothing behind except a used-up ID.
    for (const auto& [id, other] : contents)
      if (other.type == "page" && other.space_key == c.space_key && other.title == c.title)
        return error(400, "A page with this title already exists");
    contents[c.id] = c;
    return reply(200, page_json(site, c, true));
  }
  if (seg.size() == 2 && seg[0] == "pages") {
    auto it = contents.find(seg[1]);
    if (it == contents.end() || it->second.type != "page") return error(404, "Page not found");
    FakeContent& c = it->second;
    if (m == "GET") {
      // A page that is not current is found only when the query names its very status: a draft
      // read without "status=draft" answers 404.
      if (c.status != "current" && query_value(r, "status") != c.status) return error(404, "Page not found");
      return reply(200, page_json(site, c, query_value(r, "body-format") == "storage"));
    }
    if (m == "PUT") {
      auto body = parse(r.body);
      if (!body || !body->is_object()) return error(400, "invalid JSON");
      if (auto refused = refuse_non_string_parent(*body)) return refused;
      // A version object without a number reads as 0 and so ends in the 409 below. With version 3
      // stored, 4 is the one number accepted.
      const std::uint64_t wanted = (*body)["version"].value("number", 0ull);
      if (wanted != c.version + 1) return error(409, "Version must be incremented on update");
      c.version = wanted;
      c.title = body->value("title", c.title);
      c.status = body->value("status", c.status);
      c.body = (*body)["body"].value("value", c.body);
      // An absent parentId reads as null here, which leaves the page under its present parent.
      if ((*body)["parentId"].is_string()) c.parent_id = (*body)["parentId"].get<std::string>();
      c.updated = "2024-06-01T12:00:00.000Z";
      return reply(200, page_json(site, c, false));
    }
    if (m == "DELETE") {
      contents.erase(it);
      return FakeReply{204, "", "application/json"};
    }
  }
  if (seg.size() == 2 && seg[0] == "attachments" && m == "DELETE") {
    auto it = contents.find(seg[1]);
    if (it == contents.end() || it->second.type != "attachment") return error(404, "Attachment not found");
    contents.erase(it);
    return FakeReply{204, "", "application/json"};
  }
  return std::nullopt;
}

}  // namespace

std::string gateway_root(const std::string& cloud_id) { return "/ex/confluence/" + cloud_id; }

FakeOptions cloud_options(const std::string& root, std::string expected_authorization) {
  FakeOptions o;
  o.api_prefix = root + "/wiki/rest/api";
  o.context_path = "/wiki";
  o.search_by_cursor = true;
  o.property_update_needs_id = false;
  o.content_update_needs_title = true;
  o.attachment_download_route = true;
  o.expected_authorization = std::move(expected_authorization);
  return o;
}

void add_cloud_routes(FakeConfluence& server, const std::string& root) { server.add_routes(root + "/wiki/api/v2", v2); }

void add_cloud_download(FakeConfluence& server, const std::string& root, const std::string& content_id,
                        const std::string& attachment_id) {
  // A registered prefix claims the paths below it ahead of the built-in routes. Once this is
  // added, a POST to this attachment's "data" path therefore reaches the handler below and gets a
  // 404, while a DELETE of the attachment's own path, with nothing after it, still goes to the
  // version 1 routes.
  server.add_routes(root + "/wiki/rest/api/content/" + content_id + "/child/attachment/" + attachment_id,
                    [attachment_id](const RecordedRequest& r, const std::vector<std::string>& seg,
                                    FakeSite& site) -> std::optional<FakeReply> {
                      if (r.method != "GET" || seg.size() != 1 || seg[0] != "download") return std::nullopt;
                      auto it = site.contents().find(attachment_id);
                      if (it == site.contents().end()) return error(404, "Attachment not found");
                      return FakeReply{200, it->second.body, it->second.media_type};
                    });
}

}  // namespace velmora::testing
