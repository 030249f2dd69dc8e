// Cloud: construction, probes, page references, spaces, search, content
// reads, listings and content writes.
#include "provider/cloud/cloud_provider.h"
#include "provider/concurrent.h"
#include "provider/cql.h"
#include "provider/datacenter/datacenter_provider.h"
#include "provider/mapping.h"
#include "provider/partial.h"
#include "provider/urls.h"

#include <fmt/format.h>

#include <cstdlib>
#include <set>
#include <unordered_set>

namespace velmora {

namespace {

constexpr std::string_view kExpandWithBody = "version,space,ancestors,body.storage,metadata.labels,history";
constexpr std::string_view kExpandWithoutBody = "version,space,ancestors,metadata.labels,history";
constexpr std::string_view kExpandListingPage = "version,space,ancestors,history";
constexpr std::uint64_t kSpaceLookupLimit = 500;

nlohmann::json v1_storage_body(std::string_view value) {
  return nlohmann::json{{"storage", {{"representation", "storage"}, {"value", value}}}};
}

nlohmann::json v2_storage_body(std::string_view value) {
  return nlohmann::json{{"representation", "storage"}, {"value", value}};
}

nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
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

std::optional<std::string> api_gateway_override() {
  const char* value = std::getenv(kApiGatewayVariable);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

CloudProvider::CloudProvider(ProviderCore core, std::optional<std::string> gateway_origin)
    : profile_(core.profile), core_(std::move(core)) {
  if (gateway_origin && profile_.provider == ProviderKind::Cloud && profile_.token_kind == "scoped") {
    // The same URLs as the built-in gateway gives, with the other origin:
    // origin + "/ex/confluence/" + Cloud ID + API path.
    std::string origin = *gateway_origin;
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
    core_.profile.token_kind = "classic";
    core_.profile.base_url = origin + "/ex/confluence";
    core_.profile.api_path = "/" + profile_.cloud_id.value_or("") + profile_.api_path;
  }
}

std::string CloudProvider::web_path_prefix() const { return profile_web_path_prefix(profile_); }

Status CloudProvider::check_connection() const {
  VM_TRY(ignored, send_json<Results<V1SpaceRef>>(core_, "GET", v1_url("/space?limit=1")));
  (void)ignored;
  return ok_status();
}

Result<CurrentUser> CloudProvider::current_user() const {
  return send_json<CurrentUser>(core_, "GET", v1_url("/user/current"));
}

Result<std::string> CloudProvider::resolve_page_ref(std::string_view reference) const {
  const std::string ref(reference);
  // The empty text is no ID: it would address the content collection.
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
    VM_TRY(found, send_json<Results<V1Content>>(core_, "GET", v1_url(path)));
    if (found.results.empty()) return Error::cli(CliErrorKind::NotFound, fmt::format("no page found for {}", ref));
    if (found.results.size() > 1)
      return Error::cli(CliErrorKind::Conflict, fmt::format("multiple pages matched {}", ref));
    return std::move(found.results.front().id);
  }
  return Error::cli(CliErrorKind::InvalidInput, fmt::format("unsupported page reference `{}`", ref),
                    "use a numeric ID, Confluence URL, or SPACE:Title");
}

// ---- spaces ----------------------------------------------------------------

Result<ListingPage<SpaceRecord>> CloudProvider::list_spaces_page(std::uint64_t limit) const {
  VM_TRY(page, get_paginated_limited<V1Space>(core_, "/space?expand=homepage", limit));
  ListingPage<SpaceRecord> out;
  out.total = page.total;
  out.has_more = page.has_more;
  out.items.reserve(page.items.size());
  for (auto& s : page.items) out.items.push_back(space_from_v1(site_url(), std::move(s)));
  return out;
}

Result<std::vector<SpaceRecord>> CloudProvider::list_spaces(std::uint64_t limit) const {
  VM_TRY(page, list_spaces_page(limit));
  return std::move(page.items);
}

Result<SpaceRecord> CloudProvider::cloud_find_space(std::string_view space) const {
  VM_TRY(spaces, list_spaces(kSpaceLookupLimit));
  for (auto& s : spaces) {
    // A space listed without an ID has the empty ID, which names nothing.
    if (s.key == space || (!s.id.empty() && s.id == space)) return std::move(s);
  }
  return Error::cli(CliErrorKind::NotFound, fmt::format("space `{}` not found", space));
}

Result<SpaceRecord> CloudProvider::get_space(std::string_view space) const { return cloud_find_space(space); }

// ---- search ----------------------------------------------------------------

Result<SearchPage> CloudProvider::search_content(std::string_view query, bool is_cql, std::uint64_t limit,
                                                 std::uint64_t start) const {
  const std::string path = fmt::format("/content/search?cql={}&limit={}&start={}&expand=space",
                                       percent_encode(build_cql(query, is_cql)), limit, start);
  VM_TRY(found, send_json<Results<V1Content>>(core_, "GET", v1_url(path)));
  SearchPage out;
  out.total = found.totalSize;
  for (auto& c : found.results)
    if (auto hit = search_result_from_v1(site_url(), std::move(c))) out.items.push_back(std::move(*hit));
  return out;
}

// ---- content reads ---------------------------------------------------------

Result<V2Page> CloudProvider::cloud_get_page(std::string_view id, bool include_body) const {
  VM_CHECK(check_numeric_id("content", id));
  const std::string path = fmt::format("/pages/{}{}", id, include_body ? "?body-format=storage" : "");
  return send_json<V2Page>(core_, "GET", v2_url(path));
}

Result<V1Content> CloudProvider::cloud_get_content(std::string_view id, std::string_view status,
                                                   bool include_body) const {
  VM_CHECK(check_numeric_id("content", id));
  std::string path = fmt::format("/content/{}?expand={}", id, include_body ? kExpandWithBody : kExpandWithoutBody);
  if (status != "current") path += "&status=" + percent_encode(status);
  return send_json<V1Content>(core_, "GET", v1_url(path));
}

Result<std::vector<std::string>> CloudProvider::cloud_list_labels(std::string_view id) const {
  VM_CHECK(check_numeric_id("content", id));
  VM_TRY(labels, get_paginated<V1Label>(core_, fmt::format("/content/{}/label?limit=200", id)));
  std::vector<std::string> names;
  names.reserve(labels.size());
  for (auto& l : labels) names.push_back(std::move(l.name));
  return names;
}

Result<std::vector<PropertyRecord>> CloudProvider::cloud_list_properties(std::string_view id) const {
  VM_CHECK(check_numeric_id("content", id));
  VM_TRY(props, get_paginated<V1Property>(core_, fmt::format("/content/{}/property?limit=200", id)));
  std::vector<PropertyRecord> out;
  out.reserve(props.size());
  for (auto& p : props) out.push_back(property_from_v1(std::move(p)));
  return out;
}

Result<std::tuple<V2Page, V1Content, std::vector<std::string>, std::vector<PropertyRecord>>>
CloudProvider::cloud_join_page_reads(std::string_view id, bool include_body) const {
  return join_reads([&] { return cloud_get_page(id, include_body); },
                    [&] { return cloud_get_content(id, "current", include_body); },
                    [&] { return cloud_list_labels(id); }, [&] { return cloud_list_properties(id); });
}

Result<std::tuple<V1Content, std::vector<std::string>, std::vector<PropertyRecord>>>
CloudProvider::cloud_join_content_reads(std::string_view id, bool include_body) const {
  return join_reads([&] { return cloud_get_content(id, "current", include_body); },
                    [&] { return cloud_list_labels(id); }, [&] { return cloud_list_properties(id); });
}

Result<std::tuple<std::vector<std::string>, std::vector<PropertyRecord>>> CloudProvider::cloud_join_metadata_reads(
    std::string_view id) const {
  return join_reads([&] { return cloud_list_labels(id); }, [&] { return cloud_list_properties(id); });
}

ContentRecord CloudProvider::page_record(V2Page page, V1Content content, std::vector<std::string> labels,
                                         const std::vector<PropertyRecord>& properties, bool include_body) const {
  ContentRecord record = content_from_v2_page(site_url(), std::move(page), std::move(labels), property_map(properties));
  record.space_key = content.space ? std::optional<std::string>(content.space->key) : std::nullopt;
  record.parent_id = content.ancestors.empty() ? std::nullopt : std::optional<std::string>(content.ancestors.back().id);
  if (include_body && !record.body_storage && content.body && content.body->storage)
    record.body_storage = std::move(content.body->storage->value);
  return record;
}

Result<ContentRecord> CloudProvider::get_content(ContentKind kind, std::string_view id, bool include_body) const {
  VM_CHECK(check_numeric_id("content", id));
  if (kind == ContentKind::BlogPost) {
    VM_TRY(reads, cloud_join_content_reads(id, include_body));
    auto& [content, labels, properties] = reads;
    return content_from_v1(site_url(), std::move(content), std::move(labels), property_map(properties));
  }
  VM_TRY(reads, cloud_join_page_reads(id, include_body));
  auto& [page, content, labels, properties] = reads;
  return page_record(std::move(page), std::move(content), std::move(labels), properties, include_body);
}

Result<ContentRecord> CloudProvider::cloud_hydrate_contents(V1Content content) const {
  const std::string id = content.id;
  VM_TRY(meta, cloud_join_metadata_reads(id));
  auto& [labels, properties] = meta;
  return content_from_v1(site_url(), std::move(content), std::move(labels), property_map(properties));
}

// ---- listings --------------------------------------------------------------

Result<std::vector<ContentRecord>> CloudProvider::list_child_pages(std::string_view parent_id, bool recursive) const {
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
      VM_TRY(record, cloud_hydrate_contents(std::move(child)));
      out.push_back(std::move(record));
      if (recursive) stack.push_back(std::move(child_id));
    }
    if (!recursive) break;
  }
  return out;
}

