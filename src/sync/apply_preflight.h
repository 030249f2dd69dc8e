// The first half of `apply`: loading the tree into the run state both
// phases share, and the preflight that converts every document and compares
// each existing one with Confluence before anything is changed anywhere.
#pragma once

#include <filesystem>
#include <map>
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
#include "sync/page_dir.h"
#include "sync/tree.h"

namespace velmora {

// What one apply run holds from set-up to the end of execution.
struct ApplyRun {
  std::filesystem::path root;
  // Parents before children; the same depth keeps the scan's path order.
  std::vector<LocalDocument> documents;
  DocumentIndex index;
  std::string web_path_prefix;
  // The profile's site in normal form; each document must belong to it.
  std::string site_url;
  // The remote record each existing document was checked against, by
  // content ID; execution takes each one out when it reaches its document.
  std::map<std::string, ContentRecord> preflight_records;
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

// `BlogPost` for the front-matter types "blogpost" and "blog" (exactly),
// `Page` for every other type.
ContentKind document_content_kind(const LocalDocument& document);

// The space a new document is created in: the sidecar's `space_key`, else a
// text front-matter property "space_key"; none otherwise.
std::optional<std::string> document_space_key(const LocalDocument& document);

// "labels", "status", "properties" (in that order) for each field that
// changed remotely since the pull and was not changed locally to the same
// value. Fields the sidecar does not remember are never reported.
std::vector<std::string> metadata_drift_fields(const LocalDocument& document, const ContentRecord& remote);

Error remote_metadata_drift_error(const LocalDocument& document, std::string_view content_id,
                                  const std::vector<std::string>& fields);

// Loads and orders the documents and their create intents, indexes them and
// asks the provider for its web path prefix. No request is sent.
Result<ApplyRun> prepare_apply_run(const Provider& provider, const std::filesystem::path& root, bool allow_lossy,
                                   bool delete_remote, bool force);

// Checks every document in processing order and fills the preflight records.
// Reads only: no file is written and nothing remote is changed. The first
// failure is returned as it is.
Status run_apply_preflight(const Provider& provider, ApplyRun& run);

// The attachment part of the preflight for one existing document.
Status check_attachment_drift(const Provider& provider, const LocalDocument& document, std::string_view content_id,
                              bool delete_remote);

}  // namespace velmora
