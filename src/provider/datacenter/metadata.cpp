// Data Center: labels, comments and content properties.
#include "provider/datacenter/datacenter_provider.h"
#include "provider/mapping.h"
#include "provider/partial.h"
#include "provider/urls.h"

#include <fmt/format.h>

namespace velmora {

namespace {

nlohmann::json storage_body(std::string_view value) {
  return nlohmann::json{{"storage", {{"value", value}, {"representation", "storage"}}}};
}

}  // namespace

// ---- labels ----------------------------------------------------------------

Result<std::vector<std::string>> DataCenterProvider::get_labels(std::string_view content_id) const {
  return dc_list_labels(content_id);
}

Status DataCenterProvider::add_labels(std::string_view content_id, std::string_view label) const {
  VM_CHECK(ensure_writable(core_.profile));
  VM_CHECK(check_numeric_id("content", content_id));
  nlohmann::json body = nlohmann::json::array({{{"prefix", "global"}, {"name", label}}});
  return send_no_content(core_, "POST", join_api_path(core_.profile, fmt::format("/content/{}/label", content_id)),
                         body);
}

Status DataCenterProvider::remove_label(std::string_view content_id, std::string_view label) const {
  VM_CHECK(ensure_writable(core_.profile));
  VM_CHECK(check_numeric_id("content", content_id));
  return send_no_content(
      core_, "DELETE",
      join_api_path(core_.profile, fmt::format("/content/{}/label?name={}", content_id, percent_encode(label))));
}

// ---- comments --------------------------------------------------------------

Result<std::vector<CommentRecord>> DataCenterProvider::list_comments(std::string_view content_id) const {
  VM_CHECK(check_numeric_id("content", content_id));
  VM_TRY(comments, get_paginated<V1Comment>(
                       core_, fmt::format("/content/{}/child/comment?limit=200&expand=body.storage,history",
                                          content_id)));
  std::vector<CommentRecord> out;
  out.reserve(comments.size());
  for (auto& c : comments) out.push_back(comment_from_v1(std::move(c)));
  return out;
}

Result<CommentRecord> DataCenterProvider::create_comment(std::string_view content_id, std::string_view body) const {
  VM_CHECK(ensure_writable(core_.profile));
  VM_CHECK(check_numeric_id("content", content_id));
  nlohmann::json request{{"type", "comment"},
                         {"container", {{"type", "page"}, {"id", content_id}}},
                         {"body", storage_body(body)}};
  VM_TRY(created, send_json<V1Comment>(core_, "POST", join_api_path(core_.profile, "/content"), request));
  return comment_from_v1(std::move(created));
}

Result<CommentRecord> DataCenterProvider::update_comment(std::string_view comment_id, std::string_view body) const {
  VM_CHECK(ensure_writable(core_.profile));
  VM_CHECK(check_numeric_id("comment", comment_id));
  VM_TRY(current, send_json<V1Comment>(core_, "GET",
                                       join_api_path(core_.profile, fmt::format("/content/{}?expand=body.storage,version",
                                                                                comment_id))));
  if (!current.version) return Error::cli(CliErrorKind::Api, "comment version unavailable");
  nlohmann::json request{{"type", "comment"},
                         {"version", {{"number", current.version->number + 1}}},
                         {"body", storage_body(body)}};
  VM_TRY(updated, send_json<V1Comment>(core_, "PUT",
                                       join_api_path(core_.profile, fmt::format("/content/{}", comment_id)), request));
  return comment_from_v1(std::move(updated));
}

Status DataCenterProvider::delete_comment(std::string_view comment_id) const {
  VM_CHECK(ensure_writable(core_.profile));
  VM_CHECK(check_numeric_id("comment", comment_id));
  return send_no_content(core_, "DELETE", join_api_path(core_.profile, fmt::format("/content/{}", comment_id)));
}

// ---- properties ------------------------------------------------------------

Result<std::vector<PropertyRecord>> DataCenterProvider::list_properties(std::string_view content_id) const {
  return dc_list_properties(content_id);
}

Result<std::optional<PropertyRecord>> DataCenterProvider::get_property(std::string_view content_id,
                                                                       std::string_view key) const {
  VM_CHECK(check_numeric_id("content", content_id));
  VM_TRY(segment, encode_path_segment("property key", key));
  const std::string url = join_api_path(core_.profile, fmt::format("/content/{}/property/{}", content_id, segment));
  VM_TRY(request, json_request(core_, "GET", url, std::nullopt));
  VM_TRY(response, send_prepared(core_, std::move(request), url));
  if (response.status == 404) return std::optional<PropertyRecord>();
  if (response.status < 200 || response.status > 299)
    return Error::cli(status_error_kind(response.status),
                      fmt::format("property request failed with {}: {}", status_text(response.status), response.body));
  VM_TRY(property, decode_body<V1Property>(response));
  return std::optional<PropertyRecord>(property_from_v1(std::move(property)));
}

Result<PropertyRecord> DataCenterProvider::set_property(std::string_view content_id, std::string_view key,
                                                        nlohmann::json value) const {
  VM_CHECK(ensure_writable(core_.profile));
  VM_CHECK(check_numeric_id("content", content_id));
  VM_TRY(segment, encode_path_segment("property key", key));
  VM_TRY(existing, get_property(content_id, key));
  Result<V1Property> stored = existing
      ? send_json<V1Property>(
            core_, "PUT", join_api_path(core_.profile, fmt::format("/content/{}/property/{}", content_id, segment)),
            property_body(key, std::move(value), existing->version))
      : send_json<V1Property>(core_, "POST",
                              join_api_path(core_.profile, fmt::format("/content/{}/property", content_id)),
                              property_body(key, std::move(value), std::nullopt));
  if (!stored.ok()) return std::move(stored).error();
  return property_from_v1(std::move(stored).value());
}

Status DataCenterProvider::delete_property(std::string_view content_id, std::string_view key) const {
  VM_CHECK(ensure_writable(core_.profile));
  VM_CHECK(check_numeric_id("content", content_id));
  VM_TRY(segment, encode_path_segment("property key", key));
  return send_no_content(core_, "DELETE",
                         join_api_path(core_.profile, fmt::format("/content/{}/property/{}", content_id, segment)));
}

}  // namespace velmora
