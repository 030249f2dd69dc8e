// Data Center: attachments.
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
    std::size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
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

struct MediaType {
  std::string_view extension;
  std::string_view type;
};

constexpr MediaType kMediaTypes[] = {
    {"7z", "application/x-7z-compressed"},
    {"avi", "video/x-msvideo"},
    {"bmp", "image/bmp"},
    {"bz2", "application/x-bzip2"},
    {"c", "text/x-c"},
    {"cpp", "text/x-c"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"drawio", "application/vnd.jgraph.mxfile"},
    {"eml", "message/rfc822"},
    {"eps", "application/postscript"},
    {"epub", "application/epub+zip"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"h", "text/x-c"},
    {"heic", "image/heic"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"ics", "text/calendar"},
    {"jar", "application/java-archive"},
    {"java", "text/x-java-source"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"log", "text/plain"},
    {"m4a", "audio/mp4"},
    {"md", "text/markdown"},
    {"mkv", "video/x-matroska"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"ogg", "audio/ogg"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"ps", "application/postscript"},
    {"psd", "image/vnd.adobe.photoshop"},
    {"py", "text/x-python"},
    {"rar", "application/vnd.rar"},
    {"rtf", "application/rtf"},
    {"sh", "application/x-sh"},
    {"sql", "application/sql"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tgz", "application/gzip"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"ts", "video/mp2t"},
    {"tsv", "text/tab-separated-values"},
    {"txt", "text/plain"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "text/xml"},
    {"yaml", "text/x-yaml"},
    {"yml", "text/x-yaml"},
    {"zip", "application/zip"},
};

}  // namespace

std::string guess_media_type(std::string_view file_name) {
  auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string ext(file_name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto& m : kMediaTypes)
    if (m.extension == ext) return std::string(m.type);
  return "application/octet-stream";
}

Result<std::vector<AttachmentRecord>> DataCenterProvider::list_attachments(std::string_view content_id) const {
  VM_CHECK(check_numeric_id("content", content_id));
  VM_TRY(listed, get_paginated<V1Attachment>(
                     core_, fmt::format("/content/{}/child/attachment?limit=200&expand=metadata,extensions,version",
                                        content_id)));
  std::vector<AttachmentRecord> out;
  out.reserve(listed.size());
  for (auto& a : listed) out.push_back(attachment_from_v1(core_.profile.base_url, std::move(a)));
  return out;
}

Result<std::string> DataCenterProvider::download_attachment(std::string_view content_id,
                                                            std::string_view attachment_id) const {
  VM_CHECK(check_numeric_id("content", content_id));
  VM_CHECK(check_numeric_id("attachment", attachment_id));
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
  const std::string& url = *found->download_url;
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
    VM_CHECK(check_numeric_id("attachment", *replace_id));
    path += fmt::format("/{}/data", *replace_id);
  }
  const std::string url = join_api_path(core_.profile, path);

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
    return attachment_from_v1(core_.profile.base_url, std::move(stored));
  }
  VM_TRY(stored, decode_body<Results<V1Attachment>>(response));
  if (stored.results.empty())
    return Error::cli(CliErrorKind::Api, "attachment upload returned no attachment metadata");
  return attachment_from_v1(core_.profile.base_url, std::move(stored.results.front()));
}

Status DataCenterProvider::delete_attachment(std::string_view content_id, std::string_view attachment_id) const {
  VM_CHECK(ensure_writable(core_.profile));
  VM_CHECK(check_numeric_id("content", content_id));
  VM_CHECK(check_numeric_id("attachment", attachment_id));
  return send_no_content(
      core_, "DELETE",
      join_api_path(core_.profile, fmt::format("/content/{}/child/attachment/{}", content_id, attachment_id)));
}

}  // namespace velmora
