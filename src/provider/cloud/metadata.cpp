// Cloud: labels, comments and content properties (REST version 1).
#include "provider/cloud/cloud_provider.h"
#include "provider/mapping.h"
#include "provider/shared_ops.h"
#include "provider/urls.h"

#include <fmt/format.h>

namespace velmora {

// ---- labels ----------------------------------------------------------------

Result<std::vector<std::string>> CloudProvider::get_labels(std::string_view content_id) const {
  return cloud_list_labels(content_id);
}

Status CloudProvider::add_labels(std::string_view content_id, std::string_view label) const {
  VM_CHECK(ensure_writable(profile_));
  return add_content_label(core_, content_id, label);
}

Status CloudProvider::remove_label(std::string_view content_id, std::string_view label) const {
  VM_CHECK(ensure_writable(profile_));
  return remove_content_label(core_, content_id, label);
}

// ---- comments --------------------------------------------------------------

Result<std::vector<CommentRecord>> CloudProvider::list_comments(std::string_view content_id) const {
  return list_content_comments(core_, content_id);
}

Result<CommentRecord> CloudProvider::create_comment(std::string_view content_id, std::string_view body) const {
  VM_CHECK(ensure_writable(profile_));
  VM_CHECK(check_numeric_id("content", content_id));
  // The service wants the container's own type: a comment on a blog post
  // named as a page's comment is refused.
  VM_TRY(container, send_json<V1Content>(core_, "GET", v1_url(fmt::format("/content/{}", content_id))));
  const std::string_view container_type = container.type == "blogpost" ? "blogpost" : "page";
  return create_comment_v1(core_, content_id, container_type, body);
}

Result<CommentRecord> CloudProvider::update_comment(std::string_view comment_id, std::string_view body) const {
  VM_CHECK(ensure_writable(profile_));
  return update_comment_v1(core_, comment_id, body);
}

Status CloudProvider::delete_comment(std::string_view comment_id) const {
  VM_CHECK(ensure_writable(profile_));
  return delete_comment_v1(core_, comment_id);
}

// ---- properties ------------------------------------------------------------

Result<std::vector<PropertyRecord>> CloudProvider::list_properties(std::string_view content_id) const {
  return cloud_list_properties(content_id);
}

Result<std::optional<PropertyRecord>> CloudProvider::get_property(std::string_view content_id,
                                                                  std::string_view key) const {
  return get_content_property(core_, content_id, key);
}

Result<PropertyRecord> CloudProvider::set_property(std::string_view content_id, std::string_view key,
                                                   nlohmann::json value) const {
  VM_CHECK(ensure_writable(profile_));
  return set_content_property(core_, content_id, key, std::move(value), false);
}

Status CloudProvider::delete_property(std::string_view content_id, std::string_view key) const {
  VM_CHECK(ensure_writable(profile_));
  return delete_content_property(core_, content_id, key);
}

}  // namespace velmora
