// Cloud: attachments. Listing, download and upload on REST version 1,
// deletion on version 2.
#include "provider/cloud/cloud_provider.h"
#include "provider/mapping.h"
#include "provider/shared_ops.h"
#include "provider/urls.h"

#include <fmt/format.h>

namespace velmora {

Result<std::vector<AttachmentRecord>> CloudProvider::list_attachments(std::string_view content_id) const {
  if (auto listed = listed_attachments_.take(content_id)) return std::move(*listed);
  return list_attachments_v1(core_, web_base(), content_id);
}

Result<std::string> CloudProvider::download_attachment(std::string_view content_id,
                                                       std::string_view attachment_id) const {
  VM_CHECK(check_numeric_id("content", content_id));
  VM_CHECK(check_attachment_id(attachment_id));
  const std::string url = v1_url(fmt::format("/content/{}/child/attachment/{}/download", content_id, attachment_id));
  http::Request request;
  request.url = url;
  // The client follows the redirect to the file store and keeps the
  // Authorization header to this origin.
  VM_TRY(response, send_with_retry(core_.client, apply_auth(std::move(request), core_.profile), url));
  if (response.status < 200 || response.status > 299) return http_status_error(url, response);
  return std::move(response.body);
}

Result<AttachmentRecord> CloudProvider::upload_attachment(std::string_view content_id, std::string_view file_path,
                                                          std::optional<std::string_view> comment, bool replace,
                                                          bool minor_edit) const {
  VM_CHECK(ensure_writable(profile_));
  listed_attachments_.forget(content_id);
  return upload_attachment_v1(core_, web_base(), content_id, file_path, comment, replace, minor_edit);
}

Status CloudProvider::delete_attachment(std::string_view content_id, std::string_view attachment_id) const {
  VM_CHECK(ensure_writable(profile_));
  listed_attachments_.forget(content_id);
  VM_CHECK(check_attachment_id(attachment_id));
  return send_no_content(core_, "DELETE", v2_url(fmt::format("/attachments/{}", attachment_id)));
}

}  // namespace velmora
