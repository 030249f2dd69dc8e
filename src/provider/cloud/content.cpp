// Cloud: construction, probes, page references, spaces, search, content
// reads, listings and content writes.
#include "provider/cloud/cloud_provider.h"
#include "provider/concurrent.h"
#include "provider/mapping.h"
#include "provider/shared_ops.h"
#include "provider/urls.h"

#include <fmt/format.h>

#include <cstdlib>

namespace velmora {

namespace {

constexpr std::string_view kExpandListingPage = "version,space,ancestors,history";

nlohmann::json v2_storage_body(std::string_view value) {
  return nlohmann::json{{"representation", "storage"}, {"value", value}};
}

nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

Result<std::optional<std::string>> api_gateway_override() {
  const char* value = std::getenv(kApiGatewayVariable);
  if (!value || !*value) return std::optional<std::string>();
  std::string_view origin = value;
  while (origin.ends_with('/')) origin.remove_suffix(1);
  bool secure = origin.starts_with("https://");
  std::string_view rest = origin.substr(secure ? 8 : origin.starts_with("http://") ? 7 : 0);
  // host[:port] only: a path, query, user or second scheme would change where the token goes.
  bool plain = rest.size() < origin.size() && !rest.empty() && rest.find_first_of("/?#@\\") == std::string_view::npos;
  std::string_view host = rest.substr(0, rest.starts_with('[') ? rest.find(']') + 1 : rest.find(':'));
  bool loopback = host == "127.0.0.1" || host == "localhost" || host == "[::1]";
  if (!plain || host.empty() || (!secure && !loopback)) {
    return Error::cli(CliErrorKind::InvalidInput,
                      fmt::format("{} must be an https origin or a loopback http origin, not `{}`",
                                  kApiGatewayVariable, value),
                      fmt::format("unset {} to use the Atlassian API gateway", kApiGatewayVariable));
  }
  return std::optional<std::string>(std::string(value));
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
  return resolve_page_reference(core_, reference);
}

// ---- spaces ----------------------------------------------------------------

Result<ListingPage<SpaceRecord>> CloudProvider::list_spaces_page(std::uint64_t limit) const {
  return list_spaces_page_v1(core_, web_base(), limit);
}

Result<CountedWindow<SpaceRecord>> CloudProvider::list_spaces_window(std::uint64_t start, std::uint64_t limit) const {
  return list_spaces_window_v1(core_, web_base(), start, limit);
}

Result<std::vector<SpaceRecord>> CloudProvider::list_spaces(std::uint64_t limit) const {
  VM_TRY(page, list_spaces_page(limit));
  return std::move(page.items);
}

Result<SpaceRecord> CloudProvider::cloud_find_space(std::string_view space) const {
  // The space listing filtered to the one key asked for, and only when no
  // space has that key, to the ID: one answer each, however many spaces the
  // site holds. The filter's answer is still checked for the exact key or ID.
  if (!space.empty()) {
    VM_TRY(by_key, send_json<Results<V1Space>>(
                       core_, "GET", v1_url(fmt::format("/space?spaceKey={}&expand=homepage", percent_encode(space)))));
    for (auto& listed : by_key.results)
      if (listed.key == space) return space_from_v1(web_base(), std::move(listed));
  }
  if (!space.empty() && all_ascii_digits(space)) {
    VM_TRY(by_id, send_json<Results<V1Space>>(core_, "GET",
                                              v1_url(fmt::format("/space?spaceId={}&expand=homepage", space))));
    for (auto& listed : by_id.results) {
      SpaceRecord s = space_from_v1(web_base(), std::move(listed));
      if (s.id == space) return s;
    }
  }
  return Error::cli(CliErrorKind::NotFound, fmt::format("space `{}` not found", space));
}

Result<SpaceRecord> CloudProvider::get_space(std::string_view space) const { return cloud_find_space(space); }

// ---- search ----------------------------------------------------------------

Result<SearchPage> CloudProvider::search_content(std::string_view query, bool is_cql, std::uint64_t limit,
                                                 std::uint64_t start) const {
  // The service's content search honours no "start": an offset is reached
  // by its cursors.
  return search_content_by_cursor_v1(core_, web_base(), query, is_cql, limit, start);
}

Result<std::vector<SearchResult>> CloudProvider::search_all_content(std::string_view query, bool is_cql) const {
  // The service pages its search by the cursor of its next links only.
  return search_all_content_v1(core_, web_base(), query, is_cql, true);
}

// ---- content reads ---------------------------------------------------------

Result<V2Page> CloudProvider::cloud_get_page(std::string_view id, bool include_body, std::string_view status) const {
  VM_CHECK(check_numeric_id("content", id));
  std::string path = fmt::format("/pages/{}{}", id, include_body ? "?body-format=storage" : "");
  // A page in another status is served only when asked for by it.
  if (status != "current") path += fmt::format("{}status={}", include_body ? "&" : "?", percent_encode(status));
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
  return list_content_labels(core_, id);
}

Result<std::vector<PropertyRecord>> CloudProvider::cloud_list_properties(std::string_view id) const {
  return list_content_properties(core_, id);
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

ContentRecord CloudProvider::page_record(V2Page page, V1Content content, std::vector<std::string> labels,
                                         const std::vector<PropertyRecord>& properties, bool include_body) const {
  ContentRecord record = content_from_v2_page(web_base(), std::move(page), std::move(labels), property_map(properties));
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
    return content_from_v1(web_base(), std::move(content), std::move(labels), property_map(properties));
  }
  VM_TRY(reads, cloud_join_page_reads(id, include_body));
  auto& [page, content, labels, properties] = reads;
  return page_record(std::move(page), std::move(content), std::move(labels), properties, include_body);
}

Result<ContentRecord> CloudProvider::get_trashed_content(ContentKind kind, std::string_view id) const {
  return cloud_read_in_status(kind, id, kTrashedStatus);
}

Result<ContentRecord> CloudProvider::cloud_read_in_status(ContentKind kind, std::string_view id,
                                                         std::string_view status) const {
  VM_TRY(content, cloud_get_content(id, status, true));
  VM_TRY(metadata, draft_metadata(core_, content));
  if (kind == ContentKind::BlogPost)
    return content_from_v1(web_base(), std::move(content), std::move(metadata.labels), property_map(metadata.properties));
  VM_TRY(page, cloud_get_page(id, true, status));
  return page_record(std::move(page), std::move(content), std::move(metadata.labels), metadata.properties, true);
}

Result<ContentRecord> CloudProvider::cloud_hydrate_contents(V1Content content) const {
  return hydrate_listed_content(core_, web_base(), std::move(content), listed_attachments_);
}

// ---- listings --------------------------------------------------------------

Result<std::vector<ContentRecord>> CloudProvider::list_child_pages(std::string_view parent_id, bool recursive) const {
  return list_child_pages_v1(core_, parent_id, recursive,
                             [this](V1Content content) { return cloud_hydrate_contents(std::move(content)); });
}

Result<std::vector<ContentRecord>> CloudProvider::list_space_content(ContentKind kind, std::string_view space) const {
  VM_TRY(found, cloud_find_space(space));
  return list_content_in_space(kind, found);
}

Result<std::vector<ContentRecord>> CloudProvider::list_content_in_space(ContentKind kind,
                                                                        const SpaceRecord& space) const {
  return list_space_contents_v1(core_, web_base(), kind, space.key, listed_attachments_);
}

Result<CountedWindow<ContentRecord>> CloudProvider::list_space_content_window(ContentKind kind, std::string_view space,
                                                                             std::uint64_t start, std::uint64_t limit,
                                                                             ListedDetail detail) const {
  VM_TRY(found, cloud_find_space(space));
  const HydrateContent hydrate = [this](V1Content content) { return cloud_hydrate_contents(std::move(content)); };
  return list_space_content_window_v1(core_, web_base(), kind, found.key, start, limit,
                                      detail == ListedDetail::Full ? &hydrate : nullptr);
}

Result<ListingPage<ContentRecord>> CloudProvider::list_space_content_page(ContentKind kind, std::string_view space_key,
                                                                          std::uint64_t limit) const {
  return list_space_content_page_v1(core_, web_base(), kind, space_key, kExpandListingPage, limit);
}

// ---- writes ----------------------------------------------------------------

Result<ContentRecord> CloudProvider::create_content(const CreateContentRequest& request) const {
  VM_CHECK(ensure_writable(profile_));
  std::string id;
  if (request.kind == ContentKind::BlogPost) {
    nlohmann::json body{{"body", v1_storage_body(request.body_storage)},
                        {"space", {{"key", request.space_key}}},
                        {"status", request.status},
                        {"title", request.title},
                        {"type", "blogpost"}};
    VM_TRY(created, send_json<V1Content>(core_, "POST", v1_url("/content"), std::move(body)));
    id = std::move(created.id);
  } else {
    VM_TRY(space, cloud_find_space(request.space_key));
    nlohmann::json body{{"body", v2_storage_body(request.body_storage)},
                        {"spaceId", space.id},
                        {"status", request.status},
                        {"title", request.title}};
    // The service types parentId as a string: without a parent the key is
    // left out, and the page lands where the service puts it.
    if (request.parent_id) body["parentId"] = *request.parent_id;
    VM_TRY(created, send_json<V2Page>(core_, "POST", v2_url("/pages"), std::move(body)));
    id = json_value_to_string(created.id);
  }

  return finish_content_create(*this, id, request, [&]() -> Result<ContentRecord> {
    if (request.status != "current") return cloud_read_in_status(request.kind, id, request.status);
    VM_TRY(labels, cloud_list_labels(id));
    VM_TRY(properties, cloud_list_properties(id));
    if (request.kind == ContentKind::BlogPost) {
      VM_TRY(content, cloud_get_content(id, request.status, true));
      return content_from_v1(web_base(), std::move(content), std::move(labels), property_map(properties));
    }
    VM_TRY(page, cloud_get_page(id, true));
    VM_TRY(content, cloud_get_content(id, request.status, true));
    return page_record(std::move(page), std::move(content), std::move(labels), properties, true);
  });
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
    VM_TRY(updated, send_json<V1Content>(core_, "PUT", v1_url(fmt::format("/content/{}", request.id)), std::move(body)));
    (void)updated;
  } else {
    nlohmann::json body{{"body", v2_storage_body(request.body_storage)},
                        {"id", request.id},
                        {"status", request.status},
                        {"title", request.title},
                        {"version", version}};
    // As on create: parentId is a string or left out, and left out the
    // page stays where it is.
    if (request.parent_id) body["parentId"] = *request.parent_id;
    VM_TRY(updated, send_json<V2Page>(core_, "PUT", v2_url(fmt::format("/pages/{}", request.id)), std::move(body)));
    (void)updated;
  }

