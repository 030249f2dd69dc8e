#include "provider/mapping.h"

#include "provider/urls.h"
#include "records/json.h"

namespace velmora {

std::string json_value_to_string(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  return json::value_to_compact(value);
}

std::optional<UtcDateTime> utc_time(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto t = parse_rfc3339(*text);
  if (!t.ok()) return std::nullopt;
  return *t;
}

ContentRecord content_from_v1(std::string_view base_url, V1Content c, std::vector<std::string> labels,
                              std::map<std::string, nlohmann::json> properties) {
  ContentRecord r;
  r.id = std::move(c.id);
  r.kind = c.type == "blogpost" ? ContentKind::BlogPost : ContentKind::Page;
  r.title = std::move(c.title);
  r.status = c.status.empty() ? std::string("current") : std::move(c.status);
  if (c.space) {
    if (c.space->id) r.space_id = json_value_to_string(*c.space->id);
    r.space_key = std::move(c.space->key);
  }
  if (!c.ancestors.empty()) r.parent_id = std::move(c.ancestors.back().id);
  if (c.version) r.version = c.version->number;
  if (c.body && c.body->storage) r.body_storage = std::move(c.body->storage->value);
  r.labels = std::move(labels);
  r.properties = std::move(properties);
  r.web_url = resolve_server_link(base_url, c._links.base, c._links.webui);
  if (c.history) r.created_at = utc_time(c.history->createdDate);
  if (c.version) r.updated_at = utc_time(c.version->when);
  if (!r.updated_at && c.history && c.history->lastUpdated) r.updated_at = utc_time(c.history->lastUpdated->when);
  return r;
}

ContentRecord content_from_v2_page(std::string_view base_url, V2Page p, std::vector<std::string> labels,
                                   std::map<std::string, nlohmann::json> properties) {
  ContentRecord r;
  r.id = json_value_to_string(p.id);
  r.kind = ContentKind::Page;
  r.title = std::move(p.title);
  r.status = std::move(p.status);
  if (p.spaceId) r.space_id = json_value_to_string(*p.spaceId);
  if (p.parentId) r.parent_id = json_value_to_string(*p.parentId);
  if (p.version) {
    r.version = p.version->number;
    r.created_at = utc_time(p.version->createdAt);
    r.updated_at = r.created_at;
  }
  if (p.body && p.body->storage) r.body_storage = std::move(p.body->storage->value);
  r.labels = std::move(labels);
  r.properties = std::move(properties);
  r.web_url = resolve_server_link(base_url, p._links.base, p._links.webui);
  return r;
}

std::optional<SearchResult> search_result_from_v1(std::string_view base_url, V1Content c) {
  SearchResult r;
  if (c.type == "page") r.kind = ContentKind::Page;
  else if (c.type == "blogpost") r.kind = ContentKind::BlogPost;
  else return std::nullopt;
  r.id = std::move(c.id);
  r.title = std::move(c.title);
  if (c.space) r.space_key = std::move(c.space->key);
  r.web_url = resolve_server_link(base_url, c._links.base, c._links.webui);
  return r;
}

SpaceRecord space_from_v1(std::string_view base_url, V1Space s) {
  SpaceRecord r;
  r.id = s.id ? json_value_to_string(*s.id) : std::string();
  r.key = std::move(s.key);
  r.name = std::move(s.name);
  r.space_type = std::move(s.type);
  if (s.homepage) r.homepage_id = json_value_to_string(s.homepage->id);
  r.web_url = resolve_server_link(base_url, s._links.base, s._links.webui);
  return r;
}

AttachmentRecord attachment_from_v1(std::string_view base_url, V1Attachment a) {
  AttachmentRecord r;
  r.id = std::move(a.id);
  r.title = std::move(a.title);
  if (a.version) r.version = a.version->number;
  if (a.metadata) {
    r.media_type = std::move(a.metadata->mediaType);
    r.comment = std::move(a.metadata->comment);
  }
  if (a.extensions) r.file_size = a.extensions->fileSize;
  r.download_url = resolve_server_link(base_url, a._links.base, a._links.download);
  return r;
}

CommentRecord comment_from_v1(V1Comment c) {
  CommentRecord r;
  r.id = std::move(c.id);
  if (c.history && c.history->createdBy) r.author = std::move(c.history->createdBy->displayName);
  if (c.body && c.body->storage) r.body_storage = std::move(c.body->storage->value);
  if (c.history) r.created_at = utc_time(c.history->createdDate);
  if (c.version) r.version = c.version->number;
  return r;
}

PropertyRecord property_from_v1(V1Property p) {
  PropertyRecord r;
  r.id = std::move(p.id);
  r.key = std::move(p.key);
  r.value = std::move(p.value);
  if (p.version) r.version = p.version->number;
  return r;
}

std::map<std::string, nlohmann::json> property_map(const std::vector<PropertyRecord>& properties) {
  std::map<std::string, nlohmann::json> m;
  for (const auto& p : properties) m[p.key] = p.value;
  return m;
}

}  // namespace velmora
