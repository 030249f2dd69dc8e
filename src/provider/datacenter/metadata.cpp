// Data Center: labels, comments and content properties.
#include "provider/datacenter/datacenter_provider.h"
#include "provider/mapping.h"
#include "provider/shared_ops.h"
#include "provider/urls.h"

#include <fmt/format.h>

namespace velmora {

// ---- labels ----------------------------------------------------------------

Result<std::vector<std::string>> DataCenterProvider::get_labels(std::string_view content_id) const {
  return dc_list_labels(content_id);
}

Status DataCenterProvider::add_labels(std::string_view content_id, std::string_view label) const {
  VM_CHECK(ensure_writable(core_.profile));
  return add_content_label(core_, content_id, label);
}

Status DataCenterProvider::remove_label(std::string_view content_id, std::string_view label) const {
  VM_CHECK(ensure_writable(core_.profile));
  return remove_content_label(core_, content_id, label);
}

// ---- comments --------------------------------------------------------------

Result<std::vector<CommentRecord>> DataCenterProvider::list_comments(std::string_view content_id) const {
  return list_content_comments(core_, content_id);
}

Result<CommentRecord> DataCenterProvider::create_comment(std::string_view content_id, std::string_view body) const {
  VM_CHECK(ensure_writable(core_.profile));
  VM_CHECK(check_numeric_id("content", content_id));
  return create_comment_v1(core_, content_id, "page", body);
}

Result<CommentRecord> DataCenterProvider::update_comment(std::string_view comment_id, std::string_view body) const {
  VM_CHECK(ensure_writable(core_.profile));
  return update_comment_v1(core_, comment_id, body);
}

Status DataCenterProvider::delete_comment(std::string_view comment_id) const {
  VM_CHECK(ensure_writable(core_.profile));
  return delete_comment_v1(core_, comment_id);
}

// ---- properties ------------------------------------------------------------

Result<std::vector<PropertyRecord>> DataCenterProvider::list_properties(std::string_view content_id) const {
  return dc_list_properties(content_id);
}

Result<std::optional<PropertyRecord>> DataCenterProvider::get_property(std::string_view content_id,
                                                                       std::string_view key) const {
  return get_content_property(core_, content_id, key);
}

Result<PropertyRecord> DataCenterProvider::set_property(std::string_view content_id, std::string_view key,
                                                        nlohmann::json value) const {
  VM_CHECK(ensure_writable(core_.profile));
  return set_content_property(core_, content_id, key, std::move(value), true);
}

Status DataCenterProvider::delete_property(std::string_view content_id, std::string_view key) const {
  VM_CHECK(ensure_writable(core_.profile));
  return delete_content_property(core_, content_id, key);
}

}  // namespace velmora
