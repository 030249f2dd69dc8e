// The REST version 1 operations both editions send alike.
#include "provider/shared_ops.h"
#include "records/utf8.h"

#include "provider/concurrent.h"
#include "provider/cql.h"
#include "provider/in_flight.h"
#include "provider/mapping.h"
#include "provider/partial.h"
#include "provider/urls.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <unistd.h>
#include <unordered_set>

namespace velmora {

nlohmann::json v1_storage_body(std::string_view value) {
  return nlohmann::json{{"storage", {{"representation", "storage"}, {"value", value}}}};
}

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

// The last component of a path, as a file name; none for a path ending in
// "/", ".", "..", or an empty path.
std::optional<std::string> file_name_of(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) {
    path.remove_suffix(1);
    if (path.ends_with("/.")) path.remove_suffix(1);
  }
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return std::nullopt;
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

// Equal JSON type and content; integers compare by value whatever their
// sign kind, but an integer never equals a float (1 and 1.0 differ).
bool same_json(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.is_number() && b.is_number()) {
    if (a.is_number_float() != b.is_number_float()) return false;
    return a == b;
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_json(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !same_json(*it, *other)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace

std::string_view rest_content_type(ContentKind kind) { return kind == ContentKind::BlogPost ? "blogpost" : "page"; }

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

// ---- page references -------------------------------------------------------

Result<std::string> resolve_page_reference(const ProviderCore& core, std::string_view reference) {
  const std::string ref(reference);
  // The empty text is no ID: it would address the content collection.
  if (!ref.empty() && all_ascii_digits(ref)) return ref;
  if (ref.starts_with("http://") || ref.starts_with("https://")) {
    VM_TRY(url, parse_url(ref));
    std::vector<std::string_view> segments;
    std::string_view path = url.path;
    if (path.starts_with('/')) path.remove_prefix(1);
    std::size_t pos = 0;
    while (pos <= path.size()) {
      std::size_t slash = path.find('/', pos);
      if (slash == std::string_view::npos) slash = path.size();
      segments.push_back(path.substr(pos, slash - pos));
      pos = slash + 1;
    }
    for (std::size_t i = 0; i + 1 < segments.size(); ++i)
      if (segments[i] == "pages" && !segments[i + 1].empty() && all_ascii_digits(segments[i + 1]))
        return std::string(segments[i + 1]);
    const auto pairs = parse_form_urlencoded(url.query.value_or(""));
    for (const char* key : {"pageId", "contentId"})
      for (const auto& [name, value] : pairs)
        if (name == key) return value;
    return Error::cli(CliErrorKind::InvalidInput, fmt::format("could not extract a Confluence page ID from {}", ref));
  }
  if (auto colon = ref.find(':'); colon != std::string::npos) {
    const std::string path = fmt::format("/content?title={}&spaceKey={}&type=page&limit=2",
                                         percent_encode(std::string_view(ref).substr(colon + 1)),
                                         percent_encode(std::string_view(ref).substr(0, colon)));
    VM_TRY(found, send_json<Results<V1Content>>(core, "GET", join_api_path(core.profile, path)));
    if (found.results.empty()) return Error::cli(CliErrorKind::NotFound, fmt::format("no page found for {}", ref));
    if (found.results.size() > 1)
      return Error::cli(CliErrorKind::Conflict, fmt::format("multiple pages matched {}", ref));
    return std::move(found.results.front().id);
  }
  return Error::cli(CliErrorKind::InvalidInput, fmt::format("unsupported page reference `{}`", ref),
                    "use a numeric ID, Confluence URL, or SPACE:Title");
}

// ---- spaces and search -----------------------------------------------------

Result<ListingPage<SpaceRecord>> list_spaces_page_v1(const ProviderCore& core, const std::string& site_url,
                                                     std::uint64_t limit) {
  VM_TRY(page, get_paginated_limited<V1Space>(core, "/space?expand=homepage", limit));
  ListingPage<SpaceRecord> out;
  out.total = page.total;
  out.has_more = page.has_more;
  out.items.reserve(page.items.size());
  for (auto& s : page.items) out.items.push_back(space_from_v1(site_url, std::move(s)));
  return out;
}

Result<CountedWindow<SpaceRecord>> list_spaces_window_v1(const ProviderCore& core, const std::string& site_url,
                                                         std::uint64_t start, std::uint64_t limit) {
  VM_TRY(window, get_counted_window<V1Space>(core, "/space?expand=homepage", "/space", start, limit));
  CountedWindow<SpaceRecord> out;
  out.total = window.total;
  out.items.reserve(window.items.size());
  for (auto& s : window.items) out.items.push_back(space_from_v1(site_url, std::move(s)));
  return out;
}

namespace {

constexpr std::uint64_t kSearchAllPageSize = 200;

std::string search_url(const ProviderCore& core, std::string_view query, bool is_cql, std::uint64_t limit,
                       std::uint64_t start) {
  return join_api_path(core.profile, fmt::format("/content/search?cql={}&limit={}&start={}&expand=space",
                                                 percent_encode(build_cql(query, is_cql)), limit, start));
}

struct SearchAnswer {
  SearchPage page;
  std::optional<std::string> next;
};

// One answer of the search, asked at `url` for `limit` records from `start`.
Result<SearchAnswer> read_search_page(const ProviderCore& core, const std::string& site_url, const std::string& url,
                                      std::uint64_t limit, std::uint64_t start) {
  VM_TRY(found, send_json<Results<V1Content>>(core, "GET", url));
  inherit_links_base(found);
  SearchAnswer answer;
  SearchPage& out = answer.page;
  out.total = found.totalSize;
  out.count = found.results.size();
  // Servers cap the page size below what was asked, so a short page is not
  // the last one when the server says more follow.
  if (found._links.next) out.has_more = true;
  else if (found.totalSize) out.has_more = out.count < *found.totalSize - std::min(start, *found.totalSize);
  else out.has_more = out.count > 0 && out.count >= found.limit.value_or(limit);
  answer.next = next_page_url(core, url, found._links);
  for (auto& c : found.results)
    if (auto hit = search_result_from_v1(site_url, std::move(c))) out.items.push_back(std::move(*hit));
  return answer;
}

}  // namespace

Result<SearchPage> search_content_v1(const ProviderCore& core, const std::string& site_url, std::string_view query,
                                     bool is_cql, std::uint64_t limit, std::uint64_t start) {
  VM_TRY(first, read_search_page(core, site_url, search_url(core, query, is_cql, limit, start), limit, start));
  SearchPage out = std::move(first.page);
  // The server caps each answer below what was asked: page on by start,
  // counting every record received (other types included), until the limit
  // is filled or the results end.
  std::uint64_t position = start + out.count;
  bool more = out.has_more && out.count > 0;
  while (more && out.items.size() < limit) {
    const std::uint64_t wanted = limit - out.items.size();
    VM_TRY(answer, read_search_page(core, site_url, search_url(core, query, is_cql, wanted, position), wanted,
                                    position));
    if (answer.page.total) out.total = answer.page.total;
    for (auto& hit : answer.page.items) {
      if (out.items.size() == limit) break;
      out.items.push_back(std::move(hit));
    }
    out.count += answer.page.count;
    position += answer.page.count;
    more = answer.page.has_more && answer.page.count > 0;
  }
  out.has_more = more;
  return out;
}

Result<SearchPage> search_content_by_cursor_v1(const ProviderCore& core, const std::string& site_url,
                                               std::string_view query, bool is_cql, std::uint64_t limit,
                                               std::uint64_t start) {
  if (limit == 0) return search_content_v1(core, site_url, query, is_cql, limit, 0);
  // The offset counts records, other types included, as an offset on a
  // service that honours "start" would; the limit counts hits shown.
  const std::uint64_t end = start > std::numeric_limits<std::uint64_t>::max() - limit
                                ? std::numeric_limits<std::uint64_t>::max()
                                : start + limit;
  SearchPage out;
  std::uint64_t position = 0;
  std::string url = search_url(core, query, is_cql, std::min(end, kSearchAllPageSize), 0);
  for (;;) {
    VM_TRY(found, send_json<Results<V1Content>>(core, "GET", url));
    inherit_links_base(found);
    if (found.totalSize) out.total = found.totalSize;
    auto next = next_page_url(core, url, found._links);
    for (std::size_t i = 0; i < found.results.size(); ++i, ++position) {
      if (position < start) continue;
      ++out.count;
      if (auto hit = search_result_from_v1(site_url, std::move(found.results[i]))) out.items.push_back(std::move(*hit));
      if (out.items.size() == limit) {
        out.has_more = i + 1 < found.results.size() || next.has_value();
        return out;
      }
    }
    if (found.results.empty() || !next) return out;
    if (*next == url)
      return Error::cli(CliErrorKind::Api, fmt::format("the search answer at {} names itself as its next page", url));
    url = std::move(*next);
  }
}

Result<std::vector<SearchResult>> search_all_content_v1(const ProviderCore& core, const std::string& site_url,
                                                        std::string_view query, bool is_cql, bool follow_next) {
  std::vector<SearchResult> hits;
  std::uint64_t start = 0;
  std::string url = search_url(core, query, is_cql, kSearchAllPageSize, start);
  for (;;) {
    VM_TRY(answer, read_search_page(core, site_url, url, kSearchAllPageSize, start));
    for (auto& hit : answer.page.items) hits.push_back(std::move(hit));
    if (answer.page.count == 0 || !answer.page.has_more) return hits;
    // The step is every record received, other types included.
    start += answer.page.count;
    if (follow_next && answer.next) {
      if (*answer.next == url)
        return Error::cli(CliErrorKind::Api, fmt::format("the search answer at {} names itself as its next page", url));
      url = std::move(*answer.next);
    } else {
      url = search_url(core, query, is_cql, kSearchAllPageSize, start);
    }
  }
}

// ---- labels ----------------------------------------------------------------

Result<std::vector<std::string>> list_content_labels(const ProviderCore& core, std::string_view id) {
  VM_CHECK(check_numeric_id("content", id));
  VM_TRY(labels, get_paginated<V1Label>(core, fmt::format("/content/{}/label?limit=200", id)));
  std::vector<std::string> names;
  names.reserve(labels.size());
  for (auto& l : labels) names.push_back(std::move(l.name));
  return names;
}

Status add_content_label(const ProviderCore& core, std::string_view content_id, std::string_view label) {
  VM_CHECK(check_numeric_id("content", content_id));
  nlohmann::json body = nlohmann::json::array({{{"name", label}, {"prefix", "global"}}});
  return send_no_content(core, "POST", join_api_path(core.profile, fmt::format("/content/{}/label", content_id)),
                         body);
}

Status remove_content_label(const ProviderCore& core, std::string_view content_id, std::string_view label) {
  VM_CHECK(check_numeric_id("content", content_id));
  return send_no_content(
      core, "DELETE",
      join_api_path(core.profile, fmt::format("/content/{}/label?name={}", content_id, percent_encode(label))));
}

// ---- comments --------------------------------------------------------------

Result<std::vector<CommentRecord>> list_content_comments(const ProviderCore& core, std::string_view content_id) {
  VM_CHECK(check_numeric_id("content", content_id));
  VM_TRY(comments, get_paginated<V1Comment>(
                       core, fmt::format("/content/{}/child/comment?limit=200&expand=body.storage,history",
                                         content_id)));
  std::vector<CommentRecord> out;
  out.reserve(comments.size());
  for (auto& c : comments) out.push_back(comment_from_v1(std::move(c)));
  return out;
}

Result<CommentRecord> create_comment_v1(const ProviderCore& core, std::string_view content_id,
                                        std::string_view container_type, std::string_view body) {
  nlohmann::json request{{"body", v1_storage_body(body)},
                         {"container", {{"id", content_id}, {"type", container_type}}},
                         {"type", "comment"}};
  VM_TRY(created, send_json<V1Comment>(core, "POST", join_api_path(core.profile, "/content"), request));
  return comment_from_v1(std::move(created));
}

Result<CommentRecord> update_comment_v1(const ProviderCore& core, std::string_view comment_id,
                                        std::string_view body) {
  VM_CHECK(check_numeric_id("comment", comment_id));
  VM_TRY(current,
         send_json<V1Comment>(core, "GET",
                              join_api_path(core.profile,
                                            fmt::format("/content/{}?expand=body.storage,version", comment_id))));
  if (!current.version) return Error::cli(CliErrorKind::Api, "comment version unavailable");
  nlohmann::json request{{"body", v1_storage_body(body)},
                         {"type", "comment"},
                         {"version", {{"number", current.version->number + 1}}}};
  // Cloud's update model requires the title beside type and version: the
  // comment keeps the one it has.
  if (current.title) request["title"] = *current.title;
  VM_TRY(updated, send_json<V1Comment>(core, "PUT",
                                       join_api_path(core.profile, fmt::format("/content/{}", comment_id)), request));
  return comment_from_v1(std::move(updated));
}

Status delete_comment_v1(const ProviderCore& core, std::string_view comment_id) {
  VM_CHECK(check_numeric_id("comment", comment_id));
  return send_no_content(core, "DELETE", join_api_path(core.profile, fmt::format("/content/{}", comment_id)));
}

// ---- properties ------------------------------------------------------------

Result<std::vector<PropertyRecord>> list_content_properties(const ProviderCore& core, std::string_view id) {
  VM_CHECK(check_numeric_id("content", id));
  VM_TRY(props, get_paginated<V1Property>(core, fmt::format("/content/{}/property?limit=200", id)));
  std::vector<PropertyRecord> out;
  out.reserve(props.size());
  for (auto& p : props) out.push_back(property_from_v1(std::move(p)));
  return out;
}

Result<std::optional<PropertyRecord>> get_content_property(const ProviderCore& core, std::string_view content_id,
                                                           std::string_view key) {
  VM_CHECK(check_numeric_id("content", content_id));
  VM_TRY(segment, encode_path_segment("property key", key));
  const std::string url = join_api_path(core.profile, fmt::format("/content/{}/property/{}", content_id, segment));
  VM_TRY(request, json_request(core, "GET", url, std::nullopt));
  VM_TRY(response, send_prepared(core, std::move(request), url));
  if (response.status == 404) return std::optional<PropertyRecord>();
  if (response.status < 200 || response.status > 299)
    return Error::cli(status_error_kind(response.status),
                      fmt::format("property request failed with {}: {}", status_text(response.status), response.body));
  VM_TRY(property, decode_body<V1Property>(response));
  return std::optional<PropertyRecord>(property_from_v1(std::move(property)));
}

Result<PropertyRecord> set_content_property(const ProviderCore& core, std::string_view content_id,
                                            std::string_view key, nlohmann::json value, bool update_names_id) {
  VM_CHECK(check_numeric_id("content", content_id));
  VM_TRY(segment, encode_path_segment("property key", key));
  VM_TRY(existing, get_content_property(core, content_id, key));
  nlohmann::json update;
  if (existing) {
    update = property_body(key, std::move(value), existing->version);
    if (update_names_id) {
      if (!existing->id)
        return Error::cli(CliErrorKind::Api, fmt::format("property `{}` was read without its id", key));
      update["id"] = *existing->id;
    }
  }
  Result<V1Property> stored =
      existing ? send_json<V1Property>(
                     core, "PUT", join_api_path(core.profile, fmt::format("/content/{}/property/{}", content_id, segment)),
                     update)
               : send_json<V1Property>(core, "POST",
                                       join_api_path(core.profile, fmt::format("/content/{}/property", content_id)),
                                       property_body(key, std::move(value), std::nullopt));
  if (!stored.ok()) return std::move(stored).error();
  return property_from_v1(std::move(stored).value());
}

Status delete_content_property(const ProviderCore& core, std::string_view content_id, std::string_view key) {
  VM_CHECK(check_numeric_id("content", content_id));
  VM_TRY(segment, encode_path_segment("property key", key));
  return send_no_content(core, "DELETE",
                         join_api_path(core.profile, fmt::format("/content/{}/property/{}", content_id, segment)));
}

// ---- metadata of written content -------------------------------------------

namespace {

// A listing's answer, where a 404 reads as `otherwise`.
template <class T>
Result<std::vector<T>> unless_not_found(Result<std::vector<T>> listed, std::vector<T> otherwise) {
  if (listed.ok()) return listed;
  const CliError* e = listed.error().find_cli_error();
  if (e && e->kind == CliErrorKind::NotFound) return otherwise;
  return listed;
}

}  // namespace

Result<ListedMetadata> draft_metadata(const ProviderCore& core, const V1Content& draft) {
  ListedMetadata out;
  if (auto labels = complete_embedded_labels(draft)) {
    out.labels = std::move(*labels);
  } else {
    std::vector<std::string> embedded;
    if (draft.metadata && draft.metadata->labels)
      for (const auto& label : draft.metadata->labels->results) embedded.push_back(label.name);
    VM_TRY(listed, unless_not_found(list_content_labels(core, draft.id), std::move(embedded)));
    out.labels = std::move(listed);
  }
  VM_TRY(properties, unless_not_found<PropertyRecord>(list_content_properties(core, draft.id), {}));
  out.properties = std::move(properties);
  return out;
}

Status apply_initial_metadata(const Provider& provider, const std::string& id, const std::vector<std::string>& labels,
                              const std::map<std::string, nlohmann::json>& properties) {
  for (const auto& label : labels) {
    if (auto s = provider.add_labels(id, label); !s.ok())
      return std::move(s).error().context(fmt::format("failed to add label `{}` to content {}", label, id));
  }
  for (const auto& [key, value] : properties) {
    if (auto s = provider.set_property(id, key, value); !s.ok())
      return std::move(s).error().context(fmt::format("failed to set property `{}` on content {}", key, id));
  }
  return ok_status();
}

Result<std::optional<ListedMetadata>> sync_content_metadata(const Provider& provider, const std::string& id,
                                                            const std::vector<std::string>& labels,
                                                            const std::map<std::string, nlohmann::json>& properties) {
  bool changed = false;
  auto listed_labels = provider.get_labels(id);
  if (!listed_labels.ok())
    return std::move(listed_labels).error().context(fmt::format("failed to list labels on content {}", id));
  const std::set<std::string> desired(labels.begin(), labels.end());
  const std::set<std::string> listed(listed_labels->begin(), listed_labels->end());
  for (const auto& label : *listed_labels) {
    if (desired.count(label)) continue;
    changed = true;
    if (auto s = provider.remove_label(id, label); !s.ok())
      return std::move(s).error().context(fmt::format("failed to remove label `{}` from content {}", label, id));
  }
  for (const auto& label : labels) {
    if (listed.count(label)) continue;
    changed = true;
    if (auto s = provider.add_labels(id, label); !s.ok())
      return std::move(s).error().context(fmt::format("failed to add label `{}` to content {}", label, id));
  }
  auto listed_props = provider.list_properties(id);
  if (!listed_props.ok())
    return std::move(listed_props).error().context(fmt::format("failed to list properties on content {}", id));
  const auto current = property_map(*listed_props);
  for (const auto& [key, value] : properties) {
    auto it = current.find(key);
    if (it != current.end() && same_json(it->second, value)) continue;
    changed = true;
    if (auto s = provider.set_property(id, key, value); !s.ok())
      return std::move(s).error().context(fmt::format("failed to set property `{}` on content {}", key, id));
  }
  for (const auto& [key, value] : current) {
    if (properties.count(key)) continue;
    changed = true;
    if (auto s = provider.delete_property(id, key); !s.ok())
      return std::move(s).error().context(fmt::format("failed to delete property `{}` from content {}", key, id));
  }
  if (changed) return std::optional<ListedMetadata>();
  return std::optional<ListedMetadata>(ListedMetadata{std::move(*listed_labels), std::move(*listed_props)});
}

Result<ContentRecord> finish_content_create(const Provider& provider, const std::string& id,
                                            const CreateContentRequest& request,
                                            const std::function<Result<ContentRecord>()>& read_back) {
  if (auto s = apply_initial_metadata(provider, id, request.labels, request.properties); !s.ok())
    return partial_success_error(std::move(s).error(), "create_content", id, "content_created", "metadata_sync");
  auto record = read_back();
  if (!record.ok())
    return partial_success_error(std::move(record).error(), "create_content", id, "metadata_sync", "read_back");
  return record;
}

Result<ContentRecord> finish_content_update(const Provider& provider, const UpdateContentRequest& request,
                                            const ReadWithMetadata& read_with_metadata) {
  auto synced = sync_content_metadata(provider, request.id, request.labels, request.properties);
  if (!synced.ok())
    return partial_success_error(std::move(synced).error(), "update_content", request.id, "content_updated",
                                 "metadata_sync");
  // Labels and properties just listed, and left alone, are not asked again.
  auto record = *synced ? read_with_metadata(std::move(**synced)) : provider.get_content(request.kind, request.id, true);
  if (!record.ok())
    return partial_success_error(std::move(record).error(), "update_content", request.id, "metadata_sync",
                                 "read_back");
  return record;
}

Result<ContentRecord> finish_content_trash(const UpdateContentRequest& request,
                                           const std::function<Result<ContentRecord>()>& read_back) {
  auto record = read_back();
  if (!record.ok())
    return partial_success_error(std::move(record).error(), "update_content", request.id, "content_updated",
                                 "read_back");
  return record;
}

// ---- listings --------------------------------------------------------------

std::optional<std::vector<std::string>> complete_embedded_labels(const V1Content& content) {
  if (!content.metadata || !content.metadata->labels) return std::nullopt;
  const V1EmbeddedLabels& embedded = *content.metadata->labels;
  // Without a size and a limit nothing says the page is the whole list.
  if (!embedded.size || !embedded.limit || *embedded.size != embedded.results.size()) return std::nullopt;
  if (embedded.start.value_or(0) != 0 || *embedded.size >= *embedded.limit || embedded._links.next)
    return std::nullopt;
  std::vector<std::string> names;
  names.reserve(embedded.results.size());
  for (const auto& label : embedded.results) names.push_back(label.name);
  return names;
}

std::optional<std::vector<AttachmentRecord>> complete_embedded_attachments(const std::string& site_url,
                                                                           const V1Content& content) {
  if (!content.children || !content.children->attachment) return std::nullopt;
  const V1EmbeddedAttachments& window = *content.children->attachment;
  if (window._links.next || window.start.value_or(0) != 0) return std::nullopt;
  if (window.size && *window.size != window.results.size()) return std::nullopt;
  std::vector<AttachmentRecord> out;
  out.reserve(window.results.size());
  for (V1Attachment a : window.results) {
    // Relative links read against the listing's base, as the content's own.
    if (!a._links.base) a._links.base = content._links.base;
    out.push_back(attachment_from_v1(site_url, std::move(a)));
  }
  return out;
}

ListedContent read_listed_content(const std::string& site_url, V1Content content, ListedAttachments& listed) {
  if (auto attachments = complete_embedded_attachments(site_url, content))
    listed.remember(content.id, std::move(*attachments));
  std::optional<std::vector<std::string>> labels = complete_embedded_labels(content);
  const bool labels_read = labels.has_value();
  return ListedContent{content_from_v1(site_url, std::move(content), std::move(labels).value_or(
                                                                         std::vector<std::string>{}), {}),
                       labels_read};
}

Status complete_listed_content(const ProviderCore& core, ContentRecord& record, bool labels_read) {
  if (labels_read) {
    VM_TRY(properties, list_content_properties(core, record.id));
    record.properties = property_map(properties);
    return ok_status();
  }
  VM_TRY(meta, join_reads([&] { return list_content_labels(core, record.id); },
                          [&] { return list_content_properties(core, record.id); }));
  auto& [labels, properties] = meta;
  record.labels = std::move(labels);
  record.properties = property_map(properties);
  return ok_status();
}

Result<ContentRecord> hydrate_listed_content(const ProviderCore& core, const std::string& site_url,
                                             V1Content content, ListedAttachments& listed) {
  ListedContent read = read_listed_content(site_url, std::move(content), listed);
  VM_CHECK(complete_listed_content(core, read.record, read.labels_read));
  return std::move(read.record);
}

Result<std::vector<ContentRecord>> list_child_pages_v1(const ProviderCore& core, std::string_view parent_id,
                                                       bool recursive, const HydrateContent& hydrate) {
  VM_CHECK(check_numeric_id("content", parent_id));
  std::vector<ContentRecord> out;
  std::vector<std::string> stack{std::string(parent_id)};
  // A page listed twice (a server that repeats itself, or a cycle) is
  // listed and expanded once.
  std::unordered_set<std::string> seen{std::string(parent_id)};
  while (!stack.empty()) {
    const std::string id = std::move(stack.back());
    stack.pop_back();
    VM_TRY(children, get_paginated<V1Content>(
                         core, fmt::format("/content/{}/child/page?limit=200&expand={}", id, kExpandListingWithBody)));
    std::vector<V1Content> fresh;
    for (auto& child : children)
      if (seen.insert(child.id).second) fresh.push_back(std::move(child));
    VM_TRY(records, map_in_flight(fresh.size(), kReadsInFlight,
                                  [&](std::size_t i) { return hydrate(std::move(fresh[i])); }));
    for (auto& record : records) {
      std::string child_id = record.id;
      out.push_back(std::move(record));
      if (recursive) stack.push_back(std::move(child_id));
    }
    if (!recursive) break;
  }
  return out;
}

Result<std::vector<ContentRecord>> list_space_contents_v1(const ProviderCore& core, const std::string& site_url,
                                                          ContentKind kind, std::string_view space_key,
                                                          ListedAttachments& listed) {
  const std::string path = fmt::format("/content?spaceKey={}&type={}&limit=200&expand={}", percent_encode(space_key),
                                       rest_content_type(kind), kExpandListingWithBody);
  // Each answer's contents become records as it comes: a whole space's
  // answers, held until the reads of their metadata end, would hold every
  // content twice over, a large record beside its own.
  std::vector<ContentRecord> records;
  std::vector<bool> labels_read;
  VM_CHECK(for_each_listed_page<V1Content>(core, path, [&](std::vector<V1Content>& page) {
    for (auto& content : page) {
      ListedContent read = read_listed_content(site_url, std::move(content), listed);
      records.push_back(std::move(read.record));
      labels_read.push_back(read.labels_read);
    }
  }));
  // Each read completes a record of its own in place.
  VM_CHECK(map_in_flight(records.size(), kReadsInFlight, [&](std::size_t i) -> Result<bool> {
    VM_CHECK(complete_listed_content(core, records[i], labels_read[i]));
    return true;
  }));
  return records;
}

Result<CountedWindow<ContentRecord>> list_space_content_window_v1(const ProviderCore& core,
                                                                  const std::string& site_url, ContentKind kind,
                                                                  std::string_view space_key, std::uint64_t start,
                                                                  std::uint64_t limit, const HydrateContent* hydrate) {
  const std::string listing =
      fmt::format("/content?spaceKey={}&type={}", percent_encode(space_key), rest_content_type(kind));
  // A content table shows only what the summary's expansions give; the
  // body and labels come only with the records asked for whole.
  const std::string expand = hydrate ? std::string(kExpandWithBody) : std::string(kExpandListingSummary);
  VM_TRY(window, get_counted_window<V1Content>(core, listing + "&expand=" + expand, listing, start, limit));
  CountedWindow<ContentRecord> out;
  out.total = window.total;
  if (hydrate) {
    VM_TRY(records, map_in_flight(window.items.size(), kReadsInFlight,
                                  [&](std::size_t i) { return (*hydrate)(std::move(window.items[i])); }));
    out.items = std::move(records);
    return out;
  }
  out.items.reserve(window.items.size());
  for (auto& c : window.items) out.items.push_back(content_from_v1(site_url, std::move(c), {}, {}));
  return out;
}

Result<ListingPage<ContentRecord>> list_space_content_page_v1(const ProviderCore& core, const std::string& site_url,
                                                              ContentKind kind, std::string_view space_key,
                                                              std::string_view expand, std::uint64_t limit) {
  const std::string path = fmt::format("/content?spaceKey={}&type={}&expand={}", percent_encode(space_key),
                                       rest_content_type(kind), expand);
  VM_TRY(page, get_paginated_limited<V1Content>(core, path, limit));
  ListingPage<ContentRecord> out;
  out.total = page.total;
  out.has_more = page.has_more;
  out.items.reserve(page.items.size());
  for (auto& c : page.items) out.items.push_back(content_from_v1(site_url, std::move(c), {}, {}));
  return out;
}

// ---- attachments -----------------------------------------------------------

Result<std::vector<AttachmentRecord>> list_attachments_v1(const ProviderCore& core, const std::string& site_url,
                                                          std::string_view content_id) {
  VM_CHECK(check_numeric_id("content", content_id));
  VM_TRY(listed, get_paginated<V1Attachment>(
                     core, fmt::format("/content/{}/child/attachment?limit=200&expand=metadata,extensions,version",
                                       content_id)));
  std::vector<AttachmentRecord> out;
  out.reserve(listed.size());
  for (auto& a : listed) out.push_back(attachment_from_v1(site_url, std::move(a)));
  return out;
}

Result<AttachmentRecord> upload_attachment_v1(const ProviderCore& core, const std::string& site_url,
                                              std::string_view content_id, std::string_view file_path,
                                              std::optional<std::string_view> comment, bool replace, bool minor_edit) {
  VM_CHECK(check_numeric_id("content", content_id));
  VM_TRY(data, read_whole_file(std::string(file_path)));
  auto name = file_name_of(file_path);
  if (!name) return Error::cli(CliErrorKind::InvalidInput, "attachment path must contain a file name");

  std::optional<std::string> replace_id;
  if (replace) {
    VM_TRY(existing, list_attachments_v1(core, site_url, content_id));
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
  const std::string url = join_api_path(core.profile, path);

  std::vector<http::MultipartPart> parts;
  parts.push_back(http::MultipartPart{"file", std::move(data), *name, guess_media_type(*name)});
  if (comment) parts.push_back(http::MultipartPart{"comment", std::string(*comment), std::nullopt, std::nullopt});
  parts.push_back(http::MultipartPart{"minorEdit", minor_edit ? "true" : "false", std::nullopt, std::nullopt});

  http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers.push_back({"X-Atlassian-Token", "nocheck"});
  request.multipart = std::move(parts);
  VM_TRY(response, send_prepared(core, apply_auth(std::move(request), core.profile), url));
  if (response.status < 200 || response.status > 299)
    return Error::cli(status_error_kind(response.status),
                      fmt::format("attachment upload failed with {}: {}", status_text(response.status), response.body));
  if (replace_id) {
    VM_TRY(stored, decode_body<V1Attachment>(response));
    return attachment_from_v1(site_url, std::move(stored));
  }
  VM_TRY(stored, decode_body<Results<V1Attachment>>(response));
  inherit_links_base(stored);
  if (stored.results.empty())
    return Error::cli(CliErrorKind::Api, "attachment upload returned no attachment metadata");
  return attachment_from_v1(site_url, std::move(stored.results.front()));
}

}  // namespace velmora
