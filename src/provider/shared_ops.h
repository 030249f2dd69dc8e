// The REST version 1 operations both editions send alike: page references,
// labels, comments, properties, listings, search and attachment uploads.
// Each edition keeps its own checks (writability, ID forms) and passes the
// site URL its web links resolve against.
#pragma once

#include "provider/core.h"
#include "provider/listed_attachments.h"
#include "provider/paging.h"
#include "provider/provider.h"
#include "records/rest.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

inline constexpr std::string_view kExpandWithBody = "version,space,ancestors,body.storage,metadata.labels,history";
inline constexpr std::string_view kExpandWithoutBody = "version,space,ancestors,metadata.labels,history";
// What a content table shows: kind, space, title, status, version, parent.
inline constexpr std::string_view kExpandListingSummary = "version,space,ancestors";
// Listings read with bodies also take each content's first window of
// attachments (their versions and media types): eight expansions, the most
// Cloud allows.
inline constexpr std::string_view kExpandListingWithBody =
    "version,space,ancestors,body.storage,metadata.labels,history,children.attachment.version,"
    "children.attachment.metadata";

// "page" or "blogpost", the REST type of a content kind.
std::string_view rest_content_type(ContentKind kind);

// The `body` member of a version 1 content write: {"storage": {"value",
// "representation": "storage"}}.
nlohmann::json v1_storage_body(std::string_view value);

// The media type sent for an upload, from the file name's extension.
std::string guess_media_type(std::string_view file_name);

// A numeric ID, a page URL ("pages/{id}" segment, or a pageId / contentId
// query parameter) or SPACE:Title, as the page's ID.
Result<std::string> resolve_page_reference(const ProviderCore& core, std::string_view reference);

Result<ListingPage<SpaceRecord>> list_spaces_page_v1(const ProviderCore& core, const std::string& site_url,
                                                     std::uint64_t limit);
// `limit` spaces from `start` with their home pages, and how many the
// listing holds (get_counted_window).
Result<CountedWindow<SpaceRecord>> list_spaces_window_v1(const ProviderCore& core, const std::string& site_url,
                                                         std::uint64_t start, std::uint64_t limit);
// The window of a search that pages by start: `limit` hits from record
// `start`, read over as many capped answers as filling it takes.
Result<SearchPage> search_content_v1(const ProviderCore& core, const std::string& site_url, std::string_view query,
                                     bool is_cql, std::uint64_t limit, std::uint64_t start);
// The window of a search that pages by cursor only (it ignores "start"):
// `limit` hits after the first `start` records, read by the answers' "next"
// links only as far as filling the window takes. A capped answer does not
// end the window early, with or without an offset.
Result<SearchPage> search_content_by_cursor_v1(const ProviderCore& core, const std::string& site_url,
                                               std::string_view query, bool is_cql, std::uint64_t limit,
                                               std::uint64_t start);
// Every hit of the search, page after page, until an empty page or the
// server's word that no more follow. With `follow_next` the pages are the
// ones the answers' "next" links name (a service that pages its search by
// cursor ignores "start"); otherwise, or when an answer gives no link, the
// next window starts after the records read so far.
Result<std::vector<SearchResult>> search_all_content_v1(const ProviderCore& core, const std::string& site_url,
                                                        std::string_view query, bool is_cql, bool follow_next);

// ---- labels, comments, properties (the caller checks writability) ----------

Result<std::vector<std::string>> list_content_labels(const ProviderCore& core, std::string_view id);
Status add_content_label(const ProviderCore& core, std::string_view content_id, std::string_view label);
Status remove_content_label(const ProviderCore& core, std::string_view content_id, std::string_view label);

Result<std::vector<CommentRecord>> list_content_comments(const ProviderCore& core, std::string_view content_id);
// Posts a comment on a container of the given type ("page" or "blogpost");
// the caller checks the content id.
Result<CommentRecord> create_comment_v1(const ProviderCore& core, std::string_view content_id,
                                        std::string_view container_type, std::string_view body);
Result<CommentRecord> update_comment_v1(const ProviderCore& core, std::string_view comment_id, std::string_view body);
Status delete_comment_v1(const ProviderCore& core, std::string_view comment_id);

Result<std::vector<PropertyRecord>> list_content_properties(const ProviderCore& core, std::string_view id);
Result<std::optional<PropertyRecord>> get_content_property(const ProviderCore& core, std::string_view content_id,
                                                           std::string_view key);
// Creates the property, or updates the one of that key at its next version;
// with `update_names_id` the update carries the stored property's "id", as
// Data Center requires.
Result<PropertyRecord> set_content_property(const ProviderCore& core, std::string_view content_id,
                                            std::string_view key, nlohmann::json value, bool update_names_id);
Status delete_content_property(const ProviderCore& core, std::string_view content_id, std::string_view key);

// ---- metadata of written content, through the provider's own operations ----

// A content's labels and properties as their listings gave them.
struct ListedMetadata {
  std::vector<std::string> labels;
  std::vector<PropertyRecord> properties;
};

// A draft's labels and properties, read as the services serve drafts: a
// never-published draft has no label or property listing (they answer 404),
// nor has content in the trash, so its labels come from its own answer's
// "metadata.labels", and a listing that answers 404 reads as holding nothing
// more.
Result<ListedMetadata> draft_metadata(const ProviderCore& core, const V1Content& draft);