Result<std::vector<ContentRecord>> CloudProvider::list_space_content(ContentKind kind, std::string_view space) const {
  VM_TRY(found, cloud_find_space(space));
  const std::string path = fmt::format("/content?spaceKey={}&type={}&limit=200&expand={}", percent_encode(found.key),
                                       rest_content_type(kind), kExpandWithBody);
  VM_TRY(contents, get_paginated<V1Content>(core_, path));
  std::vector<ContentRecord> out;
  out.reserve(contents.size());
  for (auto& c : contents) {
    VM_TRY(record, cloud_hydrate_contents(std::move(c)));
    out.push_back(std::move(record));
  }
  return out;
}

Result<ListingPage<ContentRecord>> CloudProvider::list_space_content_page(ContentKind kind, std::string_view space_key,
                                                                          std::uint64_t limit) const {
  const std::string path = fmt::format("/content?spaceKey={}&type={}&expand={}", percent_encode(space_key),
                                       rest_content_type(kind), kExpandListingPage);
  VM_TRY(page, get_paginated_limited<V1Content>(core_, path, limit));
  ListingPage<ContentRecord> out;
  out.total = page.total;
  out.has_more = page.has_more;
  out.items.reserve(page.items.size());
  for (auto& c : page.items) out.items.push_back(content_from_v1(site_url(), std::move(c), {}, {}));
  return out;
}

