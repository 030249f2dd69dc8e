// Sync tree scan, loading of all local documents, the path-keyed document index and the local attachment listing.
#pragma once

#include <filesystem>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records/error.h"
#include "sync/page_dir.h"
#include "sync/tree_path.h"

namespace velmora {

// One page directory found by the tree scan.
struct SyncTreeEntry {
  std::filesystem::path dir;
  std::filesystem::path index_path;
  std::filesystem::path sidecar_path;
  std::string title;
  std::optional<std::filesystem::path> parent_dir;
  std::optional<std::string> content_id;
  bool is_blog = false;  // front matter type exactly "blogpost" or "blog"

  bool operator==(const SyncTreeEntry&) const = default;
};

// The facts about one document that link resolution and apply need; its
// "index.md" is `dir` / "index.md".
struct IndexedDocument {
  TreePath dir;
  std::string title;
  std::optional<std::string> content_id;
  std::optional<std::string> space_key;
  // The title Confluence knows the page by: the one last pulled or applied
  // (absent: the front matter's). A local rename reaches it only once apply
  // has sent it.
  std::optional<std::string> server_title;
  // What the sidecar, as loaded, records of the site and its edition.
  std::optional<std::string> site_url;
  std::optional<ProviderKind> provider;
  // The title the page had when it was last pulled or applied, which stays
  // while the run renames it: pull wrote it as the text of links stored
  // without a body, which go back without one.
  std::optional<std::string> pulled_title;
  // The file names of the attachments the page had when last pulled or
  // applied, in byte order.
  std::vector<std::string> attachments;
  // (A field added here that a conversion reads is compared by
  // `converts_links_alike` too.)

  bool operator==(const IndexedDocument&) const = default;
};

// Sync paths order component by component, each component as bytes, so a
// directory comes before everything inside it ("a" < "a/child" < "a-b").
// std::filesystem::path compares exactly that way; this reads the texts
// alone (`compare_path_texts`), of tree paths and paths alike.
struct PathOrder {
  using is_transparent = void;
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    return compare_path_texts(a.native(), b.native()) < 0;
  }
};

using DocumentMap = std::map<TreePath, IndexedDocument, PathOrder>;

// The entries of a DocumentMap by their directory's text, repeated "/"
// made one (so that texts equal as paths are equal): a lookup costs the same
// however many documents there are and however deep they lie. A copy starts
// empty, as its entries would be another map's.
class DirectoryHash {
 public:
  DirectoryHash() = default;
  DirectoryHash(const DirectoryHash&) {}
  DirectoryHash& operator=(const DirectoryHash&) {
    entries_.clear();
    made_single_.clear();
    return *this;
  }
  DirectoryHash(DirectoryHash&&) = default;
  DirectoryHash& operator=(DirectoryHash&&) = default;

  // Every entry of `map`, which must keep them where they are.
  void assign(DocumentMap& map);
  // Whether it holds every entry of `map` (entries are never taken out of
  // one, so a map that grew since is the only one it does not fit).
  bool fits(const DocumentMap& map) const { return entries_.size() == map.size(); }
  IndexedDocument* find(std::string_view dir) const;

 private:
  // Keyed by the map's own texts where they hold no repeated "/" (the map
  // keeps them where they are), else by the texts made single here.
  std::unordered_map<std::string_view, IndexedDocument*> entries_;
  std::deque<std::string> made_single_;
};

// Each document of the tree once, under its directory; its directory or its
// "index.md" path finds it.
struct DocumentIndex {
  DocumentMap by_dir;  // keyed by each document's dir
  // by_dir as index_documents made it; an entry added since makes the
  // lookups search by_dir itself.
  DirectoryHash hashed;

  // The entry whose directory is `dir`.
  const IndexedDocument* find_dir(std::string_view dir) const;
  // The entry whose "index.md" is `path`; none for any other path.
  const IndexedDocument* find_index_path(const std::filesystem::path& path) const;
  IndexedDocument* find_index_path(const std::filesystem::path& path);
};

// Item order[k] of `items` moved to k, in place: each cycle of the
// permutation followed once, so a large tree is never held twice. An empty
// vector (none were kept) is left so.
template <typename T>
void put_in_order(std::vector<T>& items, const std::vector<std::size_t>& order) {
  if (items.size() != order.size()) return;
  std::vector<bool> placed(items.size(), false);
  for (std::size_t start = 0; start < items.size(); ++start) {
    if (placed[start]) continue;
    T held = std::move(items[start]);
    for (std::size_t k = start;;) {
      placed[k] = true;
      const std::size_t from = order[k];
      if (from == start) {
        items[k] = std::move(held);
        break;
      }
      items[k] = std::move(items[from]);
      k = from;
    }
  }
}

// Attachment file name (byte order) to the SHA-256 hex of its bytes.
using LocalAttachments = std::map<std::string, std::string>;

// Every page directory below (and including) `root`, in path order. Symbolic
// links below the root are never followed.
Result<std::vector<SyncTreeEntry>> scan_sync_tree(const std::filesystem::path& root);

// Every document of the tree in scan order; a tree without any "index.md"
// is an InvalidInput error. With `digests`, what each document's files held
// as they were read, in the documents' order. With `on_read`, each document
// as soon as it is read, to drop what the caller will not use before the
// next is read: a large tree is then never held whole. Its files' paths are
// named after `on_read`, unless it let them go (`write_state_released`).
Result<std::vector<LocalDocument>> load_local_documents(const std::filesystem::path& root,
                                                        std::vector<PageFileDigests>* digests = nullptr,
                                                        const std::function<void(LocalDocument&)>& on_read = nullptr);

// Sets each document's `shown_dir`: its directory as the user spelt the
// sync path `given`, which results and messages name.
void spell_as_given(std::vector<LocalDocument>& documents, const std::filesystem::path& given);

// Loads the tree only to report its first problem.
Status validate_sync_tree(const std::filesystem::path& root);

// The space a new document is created in: the sidecar's `space_key`, else a
// text front-matter property "space_key"; none otherwise.
std::optional<std::string> document_space_key(const LocalDocument& document);

// What the index holds of one document.
IndexedDocument indexed_document(const LocalDocument& doc);

// Later documents with an equal key replace earlier ones.
DocumentIndex index_documents(const std::vector<LocalDocument>& documents);

// The files of `dir`/attachments with their digests; an absent (or
// unreadable) attachments directory gives the empty map. With `folder`,
// whether that directory is there.
Result<LocalAttachments> scan_local_attachments(const std::filesystem::path& dir, bool* folder = nullptr);

}  // namespace velmora
