// Data Center: probes, page references, spaces, search, content reads,
// listings and content writes.
#include "provider/concurrent.h"
#include "provider/datacenter/datacenter_provider.h"
#include "provider/mapping.h"
#include "provider/shared_ops.h"
#include "provider/urls.h"

#include <fmt/format.h>

namespace velmora {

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
  return resolve_page_reference(core_, reference);
}

// ---- spaces ----------------------------------------------------------------

Result<ListingPage<SpaceRecord>> DataCenterProvider::list_spaces_page(std::uint64_t limit) const {
  return list_spaces_page_v1(core_, profile_web_base(core_.profile), limit);
}

Result<CountedWindow<SpaceRecord>> DataCenterProvider::list_spaces_window(std::uint64_t start,
                                                                         std::uint64_t limit) const {
  return list_spaces_window_v1(core_, profile_web_base(core_.profile), start, limit);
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
      if (found.key == space) return space_from_v1(profile_web_base(core_.profile), std::move(found));
    } else if (response.status != 404) {
      return http_status_error(url, response);
    }
  }
  VM_TRY(all, get_paginated<V1Space>(core_, "/space?expand=homepage&limit=200"));
  for (auto& s : all) {
    if (s.key == space || (s.id && json_value_to_string(*s.id) == space))
      return space_from_v1(profile_web_base(core_.profile), std::move(s));
  }
  return Error::cli(CliErrorKind::NotFound, fmt::format("space `{}` not found", space));
}

Result<SpaceRecord> DataCenterProvider::get_space(std::string_view space) const { return dc_find_space(space); }

// ---- search ----------------------------------------------------------------

Result<SearchPage> DataCenterProvider::search_content(std::string_view query, bool is_cql, std::uint64_t limit,
                                                      std::uint64_t start) const {
  return search_content_v1(core_, profile_web_base(core_.profile), query, is_cql, limit, start);
}

Result<std::vector<SearchResult>> DataCenterProvider::search_all_content(std::string_view query, bool is_cql) const {
  // The server documents its search paging by start.
  return search_all_content_v1(core_, profile_web_base(core_.profile), query, is_cql, false);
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
  return list_content_labels(core_, id);
}

Result<std::vector<PropertyRecord>> DataCenterProvider::dc_list_properties(std::string_view id) const {
  return list_content_properties(core_, id);
}

Result<std::tuple<V1Content, std::vector<std::string>, std::vector<PropertyRecord>>>
DataCenterProvider::dc_join_content_reads(std::string_view id, std::string_view status, bool include_body) const {
  return join_reads([&] { return dc_get_content(id, status, include_body); }, [&] { return dc_list_labels(id); },
                    [&] { return dc_list_properties(id); });
}

Result<ContentRecord> DataCenterProvider::get_content(ContentKind, std::string_view id, bool include_body) const {
  VM_CHECK(check_numeric_id("content", id));
  VM_TRY(reads, dc_join_content_reads(id, "current", include_body));
  auto& [content, labels, properties] = reads;
  return content_from_v1(profile_web_base(core_.profile), std::move(content), std::move(labels), property_map(properties));
}

Result<ContentRecord> DataCenterProvider::get_trashed_content(ContentKind, std::string_view id) const {
  return dc_read_in_status(id, kTrashedStatus);
}

Result<ContentRecord> DataCenterProvider::dc_read_in_status(std::string_view id, std::string_view status) const {
  VM_TRY(content, dc_get_content(id, status, true));
  VM_TRY(metadata, draft_metadata(core_, content));
  return content_from_v1(profile_web_base(core_.profile), std::move(content), std::move(metadata.labels),
                         property_map(metadata.properties));
}

Result<ContentRecord> DataCenterProvider::dc_hydrate_contents(V1Content content) const {
  return hydrate_listed_content(core_, profile_web_base(core_.profile), std::move(content), listed_attachments_);
}

// ---- listings --------------------------------------------------------------

