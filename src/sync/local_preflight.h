// The checks apply makes before it sends anything that read local files
// alone. Plan runs the very same calls in the same document order, so it
// refuses what apply would refuse, with the same message and exit code.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/error.h"
#include "records/kinds.h"
#include "sync/local_changes.h"
#include "sync/page_dir.h"
#include "sync/relink.h"
#include "sync/tree.h"

namespace velmora {

// The site and edition of the profile a tree is applied with.
struct ProfileTarget {
  std::string site_url;  // in normal form (site_url_normal_form)
  ProviderKind provider = ProviderKind::DataCenter;
};

// The target of a profile whose site address is `base_url`.
ProfileTarget profile_target(std::string_view base_url, ProviderKind provider);

// Whether a document may be written with the profile `target`: its sidecar
// must belong to that site. Without a target (plan with no profile
// configured) nothing is checked.
Status check_profile_target(const LocalDocument& document, const std::optional<ProfileTarget>& target);

// The site and edition check of the whole tree (`index`), made before any
// document is checked: one site recorded at most, the target's, and the
// target's edition. Nothing is checked without a target.
Status check_tree_target(const DocumentIndex& index, const std::optional<ProfileTarget>& target);

struct LocalPreflightOptions {
  bool allow_lossy = false;
  bool delete_remote = false;
  std::optional<ProfileTarget> target;
  // The link base each document's body converts with.
  std::function<std::string(const LocalDocument&)> web_base;
  // A document taking part without any local change (a create intent left
  // by a stopped run); none when not given.
  std::function<bool(const LocalDocument&)> pending;
};

struct LocalPreflight {
  // The local changes of each document checked, by directory: every
  // document, or those up to the first failing one.
  LocalChangeMap changes;
  // The positions in `documents` of those apply writes (a local change, or
  // pending), in processing order; a refused document is not among them.
  std::vector<std::size_t> written;
  // The first failure that is not a document's own refusal; the documents
  // before it stay in `written`.
  Status failure;
  // The failure is of the tree as a whole (two directories tracking one
  // page), found once every document passed.
  bool tree_failure = false;
  // The documents refused on their own, each by its directory, in
  // processing order: an edit that would change a block it did not touch,
  // an edit that changes nothing Confluence stores, a title the tree takes
  // twice. The checks of the other documents go on.
  std::vector<std::pair<std::filesystem::path, Error>> refusals;

  // What the run is refused with: every refused document at once, else the
  // failure.
  Status outcome() &&;
};

// Checks `documents` (in processing order: parents first) one by one: the
// local changes (an edited parent, a body that does not convert or not to
// well-formed storage, unreadable sidecars or attachments), and for each
// one apply writes the site, the links of its converted body that no page
// directory answers, and the space key of a new page. Links as they came
// from the server never block: bodies nobody edited are not converted, and
// a link the body as pulled held already, to no pulled page's directory,
// does not count. An edited body must change what Confluence stores, and
// only the blocks it touched of the page today's push of the Markdown as
// pulled shows: otherwise the document is refused.
// Then, once all passed, the tree: duplicate tracking and titles. Never
// talks to Confluence and never writes a file.
LocalPreflight local_preflight(const std::vector<LocalDocument>& documents, const DocumentIndex& index,
                               const LocalPreflightOptions& options);

// The order apply processes documents in: fewer path components first, the
// same depth in the given order, so a new child finds its new parent's ID.
// Returns where each document was: the k-th now was at the k-th position.
std::vector<std::size_t> sort_parents_first(std::vector<LocalDocument>& documents);

// Page titles are unique in a space, and the services compare them
// ignoring case, in any script: the form two titles are compared in.
std::string folded_title(std::string_view title);

// A title this run would give a page that another page of its space holds.
Error title_taken_error(const LocalDocument& document, std::string_view space, std::string_view holder);

}  // namespace velmora
