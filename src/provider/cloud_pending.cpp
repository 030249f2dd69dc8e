// Stand-in until the Cloud implementation lands in src/provider/cloud/: it
// refuses every request instead of talking to a Cloud site the wrong way.
#include "provider/provider.h"

namespace velmora {

namespace {

Error unavailable() {
  return Error::cli(CliErrorKind::Unexpected, "the Confluence Cloud provider is not available in this build");
}

class PendingCloudProvider final : public Provider {
 public:
  explicit PendingCloudProvider(ProviderCore core) : core_(std::move(core)) {}
  ProviderKind provider_kind() const override { return ProviderKind::Cloud; }
  std::string web_path_prefix() const override { return profile_web_path_prefix(core_.profile); }
  Status check_connection() const override { return unavailable(); }
  Result<CurrentUser> current_user() const override { return unavailable(); }
  Result<std::string> resolve_page_ref(std::string_view) const override { return unavailable(); }
  Result<std::vector<SpaceRecord>> list_spaces(std::uint64_t) const override { return unavailable(); }
  Result<ListingPage<SpaceRecord>> list_spaces_page(std::uint64_t) const override { return unavailable(); }
  Result<SpaceRecord> get_space(std::string_view) const override { return unavailable(); }
  Result<SearchPage> search_content(std::string_view, bool, std::uint64_t, std::uint64_t) const override {
    return unavailable();
  }
  Result<ContentRecord> get_content(ContentKind, std::string_view, bool) const override { return unavailable(); }
  Result<std::vector<ContentRecord>> list_child_pages(std::string_view, bool) const override { return unavailable(); }
  Result<std::vector<ContentRecord>> list_space_content(ContentKind, std::string_view) const override {
    return unavailable();
  }
  Result<ListingPage<ContentRecord>> list_space_content_page(ContentKind, std::string_view,
                                                             std::uint64_t) const override {
    return unavailable();
  }
  Result<ContentRecord> create_content(const CreateContentRequest&) const override { return guarded(); }
  Result<ContentRecord> update_content(const UpdateContentRequest&) const override { return guarded(); }
  Status delete_content(ContentKind, std::string_view) const override { return guarded(); }
  Result<std::vector<AttachmentRecord>> list_attachments(std::string_view) const override { return unavailable(); }
  Result<std::string> download_attachment(std::string_view, std::string_view) const override { return unavailable(); }
  Result<AttachmentRecord> upload_attachment(std::string_view, std::string_view, std::optional<std::string_view>,
                                             bool, bool) const override {
    return guarded();
  }
  Status delete_attachment(std::string_view, std::string_view) const override { return guarded(); }
  Result<std::vector<std::string>> get_labels(std::string_view) const override { return unavailable(); }
  Status add_labels(std::string_view, std::string_view) const override { return guarded(); }
  Status remove_label(std::string_view, std::string_view) const override { return guarded(); }
  Result<std::vector<CommentRecord>> list_comments(std::string_view) const override { return unavailable(); }
  Result<CommentRecord> create_comment(std::string_view, std::string_view) const override { return guarded(); }
  Result<CommentRecord> update_comment(std::string_view, std::string_view) const override { return guarded(); }
  Status delete_comment(std::string_view) const override { return guarded(); }
  Result<std::vector<PropertyRecord>> list_properties(std::string_view) const override { return unavailable(); }
  Result<std::optional<PropertyRecord>> get_property(std::string_view, std::string_view) const override {
    return unavailable();
  }
  Result<PropertyRecord> set_property(std::string_view, std::string_view, nlohmann::json) const override {
    return guarded();
  }
  Status delete_property(std::string_view, std::string_view) const override { return guarded(); }

 private:
  Error guarded() const {
    auto s = ensure_writable(core_.profile);
    return s.ok() ? unavailable() : std::move(s).error();
  }
  ProviderCore core_;
};

}  // namespace

std::unique_ptr<Provider> make_cloud_provider(ProviderCore core) {
  return std::make_unique<PendingCloudProvider>(std::move(core));
}

}  // namespace velmora