Result<std::vector<ContentRecord>> DataCenterProvider::list_child_pages(std::string_view parent_id,
                                                                        bool recursive) const {
  return list_child_pages_v1(core_, parent_id, recursive,
                             [this](V1Content content) { return dc_hydrate_contents(std::move(content)); });
}

Result<std::vector<ContentRecord>> DataCenterProvider::list_space_content(ContentKind kind,
                                                                          std::string_view space) const {
  VM_TRY(found, dc_find_space(space));
  return list_content_in_space(kind, found);
}

Result<std::vector<ContentRecord>> DataCenterProvider::list_content_in_space(ContentKind kind,
                                                                             const SpaceRecord& space) const {
  return list_space_contents_v1(core_, profile_web_base(core_.profile), kind, space.key, listed_attachments_);
}

Result<CountedWindow<ContentRecord>> DataCenterProvider::list_space_content_window(ContentKind kind,
                                                                                  std::string_view space,
                                                                                  std::uint64_t start,
                                                                                  std::uint64_t limit,
                                                                                  ListedDetail detail) const {
  VM_TRY(found, dc_find_space(space));
  const HydrateContent hydrate = [this](V1Content content) { return dc_hydrate_contents(std::move(content)); };
  return list_space_content_window_v1(core_, profile_web_base(core_.profile), kind, found.key, start, limit,
                                      detail == ListedDetail::Full ? &hydrate : nullptr);
}

Result<ListingPage<ContentRecord>> DataCenterProvider::list_space_content_page(ContentKind kind,
                                                                               std::string_view space_key,
                                                                               std::uint64_t limit) const {
  return list_space_content_page_v1(core_, profile_web_base(core_.profile), kind, space_key, kExpandWithoutBody, limit);
}

// ---- writes ----------------------------------------------------------------

Result<ContentRecord> DataCenterProvider::create_content(const CreateContentRequest& request) const {
  VM_CHECK(ensure_writable(core_.profile));
  nlohmann::json body{{"type", rest_content_type(request.kind)},
                      {"title", request.title},
                      {"space", {{"key", request.space_key}}},
                      {"status", request.status},
                      {"body", v1_storage_body(request.body_storage)}};
  if (request.parent_id) body["ancestors"] = nlohmann::json::array({{{"id", *request.parent_id}}});
  VM_TRY(created, send_json<V1Content>(core_, "POST", join_api_path(core_.profile, "/content"), std::move(body)));
  const std::string id = created.id;

  return finish_content_create(*this, id, request, [&]() -> Result<ContentRecord> {
    if (request.status != "current") return dc_read_in_status(id, request.status);
    VM_TRY(content, dc_get_content(id, request.status, true));
    VM_TRY(labels, dc_list_labels(id));
    VM_TRY(properties, dc_list_properties(id));
    return content_from_v1(profile_web_base(core_.profile), std::move(content), std::move(labels), property_map(properties));
  });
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
                      {"body", v1_storage_body(request.body_storage)}};
  if (request.parent_id) body["ancestors"] = nlohmann::json::array({{{"id", *request.parent_id}}});
  const std::string url = join_api_path(core_.profile, fmt::format("/content/{}", request.id));
  VM_TRY(updated, send_json<V1Content>(core_, "PUT", url, std::move(body)));
  (void)updated;

  if (request.status == kTrashedStatus)
    return finish_content_trash(request, [&] { return dc_read_in_status(request.id, request.status); });
  return finish_content_update(*this, request, [&](ListedMetadata metadata) -> Result<ContentRecord> {
    VM_TRY(content, dc_get_content(request.id, "current", true));
    return content_from_v1(profile_web_base(core_.profile), std::move(content), std::move(metadata.labels),
                           property_map(metadata.properties));
  });
}

Status DataCenterProvider::delete_content(ContentKind, std::string_view id) const {
  VM_CHECK(ensure_writable(core_.profile));
  VM_CHECK(check_numeric_id("content", id));
  forget_links(id);
  listed_attachments_.forget(id);
  return send_no_content(core_, "DELETE", join_api_path(core_.profile, fmt::format("/content/{}", id)));
}

}  // namespace velmora
