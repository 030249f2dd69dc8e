// The first half of `apply`: loading the tree into the run state both
// phases share, and the preflight that converts every document and compares
// each existing one with Confluence before anything is changed anywhere.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "provider/provider.h"
#include "records/error.h"
#include "records/kinds.h"
#include "records/output_records.h"
#include "records/plan.h"
#include "sync/apply_intent.h"
#include "sync/local_changes.h"
#include "sync/local_preflight.h"
#include "sync/page_dir.h"
#include "sync/relink.h"
#include "sync/tree.h"

namespace velmora {

// What one apply run holds from set-up to the end of execution.
struct ApplyRun {
  std::filesystem::path root;
  // The page directories below the path applied; parents before children,
  // the same depth in the scan's path order.
  std::vector<LocalDocument> documents;
  // What each document's files held when the tree was loaded, in the
  // documents' order.
  std::vector<PageFileDigests> loaded_files;
  // Every page directory of the tree the path belongs to, so links and
  // parents outside the path still resolve. Until execution it is the tree
  // as loaded, before this run's creates and renames.
  DocumentIndex index;
  std::string web_path_prefix;
  // The local changes of each document this run writes, by directory; a
  // document without any is neither read back nor written.
  LocalChangeMap changes;
  // Documents whose links name a page this run creates or renames: they
  // are sent again once that page has its ID and title. One whose Markdown
  // is converted again records no Markdown digest until then, so a run
  // stopped in between sends it again; one whose stored links are patched
  // (`patches_links`) is found again because its renamed targets keep their
  // old sidecars until it is written.
  RelinkMap relinked;
  // How the links of a patched document change (from the loaded index to
  // the settled one).
  std::vector<LinkRename> link_renames;
  // The profile's site and edition; each document written must belong to them.
  ProfileTarget target;
  // The remote record each document was checked against, by content ID;
  // execution takes each one out when it reaches its document.
  std::map<std::string, ContentRecord> preflight_records;
  // The body each edited document sends in place of its conversion, by
  // directory: the blocks the edit did not touch as the server holds them.
  std::map<std::filesystem::path, std::string, PathOrder> kept_bodies;
  // What the conversion in `changes` of each large body was made from, by
  // directory: its Markdown's digest and the link index as it stood. A
  // conversion reads nothing else of the run but the lossy switch and the
  // web base, which hold for it, so while both are still so, the write
  // sends that conversion as it is rather than convert the body again.
  struct ConvertedFrom {
    std::string markdown_digest;
    std::shared_ptr<const DocumentIndex> links;
  };
  std::map<std::filesystem::path, ConvertedFrom, PathOrder> converted_from;
  // Content IDs whose remote state is already exactly what this apply
  // would write (an earlier run was stopped before its write-back).
  std::set<std::string> already_applied;
  // The create intents left in page directories (apply_intent.h), by
  // directory; a create records one here before it is sent.
  std::map<std::filesystem::path, CreateIntent, PathOrder> intents;
  // Content IDs an earlier run created for a new document and was stopped
  // before recording (found through the document's create intent).
  std::set<std::string> adopted;
  // Remote actions completed so far, in the order they happened.
  std::vector<PlanItem> done;
  bool allow_lossy = false;
  bool delete_remote = false;
  bool force = false;
};

// Bodies of at least this many bytes of Markdown have what their
// conversion was made from noted (`ApplyRun::converted_from`): for them a
// copy of the index costs less than a conversion.
inline constexpr std::size_t kNotedConversionBytes = std::size_t{1} << 20;

// Notes what `document`'s conversion in the run's changes is made from, the
// link index given, where its body is that large; forgets it otherwise.
void note_converted_from(ApplyRun& run, const LocalDocument& document,
                         std::shared_ptr<const DocumentIndex> links);
// Whether the conversion noted for `document` is what its body converts to
// now: the same Markdown, the links of the run's index read alike.
bool conversion_holds(const ApplyRun& run, const LocalDocument& document);

// True for a relinked document whose body is not converted: only the page
// references of its stored body that name a renamed page are rewritten.
bool patches_links(const ApplyRun& run, const std::filesystem::path& dir);

// `BlogPost` for the front-matter types "blogpost" and "blog" (exactly),
// `Page` for every other type.
ContentKind document_content_kind(const LocalDocument& document);

// "labels", "status", "properties" (in that order) for each field that
// changed remotely since the pull and was not changed locally to the same
// value. Fields the sidecar does not remember are never reported.
std::vector<std::string> metadata_drift_fields(const LocalDocument& document, const ContentRecord& remote);

Error remote_metadata_drift_error(const LocalDocument& document, std::string_view content_id,
                                  const std::vector<std::string>& fields);

// Indexes the documents of the tree `root` belongs to (with `digests`, in
// their order, as `load_local_documents` gives them), keeps and orders the
// documents below `root` with their create intents, and asks the provider
// for its web path prefix. No request is sent.
Result<ApplyRun> prepare_apply_run(const Provider& provider, const std::filesystem::path& root,
                                   std::vector<LocalDocument> documents, std::vector<PageFileDigests> digests,
                                   bool allow_lossy, bool delete_remote, bool force);

// Finds the documents this run writes, checks each in processing order and
// fills the preflight records. Reads only: no file is written and nothing
// remote is changed. The first failure is returned as it is.
Status run_apply_preflight(const Provider& provider, ApplyRun& run);

// The attachment part of the preflight for one existing document: only the
// attachments this run uploads or deletes are compared.
Status check_attachment_drift(const Provider& provider, const LocalDocument& document, std::string_view content_id,
                              const LocalChanges& changes, bool delete_remote);

}  // namespace velmora
