// Data Center: probes, page references, spaces, search, content reads,
// listings and content writes.
#include "provider/concurrent.h"
#include "provider/cql.h"
#include "provider/datacenter/datacenter_provider.h"
#include "provider/mapping.h"
#include "provider/partial.h"
#include "provider/urls.h"

#include <fmt/format.h>

#include <set>
#include <unordered_set>

namespace velmora {

namespace {

constexpr std::string_view kExpandWithBody = "version,space,ancestors,body.storage,metadata.labels,history";
constexpr std::string_view kExpandWithoutBody = "version,space,ancestors,metadata.labels,history";

nlohmann::json storage_body(std::string_view value) {
  return nlohmann::json{{"storage", {{"value", value}, {"representation", "storage"}}}};
}

// Equal JSON type and content; integers compare by value whatever their
// sign kind, but an integer never equals a float (1 and 1.0 differ).
bool same_json(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.is_number() && b.is_number()) {
    if (a.is_number_float() != b.is_number_float()) return false;
    return a == b;
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_json(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !same_json(*it, *other)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace

std::string_view rest_content_type(ContentKind kind) { return kind == ContentKind::BlogPost ? "blogpost" : "page"; }

std::string DataCenterProvider::web_path_prefix() const { return profile_web_path_prefix(core_.profile); }

Status DataCenterProvider::check_connection() const {
  VM_TRY(ignored, send_json<Results<V1SpaceRef>>(core_, "GET", join_api_path(core_.profile, "/space?limit=1")));
  (void)ignored;
  return ok_status();
}

Result<CurrentUser> DataCenterProvider::current_user() const {
  return send_json<CurrentUser>(core_, "GET", join_api_path(core_.profile, "/user/current"));
}

Result<std::string> DataCenterProvider::resolve_page_ref(std::string_view reference) const {
  const std::string ref(reference);
  if (!ref.empty() && all_ascii_digits(ref)) return ref;
  if (ref.starts_with("http://") || ref.starts_with("https://")) {
    VM_TRY(url, parse_url(ref));
    std::vector<std::string_view> segments;
    std::string_view path = url.path;
    if (path.starts_with('/')) path.remove_prefix(1);
    std::size_t pos = 0;
    while (pos <= path.size()) {
      std::size_t slash = path.find('/', pos);
      if (slash == std::string_view::npos) slash = path.size();
      segments.push_back(path.substr(pos, slash - pos));
      pos = slash + 1;
    }
    for (std::size_t i = 0; i + 1 < segments.size(); ++i)
      if (segments[i] == "pages" && !segments[i + 1].empty() && all_ascii_digits(segments[i + 1]))
        return std::string(segments[i + 1]);
    const auto pairs = parse_form_urlencoded(url.query.value_or(""));
    for (const char* key : {"pageId", "contentId"})
      for (const auto& [name, value] : pairs)
        if (name == key) return value;
    return Error::cli(CliErrorKind::InvalidInput, fmt::format("could not extract a Confluence page ID from {}", ref));
  }
  if (auto colon = ref.find(':'); colon != std::string::npos) {
    const std::string path = fmt::format("/content?title={}&spaceKey={}&type=page&limit=2",
                                         percent_encode(std::string_view(ref).substr(colon + 1)),
                                         percent_encode(std::string_view(ref).substr(0, colon)));
    VM_TRY(found, send_json<Results<V1Content>>(core_, "GET", join_api_path(core_.profile, path)));
    if (found.results.empty())
      return Error::cli(CliErrorKind::NotFound, fmt::format("no page found for {}", ref));
    if (found.results.size() > 1)
      return Error::cli(CliErrorKind::Conflict, fmt::format("multiple pages matched {}", ref));
    return std::move(found.results.front().id);
  }
  return Error::cli(CliErrorKind::InvalidInput, fmt::format("unsupported page reference `{}`", ref),
                    "use a numeric ID, Confluence URL, or SPACE:Title");
}

// ---- spaces ----------------------------------------------------------------

Result<ListingPage<SpaceRecord>> DataCenterProvider::list_spaces_page(std::uint64_t limit) const {
  VM_TRY(page, get_paginated_limited<V1Space>(core_, "/space?expand=homepage", limit));
  ListingPage<SpaceRecord> out;
  out.total = page.total;
  out.has_more = page.has_more;
  out.items.reserve(page.items.size());
  for (auto& s : page.items) out.items.push_back(space_from_v1(core_.profile.base_url, std::move(s)));
  return out;
}

Result<std::vector<SpaceRecord>> DataCenterProvider::list_spaces(std::uint64_t limit) const {
  VM_TRY(page, list_spaces_page(limit));
  return std::move(page.items);
}

Result<SpaceRecord> DataCenterProvider::dc_find_space(std::string_view space) const {
  // A key is read directly; only when no space has that key is the whole
  // listing searched, for an ID.
  if (auto segment = encode_path_segment("space key", space); segment.ok()) {
    const std::string url = join_api_path(core_.profile, fmt::format("/space/{}?expand=homepage", *segment));
    VM_TRY(request, json_request(core_, "GET", url, std::nullopt));
    VM_TRY(response, send_prepared(core_, std::move(request), url));
    if (response.status >= 200 && response.status <= 299) {
      VM_TRY(found, decode_body<V1Space>(response));
      if (found.key == space) return space_from_v1(core_.profile.base_url, std::move(found));
    } else if (response.status != 404) {
      return http_status_error(url, response);
    }
  }
  VM_TRY(all, get_paginated<V1Space>(core_, "/space?expand=homepage&limit=200"));
  for (auto& s : all) {
    if (s.key == space || (s.id && json_value_to_string(*s.id) == space))
      return space_from_v1(core_.profile.base_url, std::move(s));
  }
  return Error::cli(CliErrorKind::NotFound, fmt::format("space `{}` not found", space));
}

Result<SpaceRecord> DataCenterProvider::get_space(std::string_view space) const { return dc_find_space(space); }

// ---- search ----------------------------------------------------------------

Result<SearchPage> DataCenterProvider::search_content(std::string_view query, bool is_cql, std::uint64_t limit,
                                                      std::uint64_t start) const {
  const std::string path = fmt::format("/content/search?cql={}&limit={}&start={}&expand=space",
                                       percent_encode(build_cql(query, is_cql)), limit, start);
  VM_TRY(found, send_json<Results<V1Content>>(core_, "GET", join_api_path(core_.profile, path)));
  SearchPage out;
  out.total = found.totalSize;
  for (auto& c : found.results)
    if (auto hit = search_result_from_v1(core_.profile.base_url, std::move(c))) out.items.push_back(std::move(*hit));
  return out;
}

// ---- content reads ---------------------------------------------------------

Result<V1Content> DataCenterProvider::dc_get_content(std::string_view id, std::string_view status,
                                                     bool include_body) const {
  VM_CHECK(check_numeric_id("content", id));
  std::string path = fmt::format("/content/{}?expand={}", id, include_body ? kExpandWithBody : kExpandWithoutBody);
  if (status != "current") path += "&status=" + percent_encode(status);
  return send_json<V1Content>(core_, "GET", join_api_path(core_.profile, path));
}

Result<std::vector<std::string>> DataCenterProvider::dc_list_labels(std::string_view id) const {
  VM_CHECK(check_numeric_id("content", id));
  VM_TRY(labels, get_paginated<V1Label>(core_, fmt::format("/content/{}/label?limit=200", id)));
  std::vector<std::string> names;
  names.reserve(labels.size());
  for (auto& l : labels) names.push_back(std::move(l.name));
  return names;
}

Result<std::vector<PropertyRecord>> DataCenterProvider::dc_list_properties(std::string_view id) const {
  VM_CHECK(check_numeric_id("content", id));
  VM_TRY(props, get_paginated<V1Property>(core_, fmt::format("/content/{}/property?limit=200", id)));
  std::vector<PropertyRecord> out;
  out.reserve(props.size());
  for (auto& p : props) out.push_back(property_from_v1(std::move(p)));
  return out;
}

Result<std::tuple<V1Content, std::vector<std::string>, std::vector<PropertyRecord>>>
DataCenterProvider::dc_join_content_reads(std::string_view id, std::string_view status, bool include_body) const {
  return join_reads([&] { return dc_get_content(id, status, include_body); }, [&] { return dc_list_labels(id); },
                    [&] { return dc_list_properties(id); });
}

Result<std::tuple<std::vector<std::string>, std::vector<PropertyRecord>>> DataCenterProvider::dc_join_metadata_reads(
    std::string_view id) const {
  return join_reads([&] { return dc_list_labels(id); }, [&] { return dc_list_properties(id); });
}

Result<ContentRecord> DataCenterProvider::get_content(ContentKind, std::string_view id, bool include_body) const {
  VM_CHECK(check_numeric_id("content", id));
  VM_TRY(reads, dc_join_content_reads(id, "current", include_body));
  auto& [content, labels, properties] = reads;
  return content_from_v1(core_.profile.base_url, std::move(content), std::move(labels), property_map(properties));
}

Result<ContentRecord> DataCenterProvider::dc_hydrate_contents(V1Content content) const {
  const std::string id = content.id;
  VM_TRY(meta, dc_join_metadata_reads(id));
  auto& [labels, properties] = meta;
  return content_from_v1(core_.profile.base_url, std::move(content), std::move(labels), property_map(properties));
}

// ---- listings --------------------------------------------------------------

Result<std::vector<ContentRecord>> DataCenterProvider::list_child_pages(std::string_view parent_id,
                                                                        bool recursive) const {
  VM_CHECK(check_numeric_id("content", parent_id));
  std::vector<ContentRecord> out;
  std::vector<std::string> stack{std::string(parent_id)};
  // A page listed twice (a server that repeats itself, or a cycle) is
  // listed and expanded once.
  std::unordered_set<std::string> seen{std::string(parent_id)};
  while (!stack.empty()) {
    const std::string id = std::move(stack.back());
    stack.pop_back();
    VM_TRY(children, get_paginated<V1Content>(
                         core_, fmt::format("/content/{}/child/page?limit=200&expand={}", id, kExpandWithBody)));
    for (auto& child : children) {
      if (!seen.insert(child.id).second) continue;
      std::string child_id = child.id;
      VM_TRY(record, dc_hydrate_contents(std::move(child)));
      out.push_back(std::move(record));
      if (recursive) stack.push_back(std::move(child_id));
    }
    if (!recursive) break;
  }
  return out;
}

Result<std::vector<ContentRecord>> DataCenterProvider::list_space_content(ContentKind kind,
                                                                          std::string_view space) const {
  VM_TRY(found, dc_find_space(space));
  const std::string path = fmt::format("/content?spaceKey={}&type={}&limit=200&expand={}", percent_encode(found.key),
                                       rest_content_type(kind), kExpandWithBody);
  VM_TRY(contents, get_paginated<V1Content>(core_, path));
  std::vector<ContentRecord> out;
  out.reserve(contents.size());
  for (auto& c : contents) {
    VM_TRY(record, dc_hydrate_contents(std::move(c)));
    out.push_back(std::move(record));
  }
  return out;
}

Result<ListingPage<ContentRecord>> DataCenterProvider::list_space_content_page(ContentKind kind,
                                                                               std::string_view space_key,
                                                                               std::uint64_t limit) const {
  const std::string path = fmt::format("/content?spaceKey={}&type={}&expand={}", percent_encode(space_key),
                                       rest_content_type(kind), kExpandWithoutBody);
  VM_TRY(page, get_paginated_limited<V1Content>(core_, path, limit));
  ListingPage<ContentRecord> out;
  out.total = page.total;
  out.has_more = page.has_more;
  out.items.reserve(page.items.size());
  for (auto& c : page.items) out.items.push_back(content_from_v1(core_.profile.base_url, std::move(c), {}, {}));
  return out;
}

// ---- writes ----------------------------------------------------------------

Status DataCenterProvider::apply_initial_metadata(const std::string& id, const CreateContentRequest& request) const {
  for (const auto& label : request.labels) {
    if (auto s = add_labels(id, label); !s.ok())
      return std::move(s).error().context(fmt::format("failed to add label `{}` to content {}", label, id));
  }
  for (const auto& [key, value] : request.properties) {
    if (auto s = set_property(id, key, value); !s.ok())
      return std::move(s).error().context(fmt::format("failed to set property `{}` on content {}", key, id));
  }
  return ok_status();
}

Result<ContentRecord> DataCenterProvider::create_content(const CreateContentRequest& request) const {
  VM_CHECK(ensure_writable(core_.profile));
  nlohmann::json body{{"type", rest_content_type(request.kind)},
                      {"title", request.title},
                      {"space", {{"key", request.space_key}}},
                      {"status", request.status},
                      {"body", storage_body(request.body_storage)}};
  if (request.parent_id) body["ancestors"] = nlohmann::json::array({{{"id", *request.parent_id}}});
  VM_TRY(created, send_json<V1Content>(core_, "POST", join_api_path(core_.profile, "/content"), body));
  const std::string id = created.id;

  if (auto s = apply_initial_metadata(id, request); !s.ok())
    return partial_success_error(std::move(s).error(), "create_content", id, "content_created", "metadata_sync");

  // The content exists now: a failed read-back must still tell the caller
  // its ID, or a rerun would create it a second time.
  auto read_back = [&]() -> Result<ContentRecord> {
    VM_TRY(content, dc_get_content(id, request.status, true));
    VM_TRY(labels, dc_list_labels(id));
    VM_TRY(properties, dc_list_properties(id));
    return content_from_v1(core_.profile.base_url, std::move(content), std::move(labels), property_map(properties));
  };
  auto record = read_back();
  if (!record.ok())
    return partial_success_error(std::move(record).error(), "create_content", id, "metadata_sync", "read_back");
  return record;
}

Status DataCenterProvider::sync_content_metadata(const std::string& id, const UpdateContentRequest& request) const {
  auto listed_labels = get_labels(id);
  if (!listed_labels.ok())
    return std::move(listed_labels).error().context(fmt::format("failed to list labels on content {}", id));
  const std::set<std::string> desired(request.labels.begin(), request.labels.end());
  const std::set<std::string> listed(listed_labels->begin(), listed_labels->end());
  for (const auto& label : *listed_labels) {
    if (desired.count(label)) continue;
    if (auto s = remove_label(id, label); !s.ok())
      return std::move(s).error().context(fmt::format("failed to remove label `{}` from content {}", label, id));
  }
  for (const auto& label : request.labels) {
    if (listed.count(label)) continue;
    if (auto s = add_labels(id, label); !s.ok())
      return std::move(s).error().context(fmt::format("failed to add label `{}` to content {}", label, id));
  }
  auto listed_props = list_properties(id);
  if (!listed_props.ok())
    return std::move(listed_props).error().context(fmt::format("failed to list properties on content {}", id));
  const auto current = property_map(*listed_props);
  for (const auto& [key, value] : request.properties) {
    auto it = current.find(key);
    if (it != current.end() && same_json(it->second, value)) continue;
    if (auto s = set_property(id, key, value); !s.ok())
      return std::move(s).error().context(fmt::format("failed to set property `{}` on content {}", key, id));
  }
  for (const auto& [key, value] : current) {
    if (request.properties.count(key)) continue;
    if (auto s = delete_property(id, key); !s.ok())
      return std::move(s).error().context(fmt::format("failed to delete property `{}` from content {}", key, id));
  }
  return ok_status();
}

Result<ContentRecord> DataCenterProvider::update_content(const UpdateContentRequest& request) const {
  VM_CHECK(ensure_writable(core_.profile));
  VM_CHECK(check_numeric_id("content", request.id));
  nlohmann::json body{{"id", request.id},
                      {"type", rest_content_type(request.kind)},
                      {"title", request.title},
                      {"status", request.status},
                      {"version",
                       {{"number", request.version + 1},
                        {"message", request.version_message ? nlohmann::json(*request.version_message)
                                                            : nlohmann::json(nullptr)}}},
                      {"body", storage_body(request.body_storage)}};
  if (request.parent_id) body["ancestors"] = nlohmann::json::array({{{"id", *request.parent_id}}});
  const std::string url = join_api_path(core_.profile, fmt::format("/content/{}", request.id));
  VM_TRY(updated, send_json<V1Content>(core_, "PUT", url, body));
  (void)updated;

  if (auto s = sync_content_metadata(request.id, request); !s.ok())
    return partial_success_error(std::move(s).error(), "update_content", request.id, "content_updated",
                                 "metadata_sync");
  auto record = get_content(request.kind, request.id, true);
  if (!record.ok())
    return partial_success_error(std::move(record).error(), "update_content", request.id, "metadata_sync",
                                 "read_back");
  return record;
}

Status DataCenterProvider::delete_content(ContentKind, std::string_view id) const {
  VM_CHECK(ensure_writable(core_.profile));
  VM_CHECK(check_numeric_id("content", id));
  return send_no_content(core_, "DELETE", join_api_path(core_.profile, fmt::format("/content/{}", id)));
}

}  // namespace velmora
