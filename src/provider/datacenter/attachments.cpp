// Data Center: attachments.
#include "provider/datacenter/datacenter_provider.h"
#include "provider/mapping.h"
#include "provider/shared_ops.h"
#include "provider/urls.h"

#include <fmt/format.h>

namespace velmora {

void DataCenterProvider::remember_links(std::string_view content_id,
                                        const std::vector<AttachmentRecord>& attachments) const {
  std::map<std::string, std::string, std::less<>> links;
  for (const auto& a : attachments)
    if (a.download_url) links.emplace(a.id, *a.download_url);
  std::lock_guard lock(links_mutex_);
  if (links.empty()) {
    if (auto it = download_links_.find(content_id); it != download_links_.end()) download_links_.erase(it);
    return;
  }
  download_links_.insert_or_assign(std::string(content_id), std::move(links));
}

std::optional<std::string> DataCenterProvider::remembered_link(std::string_view content_id,
                                                               std::string_view attachment_id) const {
  std::lock_guard lock(links_mutex_);
  auto content = download_links_.find(content_id);
  if (content == download_links_.end()) return std::nullopt;
  auto link = content->second.find(attachment_id);
  if (link == content->second.end()) return std::nullopt;
  return link->second;
}

void DataCenterProvider::forget_links(std::string_view content_id) const {
  std::lock_guard lock(links_mutex_);
  if (auto it = download_links_.find(content_id); it != download_links_.end()) download_links_.erase(it);
}

Result<std::vector<AttachmentRecord>> DataCenterProvider::list_attachments(std::string_view content_id) const {
  if (auto listed = listed_attachments_.take(content_id)) {
    remember_links(content_id, *listed);
    return std::move(*listed);
  }
  VM_TRY(attachments, list_attachments_v1(core_, profile_web_base(core_.profile), content_id));
  remember_links(content_id, attachments);
  return attachments;
}

Result<std::string> DataCenterProvider::download_attachment(std::string_view content_id,
                                                            std::string_view attachment_id) const {
  VM_CHECK(check_numeric_id("content", content_id));
  VM_CHECK(check_attachment_id(attachment_id));
  // The link comes from a listing: the one made just before, when there was one.
  std::optional<std::string> link = remembered_link(content_id, attachment_id);
  if (!link) {
    VM_TRY(attachments, list_attachments(content_id));
    const AttachmentRecord* found = nullptr;
    for (const auto& a : attachments)
      if (a.id == attachment_id) {
        found = &a;
        break;
      }
    if (!found)
      return Error::cli(CliErrorKind::NotFound,
                        fmt::format("attachment `{}` not found on content `{}`", attachment_id, content_id));
    if (!found->download_url)
      return Error::cli(CliErrorKind::Api, fmt::format("attachment `{}` did not expose a download URL", attachment_id));
    link = *found->download_url;
  }
  const std::string& url = *link;
  http::Request request;
  request.url = url;
  // The link comes from the server: the credentials go only to the
  // profile's own site.
  if (same_origin(url, core_.profile.base_url)) request = apply_auth(std::move(request), core_.profile);
  VM_TRY(response, send_with_retry(core_.client, std::move(request), url));
  if (response.status < 200 || response.status > 299) return http_status_error(url, response);
  return std::move(response.body);
}

Result<AttachmentRecord> DataCenterProvider::upload_attachment(std::string_view content_id,
                                                               std::string_view file_path,
                                                               std::optional<std::string_view> comment, bool replace,
                                                               bool minor_edit) const {
  VM_CHECK(ensure_writable(core_.profile));
  forget_links(content_id);
  listed_attachments_.forget(content_id);
  auto uploaded =
      upload_attachment_v1(core_, profile_web_base(core_.profile), content_id, file_path, comment, replace, minor_edit);
  forget_links(content_id);
  return uploaded;
}

Status DataCenterProvider::delete_attachment(std::string_view content_id, std::string_view attachment_id) const {
  VM_CHECK(ensure_writable(core_.profile));
  VM_CHECK(check_numeric_id("content", content_id));
  VM_CHECK(check_attachment_id(attachment_id));
  forget_links(content_id);
  listed_attachments_.forget(content_id);
  return send_no_content(
      core_, "DELETE",
      join_api_path(core_.profile, fmt::format("/content/{}/child/attachment/{}", content_id, attachment_id)));
}

}  // namespace velmora
