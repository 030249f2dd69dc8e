// Cloud: labels, comments and content properties (REST version 1).
#include "provider/cloud/cloud_provider.h"
#include "provider/mapping.h"
#include "provider/partial.h"
#include "provider/urls.h"

#include <fmt/format.h>

namespace velmora {

namespace {

nlohmann::json storage_body(std::string_view value) {
  return nlohmann::json{{"storage", {{"representation", "storage"}, {"value", value}}}};
}

}  // namespace

// ---- labels ----------------------------------------------------------------

Result<std::vector<std::string>> CloudProvider::get_labels(std::string_view content_id) const {
  return cloud_list_labels(content_id);
}

Status CloudProvider::add_labels(std::string_view content_id, std::string_view label) const {
  VM_CHECK(ensure_writable(profile_));
  VM_CHECK(check_numeric_id("content", content_id));
  nlohmann::json body = nlohmann::json::array({{{"name", label}, {"prefix", "global"}}});
  return send_no_content(core_, "POST", v1_url(fmt::format("/content/{}/label", content_id)), body);
}

Status CloudProvider::remove_label(std::string_view content_id, std::string_view label) const {
  VM_CHECK(ensure_writable(profile_));
  VM_CHECK(check_numeric_id("content", content_id));
  return send_no_content(core_, "DELETE",
                         v1_url(fmt::format("/content/{}/label?name={}", content_id, percent_encode(label))));
}

// ---- comments --------------------------------------------------------------

Result<std::vector<CommentRecord>> CloudProvider::list_comments(std::string_view content_id) const {
  VM_CHECK(check_numeric_id("content", content_id));
  VM_TRY(comments, get_paginated<V1Comment>(
                       core_, fmt::format("/content/{}/child/comment?limit=200&expand=body.storage,history",
                                          content_id)));
  std::vector<CommentRecord> out;
  out.reserve(comments.size());
  for (auto& c : comments) out.push_back(comment_from_v1(std::move(c)));
  return out;
}

Result<CommentRecord> CloudProvider::create_comment(std::string_view content_id, std::string_view body) const {
  VM_CHECK(ensure_writable(profile_));
  VM_CHECK(check_numeric_id("content", content_id));
  // The service wants the container's own type: a comment on a blog post
  // named as a page's comment is refused.
  VM_TRY(container, send_json<V1Content>(core_, "GET", v1_url(fmt::format("/content/{}", content_id))));
  const std::string_view container_type = container.type == "blogpost" ? "blogpost" : "page";
  nlohmann::json request{{"body", storage_body(body)},
                         {"container", {{"id", content_id}, {"type", container_type}}},
                         {"type", "comment"}};
  VM_TRY(created, send_json<V1Comment>(core_, "POST", v1_url("/content"), request));
  return comment_from_v1(std::move(created));
}

Result<CommentRecord> CloudProvider::update_comment(std::string_view comment_id, std::string_view body) const {
  VM_CHECK(ensure_writable(profile_));
  VM_CHECK(check_numeric_id("comment", comment_id));
  VM_TRY(current, send_json<V1Comment>(
                      core_, "GET", v1_url(fmt::format("/content/{}?expand=body.storage,version", comment_id))));
  if (!current.version) return Error::cli(CliErrorKind::Api, "comment version unavailable");
  nlohmann::json request{{"body", storage_body(body)},
                         {"type", "comment"},
                         {"version", {{"number", current.version->number + 1}}}};
  VM_TRY(updated, send_json<V1Comment>(core_, "PUT", v1_url(fmt::format("/content/{}", comment_id)), request));
  return comment_from_v1(std::move(updated));
}

Status CloudProvider::delete_comment(std::string_view comment_id) const {
  VM_CHECK(ensure_writable(profile_));
  VM_CHECK(check_numeric_id("comment", comment_id));
  return send_no_content(core_, "DELETE", v1_url(fmt::format("/content/{}", comment_id)));
}

// ---- properties ------------------------------------------------------------

Result<std::vector<PropertyRecord>> CloudProvider::list_properties(std::string_view content_id) const {
  return cloud_list_properties(content_id);
}

Result<std::optional<PropertyRecord>> CloudProvider::get_property(std::string_view content_id,
                                                                  std::string_view key) const {
  VM_CHECK(check_numeric_id("content", content_id));
  VM_TRY(segment, encode_path_segment("property key", key));
  const std::string url = v1_url(fmt::format("/content/{}/property/{}", content_id, segment));
  VM_TRY(request, json_request(core_, "GET", url, std::nullopt));
  VM_TRY(response, send_prepared(core_, std::move(request), url));
  if (response.status == 404) return std::optional<PropertyRecord>();
  if (response.status < 200 || response.status > 299)
    return Error::cli(status_error_kind(response.status),
                      fmt::format("property request failed with {}: {}", status_text(response.status), response.body));
  VM_TRY(property, decode_body<V1Property>(response));
  return std::optional<PropertyRecord>(property_from_v1(std::move(property)));
}

Result<PropertyRecord> CloudProvider::set_property(std::string_view content_id, std::string_view key,
                                                   nlohmann::json value) const {
  VM_CHECK(ensure_writable(profile_));
  VM_CHECK(check_numeric_id("content", content_id));
  VM_TRY(segment, encode_path_segment("property key", key));
  VM_TRY(existing, get_property(content_id, key));
  Result<V1Property> stored =
      existing ? send_json<V1Property>(core_, "PUT",
                                       v1_url(fmt::format("/content/{}/property/{}", content_id, segment)),
                                       property_body(key, std::move(value), existing->version))
               : send_json<V1Property>(core_, "POST", v1_url(fmt::format("/content/{}/property", content_id)),
                                       property_body(key, std::move(value), std::nullopt));
  if (!stored.ok()) return std::move(stored).error();
  return property_from_v1(std::move(stored).value());
}

Status CloudProvider::delete_property(std::string_view content_id, std::string_view key) const {
  VM_CHECK(ensure_writable(profile_));
  VM_CHECK(check_numeric_id("content", content_id));
  VM_TRY(segment, encode_path_segment("property key", key));
  return send_no_content(core_, "DELETE", v1_url(fmt::format("/content/{}/property/{}", content_id, segment)));
}

}  // namespace velmora