// ---- writes ----------------------------------------------------------------

Status CloudProvider::apply_initial_metadata(const std::string& id, const std::vector<std::string>& labels,
                                             const std::map<std::string, nlohmann::json>& properties) const {
  for (const auto& label : labels) {
    if (auto s = add_labels(id, label); !s.ok())
      return std::move(s).error().context(fmt::format("failed to add label `{}` to content {}", label, id));
  }
  for (const auto& [key, value] : properties) {
    if (auto s = set_property(id, key, value); !s.ok())
      return std::move(s).error().context(fmt::format("failed to set property `{}` on content {}", key, id));
  }
  return ok_status();
}

Result<ContentRecord> CloudProvider::create_content(const CreateContentRequest& request) const {
  VM_CHECK(ensure_writable(profile_));
  std::string id;
  if (request.kind == ContentKind::BlogPost) {
    nlohmann::json body{{"body", v1_storage_body(request.body_storage)},
                        {"space", {{"key", request.space_key}}},
                        {"status", request.status},
                        {"title", request.title},
                        {"type", "blogpost"}};
    VM_TRY(created, send_json<V1Content>(core_, "POST", v1_url("/content"), body));
    id = std::move(created.id);
  } else {
    VM_TRY(space, cloud_find_space(request.space_key));
    nlohmann::json body{{"body", v2_storage_body(request.body_storage)},
                        {"parentId", optional_text(request.parent_id)},
                        {"spaceId", space.id},
                        {"status", request.status},
                        {"title", request.title}};
    VM_TRY(created, send_json<V2Page>(core_, "POST", v2_url("/pages"), body));
    id = json_value_to_string(created.id);
  }

  if (auto s = apply_initial_metadata(id, request.labels, request.properties); !s.ok())
    return partial_success_error(std::move(s).error(), "create_content", id, "content_created", "metadata_sync");

  // The content exists now: a failed read-back must still tell the caller
  // its ID, or a rerun would create it a second time.
  auto read_back = [&]() -> Result<ContentRecord> {
    VM_TRY(labels, cloud_list_labels(id));
    VM_TRY(properties, cloud_list_properties(id));
    if (request.kind == ContentKind::BlogPost) {
      VM_TRY(content, cloud_get_content(id, request.status, true));
      return content_from_v1(site_url(), std::move(content), std::move(labels), property_map(properties));
    }
    VM_TRY(page, cloud_get_page(id, true));
    VM_TRY(content, cloud_get_content(id, request.status, true));
    return page_record(std::move(page), std::move(content), std::move(labels), properties, true);
  };
  auto record = read_back();
  if (!record.ok())
    return partial_success_error(std::move(record).error(), "create_content", id, "metadata_sync", "read_back");
  return record;
}