  if (request.status == kTrashedStatus)
    return finish_content_trash(request,
                                [&] { return cloud_read_in_status(request.kind, request.id, request.status); });
  return finish_content_update(*this, request, [&](ListedMetadata metadata) -> Result<ContentRecord> {
    if (request.kind == ContentKind::BlogPost) {
      VM_TRY(content, cloud_get_content(request.id, "current", true));
      return content_from_v1(web_base(), std::move(content), std::move(metadata.labels),
                             property_map(metadata.properties));
    }
    VM_TRY(reads, join_reads([&] { return cloud_get_page(request.id, true); },
                             [&] { return cloud_get_content(request.id, "current", true); }));
    auto& [page, content] = reads;
    return page_record(std::move(page), std::move(content), std::move(metadata.labels), metadata.properties, true);
  });
}

Status CloudProvider::delete_content(ContentKind kind, std::string_view id) const {
  VM_CHECK(ensure_writable(profile_));
  VM_CHECK(check_numeric_id("content", id));
  listed_attachments_.forget(id);
  const std::string url =
      kind == ContentKind::BlogPost ? v1_url(fmt::format("/content/{}", id)) : v2_url(fmt::format("/pages/{}", id));
  return send_no_content(core_, "DELETE", url);
}

}  // namespace velmora

namespace velmora {

std::unique_ptr<Provider> make_cloud_provider(ProviderCore core) {
  auto gateway = api_gateway_override();
  return std::make_unique<CloudProvider>(std::move(core), gateway.ok() ? std::move(*gateway) : std::nullopt);
}

}  // namespace velmora