// Adds the labels and sets the properties of newly created content.
Status apply_initial_metadata(const Provider& provider, const std::string& id, const std::vector<std::string>& labels,
                              const std::map<std::string, nlohmann::json>& properties);
// Makes the content's labels and properties exactly the given ones. When
// nothing had to change, yields what it listed: the content has exactly
// that.
Result<std::optional<ListedMetadata>> sync_content_metadata(const Provider& provider, const std::string& id,
                                                            const std::vector<std::string>& labels,
                                                            const std::map<std::string, nlohmann::json>& properties);

// The steps after a create's own write: the initial metadata, then
// `read_back`. The content exists by then, so a failure carries its ID and
// the stage reached, or a rerun would create it a second time.
Result<ContentRecord> finish_content_create(const Provider& provider, const std::string& id,
                                            const CreateContentRequest& request,
                                            const std::function<Result<ContentRecord>()>& read_back);
// The steps after an update's own write: the metadata sync, then the
// stored record; a failure carries the stage reached. When the sync changed
// nothing, `read_with_metadata` reads the content alone and completes it with
// the metadata the sync listed; otherwise everything is read again.
using ReadWithMetadata = std::function<Result<ContentRecord>(ListedMetadata)>;
Result<ContentRecord> finish_content_update(const Provider& provider, const UpdateContentRequest& request,
                                            const ReadWithMetadata& read_with_metadata);

// The status that puts content in the trash.
inline constexpr std::string_view kTrashedStatus = "trashed";

// The step after an update that put the content in the trash, which takes
// no labels or properties: `read_back` reads it by its status. A failure
// carries the stage reached.
Result<ContentRecord> finish_content_trash(const UpdateContentRequest& request,
                                           const std::function<Result<ContentRecord>()>& read_back);

// ---- listings --------------------------------------------------------------

// Completes a listed content with its labels and properties.
using HydrateContent = std::function<Result<ContentRecord>(V1Content)>;

// The labels a content answer embeds ("metadata.labels") when that page of
// them is the whole list: its size below its limit and no next page. None
// when they are absent or may go on; the label listing has the rest.
std::optional<std::vector<std::string>> complete_embedded_labels(const V1Content& content);

// The attachments a content answer embeds ("children.attachment") when that
// window is the whole list: from the start, as many as it says it holds, and
// no next link. None when they are absent or more follow.
std::optional<std::vector<AttachmentRecord>> complete_embedded_attachments(const std::string& site_url,
                                                                           const V1Content& content);

// A listed content as its answer gives it: its record, with the labels the
// listing embedded when they are complete (`labels_read`), and no
// properties yet. Attachments it embedded whole go into `listed`.
struct ListedContent {
  ContentRecord record;
  bool labels_read = false;
};
ListedContent read_listed_content(const std::string& site_url, V1Content content, ListedAttachments& listed);

// Reads what a listed record still lacks: its properties, and its labels
// unless `labels_read`.
Status complete_listed_content(const ProviderCore& core, ContentRecord& record, bool labels_read);

// A listed content with its labels and properties: the labels the listing
// embedded when they are complete (only the properties are read), else
// both listings. Attachments it embedded whole go into `listed`.
Result<ContentRecord> hydrate_listed_content(const ProviderCore& core, const std::string& site_url,
                                             V1Content content, ListedAttachments& listed);


Result<std::vector<ContentRecord>> list_child_pages_v1(const ProviderCore& core, std::string_view parent_id,
                                                       bool recursive, const HydrateContent& hydrate);
// Every content of a kind in a space, each read as `read_listed_content`
// and completed (`complete_listed_content`).
Result<std::vector<ContentRecord>> list_space_contents_v1(const ProviderCore& core, const std::string& site_url,
                                                          ContentKind kind, std::string_view space_key,
                                                          ListedAttachments& listed);
// `limit` contents of a space from `start`, and how many the listing holds
// (get_counted_window): with `hydrate` (Full) read with their bodies and
// completed by it, else (Summary) only with their versions, space and
// ancestors.
Result<CountedWindow<ContentRecord>> list_space_content_window_v1(const ProviderCore& core,
                                                                  const std::string& site_url, ContentKind kind,
                                                                  std::string_view space_key, std::uint64_t start,
                                                                  std::uint64_t limit, const HydrateContent* hydrate);
// One bounded window of a space's content, unhydrated; `expand` is the
// edition's own expansion list.
Result<ListingPage<ContentRecord>> list_space_content_page_v1(const ProviderCore& core, const std::string& site_url,
                                                              ContentKind kind, std::string_view space_key,
                                                              std::string_view expand, std::uint64_t limit);

// ---- attachments -----------------------------------------------------------

Result<std::vector<AttachmentRecord>> list_attachments_v1(const ProviderCore& core, const std::string& site_url,
                                                          std::string_view content_id);

// Uploads a file as a new attachment, or with `replace` as new data of the
// attachment of the same name (its ID vetted before it goes into the path).
Result<AttachmentRecord> upload_attachment_v1(const ProviderCore& core, const std::string& site_url,
                                              std::string_view content_id, std::string_view file_path,
                                              std::optional<std::string_view> comment, bool replace, bool minor_edit);

}  // namespace velmora
