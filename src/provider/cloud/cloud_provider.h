// The Confluence Cloud implementation of `Provider`: REST version 2 for the
// page reads and writes and for attachment deletion, version 1 for the rest;
// both under the site, or under the API gateway for scoped tokens.
#pragma once

#include "provider/core.h"
#include "provider/listed_attachments.h"
#include "provider/provider.h"
#include "records/rest.h"

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace velmora {

// The variable that points scoped-token requests at another gateway origin
// than the built-in one (a test server, a proxy).
inline constexpr const char* kApiGatewayVariable = "VELMORA_API_GATEWAY";

// The variable's value when it is set and not empty. Scoped credentials go
// only to an https origin or to a loopback http one; any other value is an
// InvalidInput error (profile resolution reports it before any request, and
// `make_cloud_provider` then keeps the built-in gateway).
Result<std::optional<std::string>> api_gateway_override();

class CloudProvider final : public Provider {
 public:
  // `gateway_origin` replaces the built-in gateway origin for scoped tokens.
  explicit CloudProvider(ProviderCore core, std::optional<std::string> gateway_origin = std::nullopt);

  const ResolvedProfile& profile() const { return profile_; }

  ProviderKind provider_kind() const override { return ProviderKind::Cloud; }
  std::string web_path_prefix() const override;
  // The profile's own site: the gateway origin is where requests go, not
  // where the content lives.
  std::string site_url() const override { return profile_site_url(profile_); }
  std::string web_base_url() const override { return web_base(); }
  Status check_writable() const override { return ensure_writable(profile_); }
  Status check_connection() const override;
  Result<CurrentUser> current_user() const override;
  Result<std::string> resolve_page_ref(std::string_view reference) const override;
  Result<std::vector<SpaceRecord>> list_spaces(std::uint64_t limit) const override;
  Result<ListingPage<SpaceRecord>> list_spaces_page(std::uint64_t limit) const override;
  Result<CountedWindow<SpaceRecord>> list_spaces_window(std::uint64_t start, std::uint64_t limit) const override;
  Result<SpaceRecord> get_space(std::string_view space) const override;
  Result<SearchPage> search_content(std::string_view query, bool is_cql, std::uint64_t limit,
                                    std::uint64_t start) const override;
  Result<std::vector<SearchResult>> search_all_content(std::string_view query, bool is_cql) const override;
  Result<ContentRecord> get_content(ContentKind kind, std::string_view id, bool include_body) const override;
  Result<ContentRecord> get_trashed_content(ContentKind kind, std::string_view id) const override;
  Result<std::vector<ContentRecord>> list_child_pages(std::string_view parent_id, bool recursive) const override;
  Result<std::vector<ContentRecord>> list_space_content(ContentKind kind, std::string_view space) const override;
  Result<std::vector<ContentRecord>> list_content_in_space(ContentKind kind, const SpaceRecord& space) const override;
  Result<ListingPage<ContentRecord>> list_space_content_page(ContentKind kind, std::string_view space_key,
                                                             std::uint64_t limit) const override;
  Result<CountedWindow<ContentRecord>> list_space_content_window(ContentKind kind, std::string_view space,
                                                                 std::uint64_t start, std::uint64_t limit,
                                                                 ListedDetail detail) const override;
  Result<ContentRecord> create_content(const CreateContentRequest& request) const override;
  Result<ContentRecord> update_content(const UpdateContentRequest& request) const override;
  Status delete_content(ContentKind kind, std::string_view id) const override;
  Result<std::vector<AttachmentRecord>> list_attachments(std::string_view content_id) const override;
  Result<std::string> download_attachment(std::string_view content_id,
                                          std::string_view attachment_id) const override;
  Result<AttachmentRecord> upload_attachment(std::string_view content_id, std::string_view file_path,
                                             std::optional<std::string_view> comment, bool replace,
                                             bool minor_edit) const override;
  Status delete_attachment(std::string_view content_id, std::string_view attachment_id) const override;
  Result<std::vector<std::string>> get_labels(std::string_view content_id) const override;
  Status add_labels(std::string_view content_id, std::string_view label) const override;
  Status remove_label(std::string_view content_id, std::string_view label) const override;
  Result<std::vector<CommentRecord>> list_comments(std::string_view content_id) const override;
  Result<CommentRecord> create_comment(std::string_view content_id, std::string_view body) const override;
  Result<CommentRecord> update_comment(std::string_view comment_id, std::string_view body) const override;
  Status delete_comment(std::string_view comment_id) const override;
  Result<std::vector<PropertyRecord>> list_properties(std::string_view content_id) const override;
  Result<std::optional<PropertyRecord>> get_property(std::string_view content_id,
                                                     std::string_view key) const override;
  Result<PropertyRecord> set_property(std::string_view content_id, std::string_view key,
                                      nlohmann::json value) const override;
  Status delete_property(std::string_view content_id, std::string_view key) const override;

  // Component reads.
  Result<V2Page> cloud_get_page(std::string_view id, bool include_body, std::string_view status = "current") const;
  Result<V1Content> cloud_get_content(std::string_view id, std::string_view status, bool include_body) const;
  Result<std::vector<std::string>> cloud_list_labels(std::string_view id) const;
  Result<std::vector<PropertyRecord>> cloud_list_properties(std::string_view id) const;
  Result<std::tuple<V2Page, V1Content, std::vector<std::string>, std::vector<PropertyRecord>>> cloud_join_page_reads(
      std::string_view id, bool include_body) const;
  Result<std::tuple<V1Content, std::vector<std::string>, std::vector<PropertyRecord>>> cloud_join_content_reads(
      std::string_view id, bool include_body) const;
  Result<ContentRecord> cloud_hydrate_contents(V1Content content) const;
  // Content in another status than "current" (a draft, the trash), with
  // the labels and properties such content is read with.
  Result<ContentRecord> cloud_read_in_status(ContentKind kind, std::string_view id, std::string_view status) const;
  Result<SpaceRecord> cloud_find_space(std::string_view space) const;

  // Version 1 and version 2 URLs of a path.
  std::string v1_url(std::string_view path) const { return join_api_path(core_.profile, path); }
  std::string v2_url(std::string_view path) const { return join_api_v2_path(core_.profile, path); }

 private:
  // A version 2 page record completed from its version 1 twin.
  ContentRecord page_record(V2Page page, V1Content content, std::vector<std::string> labels,
                            const std::vector<PropertyRecord>& properties, bool include_body) const;
  // The base of web and download links when an answer names none.
  std::string web_base() const { return profile_web_base(profile_); }

  // The profile as given: its name, flags and site base URL (web links).
  ResolvedProfile profile_;
  // The client, and the profile the request URLs are built from: the same
  // profile, except that with another gateway origin a scoped profile's
  // root is spelled out as its base URL.
  ProviderCore core_;
  mutable ListedAttachments listed_attachments_;
};

}  // namespace velmora
