// The Data Center implementation of `Provider`: REST version 1 under the
// profile's base URL and API path.
#pragma once

#include "provider/core.h"
#include "provider/listed_attachments.h"
#include "provider/provider.h"
#include "provider/shared_ops.h"
#include "records/rest.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace velmora {

class DataCenterProvider final : public Provider {
 public:
  explicit DataCenterProvider(ProviderCore core) : core_(std::move(core)) {}

  const ResolvedProfile& profile() const { return core_.profile; }
  const ProviderCore& core() const { return core_; }

  ProviderKind provider_kind() const override { return ProviderKind::DataCenter; }
  std::string web_path_prefix() const override;
  std::string site_url() const override { return profile_site_url(core_.profile); }
  std::string web_base_url() const override { return profile_web_base(core_.profile); }
  Status check_writable() const override { return ensure_writable(core_.profile); }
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
  Result<V1Content> dc_get_content(std::string_view id, std::string_view status, bool include_body) const;
  Result<std::vector<std::string>> dc_list_labels(std::string_view id) const;
  Result<std::vector<PropertyRecord>> dc_list_properties(std::string_view id) const;
  Result<std::tuple<V1Content, std::vector<std::string>, std::vector<PropertyRecord>>> dc_join_content_reads(
      std::string_view id, std::string_view status, bool include_body) const;
  Result<ContentRecord> dc_hydrate_contents(V1Content content) const;
  // Content in another status than "current" (a draft, the trash), with
  // the labels and properties such content is read with.
  Result<ContentRecord> dc_read_in_status(std::string_view id, std::string_view status) const;
  Result<SpaceRecord> dc_find_space(std::string_view space) const;

 private:
  // The download link of each attachment as the content's last listing gave
  // it, so that a download after a listing does not list again. A write to
  // the content forgets its links: the next download lists afresh.
  void remember_links(std::string_view content_id, const std::vector<AttachmentRecord>& attachments) const;
  std::optional<std::string> remembered_link(std::string_view content_id, std::string_view attachment_id) const;
  void forget_links(std::string_view content_id) const;

  ProviderCore core_;
  mutable ListedAttachments listed_attachments_;
  mutable std::mutex links_mutex_;
  mutable std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> download_links_;
};

}  // namespace velmora
