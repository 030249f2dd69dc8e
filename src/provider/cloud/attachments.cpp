// Cloud: attachments. Listing, download and upload on REST version 1,
// deletion on version 2.
#include "provider/cloud/cloud_provider.h"
#include "provider/datacenter/datacenter_provider.h"
#include "provider/mapping.h"
#include "provider/urls.h"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace velmora {

namespace {

Result<std::string> read_whole_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::io(errno);
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return Error::io(e);
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80                   ? 1
                      : (c >= 0xC2 && c <= 0xDF) ? 2
                      : (c >= 0xE0 && c <= 0xEF) ? 3
                      : (c >= 0xF0 && c <= 0xF4) ? 4
                                                 : 0;
    if (len == 0 || i + len > s.size()) return false;
    unsigned cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

// The last component of a path, as a file name; none for a path ending in
// "/", ".", "..", or an empty path.
std::optional<std::string> file_name_of(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) {
    path.remove_suffix(1);
    if (path.ends_with("/.")) path.remove_suffix(1);
  }
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || !valid_utf8(name)) return std::nullopt;
  return std::string(name);
}

// Cloud attachment IDs carry a letter prefix ("att123"): letters and digits
// only, so the ID stays one path segment.
Status check_attachment_id(std::string_view id) {
  bool ok = !id.empty();
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) ok = false;
  if (ok) return ok_status();
  return Error::cli(CliErrorKind::InvalidInput, fmt::format("invalid attachment ID `{}`", id));
}

}  // namespace

Result<std::vector<AttachmentRecord>> CloudProvider::list_attachments(std::string_view content_id) const {
  VM_CHECK(check_numeric_id("content", content_id));
  VM_TRY(listed, get_paginated<V1Attachment>(
                     core_, fmt::format("/content/{}/child/attachment?limit=200&expand=metadata,extensions,version",
                                        content_id)));
  std::vector<AttachmentRecord> out;
  out.reserve(listed.size());
  for (auto& a : listed) out.push_back(attachment_from_v1(site_url(), std::move(a)));
  return out;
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
  VM_CHECK(check_numeric_id("content", content_id));
  VM_TRY(data, read_whole_file(std::string(file_path)));
  auto name = file_name_of(file_path);
  if (!name) return Error::cli(CliErrorKind::InvalidInput, "attachment path must contain a file name");

  std::optional<std::string> replace_id;
  if (replace) {
    VM_TRY(existing, list_attachments(content_id));
    for (const auto& a : existing)
      if (a.title == *name) {
        replace_id = a.id;
        break;
      }
  }
  std::string path = fmt::format("/content/{}/child/attachment", content_id);
  if (replace_id) {
    VM_CHECK(check_attachment_id(*replace_id));
    path += fmt::format("/{}/data", *replace_id);
  }
  const std::string url = v1_url(path);

  std::vector<http::MultipartPart> parts;
  parts.push_back(http::MultipartPart{"file", std::move(data), *name, guess_media_type(*name)});
  if (comment) parts.push_back(http::MultipartPart{"comment", std::string(*comment), std::nullopt, std::nullopt});
  parts.push_back(http::MultipartPart{"minorEdit", minor_edit ? "true" : "false", std::nullopt, std::nullopt});

  http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers.push_back({"X-Atlassian-Token", "nocheck"});
  request.multipart = std::move(parts);
  VM_TRY(response, send_prepared(core_, apply_auth(std::move(request), core_.profile), url));
  if (response.status < 200 || response.status > 299)
    return Error::cli(status_error_kind(response.status),
                      fmt::format("attachment upload failed with {}: {}", status_text(response.status), response.body));
  if (replace_id) {
    VM_TRY(stored, decode_body<V1Attachment>(response));
    return attachment_from_v1(site_url(), std::move(stored));
  }
  VM_TRY(stored, decode_body<Results<V1Attachment>>(response));
  if (stored.results.empty())
    return Error::cli(CliErrorKind::Api, "attachment upload returned no attachment metadata");
  return attachment_from_v1(site_url(), std::move(stored.results.front()));
}

Status CloudProvider::delete_attachment(std::string_view, std::string_view attachment_id) const {
  VM_CHECK(ensure_writable(profile_));
  VM_CHECK(check_attachment_id(attachment_id));
  return send_no_content(core_, "DELETE", v2_url(fmt::format("/attachments/{}", attachment_id)));
}

}  // namespace velmora
