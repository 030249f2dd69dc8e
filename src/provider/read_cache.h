// A provider that answers a read it has already made from memory, for one
// run of a command: apply reads a page's record, attachment list and
// attachments in its preflight and again while it synchronises. Any write
// through it forgets every answer about the content written to, so a read
// after a write always goes to the server. Safe to share between threads.
#pragma once

#include "provider/provider.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

namespace velmora {

class ReadCache : public Provider {
 public:
  // Downloads are kept up to this many bytes in all; later ones are read
  // again when asked again.
  static constexpr std::size_t kDownloadBudget = 64u << 20;
  // Content bodies likewise: a large page read once for its check is not
  // held a second time beside the copy its reader keeps.
  static constexpr std::size_t kBodyBudget = 8u << 20;

  explicit ReadCache(const Provider& inner) : inner_(inner) {}

  ProviderKind provider_kind() const override { return inner_.provider_kind(); }
  std::string web_path_prefix() const override { return inner_.web_path_prefix(); }
  std::string site_url() const override { return inner_.site_url(); }
  std::string web_base_url() const override { return inner_.web_base_url(); }
  Status check_writable() const override { return inner_.check_writable(); }
  Status check_connection() const override { return inner_.check_connection(); }
  Result<CurrentUser> current_user() const override { return inner_.current_user(); }
  Result<std::string> resolve_page_ref(std::string_view reference) const override;
  Result<std::vector<SpaceRecord>> list_spaces(std::uint64_t limit) const override {
    return inner_.list_spaces(limit);
  }
  Result<ListingPage<SpaceRecord>> list_spaces_page(std::uint64_t limit) const override {
    return inner_.list_spaces_page(limit);
  }
  Result<CountedWindow<SpaceRecord>> list_spaces_window(std::uint64_t start, std::uint64_t limit) const override {
    return inner_.list_spaces_window(start, limit);
  }
  Result<SpaceRecord> get_space(std::string_view space) const override;
  Result<SearchPage> search_content(std::string_view query, bool is_cql, std::uint64_t limit,
                                    std::uint64_t start) const override {
    return inner_.search_content(query, is_cql, limit, start);
  }
  Result<std::vector<SearchResult>> search_all_content(std::string_view query, bool is_cql) const override {
    return inner_.search_all_content(query, is_cql);
  }
  Result<ContentRecord> get_content(ContentKind kind, std::string_view id, bool include_body) const override;
  Result<ContentRecord> get_trashed_content(ContentKind kind, std::string_view id) const override {
    return inner_.get_trashed_content(kind, id);
  }
  Result<std::vector<ContentRecord>> list_child_pages(std::string_view parent_id, bool recursive) const override {
    return inner_.list_child_pages(parent_id, recursive);
  }
  Result<std::vector<ContentRecord>> list_space_content(ContentKind kind, std::string_view space) const override {
    return inner_.list_space_content(kind, space);
  }
  Result<std::vector<ContentRecord>> list_content_in_space(ContentKind kind, const SpaceRecord& space) const override {
    return inner_.list_content_in_space(kind, space);
  }
  Result<ListingPage<ContentRecord>> list_space_content_page(ContentKind kind, std::string_view space_key,
                                                             std::uint64_t limit) const override {
    return inner_.list_space_content_page(kind, space_key, limit);
  }
  Result<CountedWindow<ContentRecord>> list_space_content_window(ContentKind kind, std::string_view space,
                                                                 std::uint64_t start, std::uint64_t limit,
                                                                 ListedDetail detail) const override {
    return inner_.list_space_content_window(kind, space, start, limit, detail);
  }
  Result<ContentRecord> create_content(const CreateContentRequest& request) const override;
  Result<ContentRecord> update_content(const UpdateContentRequest& request) const override;
  Status delete_content(ContentKind kind, std::string_view id) const override;
  Result<std::vector<AttachmentRecord>> list_attachments(std::string_view content_id) const override;
  Result<std::string> download_attachment(std::string_view content_id, std::string_view attachment_id) const override;
  Result<AttachmentRecord> upload_attachment(std::string_view content_id, std::string_view file_path,
                                             std::optional<std::string_view> comment, bool replace,
                                             bool minor_edit) const override;
  Status delete_attachment(std::string_view content_id, std::string_view attachment_id) const override;
  Result<std::vector<std::string>> get_labels(std::string_view content_id) const override;
  Status add_labels(std::string_view content_id, std::string_view label) const override;
  Status remove_label(std::string_view content_id, std::string_view label) const override;
  Result<std::vector<CommentRecord>> list_comments(std::string_view content_id) const override {
    return inner_.list_comments(content_id);
  }
  Result<CommentRecord> create_comment(std::string_view content_id, std::string_view body) const override {
    return inner_.create_comment(content_id, body);
  }
  Result<CommentRecord> update_comment(std::string_view comment_id, std::string_view body) const override {
    return inner_.update_comment(comment_id, body);
  }
  Status delete_comment(std::string_view comment_id) const override { return inner_.delete_comment(comment_id); }
  Result<std::vector<PropertyRecord>> list_properties(std::string_view content_id) const override;
  Result<std::optional<PropertyRecord>> get_property(std::string_view content_id,
                                                     std::string_view key) const override;
  Result<PropertyRecord> set_property(std::string_view content_id, std::string_view key,
                                      nlohmann::json value) const override;
  Status delete_property(std::string_view content_id, std::string_view key) const override;

 private:
  // Everything known about one content.
  struct Entry {
    std::map<std::tuple<ContentKind, bool>, ContentRecord> records;  // by kind and body
    std::optional<std::vector<AttachmentRecord>> attachments;
    std::map<std::string, std::string> downloads;  // by attachment ID
    std::optional<std::vector<std::string>> labels;
    std::optional<std::vector<PropertyRecord>> properties;
    std::map<std::string, std::optional<PropertyRecord>> property;  // by key
  };

  void forget(std::string_view content_id) const;
  // Takes an entry out, with the bytes it held from the budgets.
  void erase(std::map<std::string, Entry, std::less<>>::iterator it) const;
  // Runs a write to the content, forgetting what is known about it before
  // and after.
  template <class Write>
  auto written(std::string_view content_id, Write write) const;
  // Runs `read` unless `lookup` finds the answer under the lock; stores a
  // successful answer with `store`.
  template <class T, class Lookup, class Read, class Store>
  Result<T> cached(std::string_view content_id, Lookup lookup, Read read, Store store) const;

  const Provider& inner_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, Entry, std::less<>> entries_;
  mutable std::map<std::string, std::string, std::less<>> references_;
  mutable std::map<std::string, SpaceRecord, std::less<>> spaces_;
  mutable std::size_t download_bytes_ = 0;
  mutable std::size_t body_bytes_ = 0;
};

}  // namespace velmora