Status CloudProvider::sync_content_metadata(const std::string& id, const std::vector<std::string>& labels,
                                            const std::map<std::string, nlohmann::json>& properties) const {
  auto listed_labels = get_labels(id);
  if (!listed_labels.ok())
    return std::move(listed_labels).error().context(fmt::format("failed to list labels on content {}", id));
  const std::set<std::string> desired(labels.begin(), labels.end());
  const std::set<std::string> listed(listed_labels->begin(), listed_labels->end());
  for (const auto& label : *listed_labels) {
    if (desired.count(label)) continue;
    if (auto s = remove_label(id, label); !s.ok())
      return std::move(s).error().context(fmt::format("failed to remove label `{}` from content {}", label, id));
  }
  for (const auto& label : labels) {
    if (listed.count(label)) continue;
    if (auto s = add_labels(id, label); !s.ok())
      return std::move(s).error().context(fmt::format("failed to add label `{}` to content {}", label, id));
  }
  auto listed_props = list_properties(id);
  if (!listed_props.ok())
    return std::move(listed_props).error().context(fmt::format("failed to list properties on content {}", id));
  const auto current = property_map(*listed_props);
  for (const auto& [key, value] : properties) {
    auto it = current.find(key);
    if (it != current.end() && same_json(it->second, value)) continue;
    if (auto s = set_property(id, key, value); !s.ok())
      return std::move(s).error().context(fmt::format("failed to set property `{}` on content {}", key, id));
  }
  for (const auto& [key, value] : current) {
    if (properties.count(key)) continue;
    if (auto s = delete_property(id, key); !s.ok())
      return std::move(s).error().context(fmt::format("failed to delete property `{}` from content {}", key, id));
  }
  return ok_status();
}

Result<ContentRecord> CloudProvider::update_content(const UpdateContentRequest& request) const {
  VM_CHECK(ensure_writable(profile_));
  VM_CHECK(check_numeric_id("content", request.id));
  const nlohmann::json version{{"message", optional_text(request.version_message)},
                               {"number", request.version + 1}};
  if (request.kind == ContentKind::BlogPost) {
    nlohmann::json body{{"body", v1_storage_body(request.body_storage)},
                        {"id", request.id},
                        {"status", request.status},
                        {"title", request.title},
                        {"type", "blogpost"},
                        {"version", version}};
    if (request.parent_id) body["ancestors"] = nlohmann::json::array({{{"id", *request.parent_id}}});
    VM_TRY(updated, send_json<V1Content>(core_, "PUT", v1_url(fmt::format("/content/{}", request.id)), body));
    (void)updated;
  } else {
    nlohmann::json body{{"body", v2_storage_body(request.body_storage)},
                        {"id", request.id},
                        {"parentId", optional_text(request.parent_id)},
                        {"status", request.status},
                        {"title", request.title},
                        {"version", version}};
    VM_TRY(updated, send_json<V2Page>(core_, "PUT", v2_url(fmt::format("/pages/{}", request.id)), body));
    (void)updated;
  }

  if (auto s = sync_content_metadata(request.id, request.labels, request.properties); !s.ok())
    return partial_success_error(std::move(s).error(), "update_content", request.id, "content_updated",
                                 "metadata_sync");
  auto record = get_content(request.kind, request.id, true);
  if (!record.ok())
    return partial_success_error(std::move(record).error(), "update_content", request.id, "metadata_sync",
                                 "read_back");
  return record;
}

Status CloudProvider::delete_content(ContentKind kind, std::string_view id) const {
  VM_CHECK(ensure_writable(profile_));
  VM_CHECK(check_numeric_id("content", id));
  const std::string url =
      kind == ContentKind::BlogPost ? v1_url(fmt::format("/content/{}", id)) : v2_url(fmt::format("/pages/{}", id));
  return send_no_content(core_, "DELETE", url);
}

}  // namespace velmora

namespace velmora {

std::unique_ptr<Provider> make_cloud_provider(ProviderCore core) {
  return std::make_unique<CloudProvider>(std::move(core), api_gateway_override());
}

}  // namespace velmora
