// The one interface through which commands, the sync engine and the terminal
// interface reach Confluence, and `new_provider`, the only way to get one.
//
// Operations block the calling thread until they finish; the few that read
// several things at once do so on the shared pool (concurrent.h,
// thread_pool.h). Operations may be called from several threads at once. Every write operation refuses a read-only profile before it
// reads a file or sends a request.
#pragma once

#include "provider/http_client.h"
#include "provider/paging.h"
#include "records/error.h"
#include "records/kinds.h"
#include "records/output_records.h"
#include "records/profile.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct SearchPage {
  std::vector<SearchResult> items;
  std::optional<std::uint64_t> total;
  // Records the answer held before other types were dropped from `items`:
  // the step to the next page's start.
  std::uint64_t count = 0;
  // The server said more follow: a "next" link, a total beyond this page,
  // or, with neither, a page filled to its limit.
  bool has_more = false;
};

struct CreateContentRequest {
  std::string title;
  std::string space_key;
  std::string body_storage;
  std::string status;
  std::vector<std::string> labels;
  std::optional<std::string> parent_id;
  std::map<std::string, nlohmann::json> properties;
  ContentKind kind = ContentKind::Page;
};

struct UpdateContentRequest {
  std::string id;
  std::string title;
  std::string body_storage;
  std::string status;
  std::vector<std::string> labels;
  std::optional<std::string> parent_id;
  std::optional<std::string> version_message;
  std::uint64_t version = 0;
  std::map<std::string, nlohmann::json> properties;
  ContentKind kind = ContentKind::Page;
};

// What each record of a content listing's window carries: `Summary` what
// the listing gives with the content's version, space and ancestors (the
// columns of a content table), no body, labels, properties or dates; `Full`
// also its body, labels, properties and dates, as `list_space_content` has.
enum class ListedDetail { Summary, Full };

class Provider {
 public:
  virtual ~Provider() = default;

  virtual ProviderKind provider_kind() const = 0;
  virtual std::string web_path_prefix() const = 0;
  // The site's base URL in normal form (site_url_normal_form): the site the
  // content lives on, also when requests go through an API gateway.
  virtual std::string site_url() const = 0;
  // The site's web address: its base URL with any context path, followed by
  // the web path prefix; the links of its pages begin with it.
  virtual std::string web_base_url() const = 0;
  // The read-only refusal every write gives, known without a request.
  virtual Status check_writable() const = 0;
  virtual Status check_connection() const = 0;
  virtual Result<CurrentUser> current_user() const = 0;
  virtual Result<std::string> resolve_page_ref(std::string_view reference) const = 0;
  virtual Result<std::vector<SpaceRecord>> list_spaces(std::uint64_t limit) const = 0;
  virtual Result<ListingPage<SpaceRecord>> list_spaces_page(std::uint64_t limit) const = 0;
  // `limit` spaces from the `start`-th, in the listing's order, and how many
  // the listing holds: the server's count where it gives one, else counted
  // by a listing of the spaces without their expansions.
  virtual Result<CountedWindow<SpaceRecord>> list_spaces_window(std::uint64_t start, std::uint64_t limit) const = 0;
  virtual Result<SpaceRecord> get_space(std::string_view space) const = 0;
  virtual Result<SearchPage> search_content(std::string_view query, bool is_cql, std::uint64_t limit,
                                            std::uint64_t start) const = 0;
  // Every hit of a search, read page after page the way the edition pages
  // it (its next links, or windows by start).
  virtual Result<std::vector<SearchResult>> search_all_content(std::string_view query, bool is_cql) const = 0;
  virtual Result<ContentRecord> get_content(ContentKind kind, std::string_view id, bool include_body) const = 0;
  // Content in the trash, which `get_content` does not read, with its body.
  virtual Result<ContentRecord> get_trashed_content(ContentKind kind, std::string_view id) const = 0;
  virtual Result<std::vector<ContentRecord>> list_child_pages(std::string_view parent_id, bool recursive) const = 0;
  virtual Result<std::vector<ContentRecord>> list_space_content(ContentKind kind, std::string_view space) const = 0;
  // The same for a space `get_space` found, which is not looked up again.
  virtual Result<std::vector<ContentRecord>> list_content_in_space(ContentKind kind,
                                                                   const SpaceRecord& space) const = 0;
  virtual Result<ListingPage<ContentRecord>> list_space_content_page(ContentKind kind, std::string_view space_key,
                                                                     std::uint64_t limit) const = 0;
  // The same window and count for the content of a space (a key or a
  // numeric ID, as `list_space_content` takes it); only the window's records
  // are read with `detail`.
  virtual Result<CountedWindow<ContentRecord>> list_space_content_window(ContentKind kind, std::string_view space,
                                                                         std::uint64_t start, std::uint64_t limit,
                                                                         ListedDetail detail) const = 0;
  virtual Result<ContentRecord> create_content(const CreateContentRequest& request) const = 0;
  virtual Result<ContentRecord> update_content(const UpdateContentRequest& request) const = 0;
  virtual Status delete_content(ContentKind kind, std::string_view id) const = 0;
  virtual Result<std::vector<AttachmentRecord>> list_attachments(std::string_view content_id) const = 0;
  virtual Result<std::string> download_attachment(std::string_view content_id,
                                                  std::string_view attachment_id) const = 0;
  virtual Result<AttachmentRecord> upload_attachment(std::string_view content_id, std::string_view file_path,
                                                     std::optional<std::string_view> comment, bool replace,
                                                     bool minor_edit) const = 0;
  virtual Status delete_attachment(std::string_view content_id, std::string_view attachment_id) const = 0;
  virtual Result<std::vector<std::string>> get_labels(std::string_view content_id) const = 0;
  virtual Status add_labels(std::string_view content_id, std::string_view label) const = 0;
  virtual Status remove_label(std::string_view content_id, std::string_view label) const = 0;
  virtual Result<std::vector<CommentRecord>> list_comments(std::string_view content_id) const = 0;
  virtual Result<CommentRecord> create_comment(std::string_view content_id, std::string_view body) const = 0;
  virtual Result<CommentRecord> update_comment(std::string_view comment_id, std::string_view body) const = 0;
  virtual Status delete_comment(std::string_view comment_id) const = 0;
  virtual Result<std::vector<PropertyRecord>> list_properties(std::string_view content_id) const = 0;
  virtual Result<std::optional<PropertyRecord>> get_property(std::string_view content_id,
                                                             std::string_view key) const = 0;
  virtual Result<PropertyRecord> set_property(std::string_view content_id, std::string_view key,
                                              nlohmann::json value) const = 0;
  virtual Status delete_property(std::string_view content_id, std::string_view key) const = 0;
};

// Builds the provider of the profile's edition. When the platform cannot
// build an HTTP client the process stops with "http client initialization
// failed" on standard error.
std::unique_ptr<Provider> new_provider(ResolvedProfile profile);
// The same with client settings (tests shorten the waits between retries).
std::unique_ptr<Provider> new_provider(ResolvedProfile profile, http::ClientOptions options);

// The Cloud implementation's constructor (src/provider/cloud).
std::unique_ptr<Provider> make_cloud_provider(ProviderCore core);

}  // namespace velmora
