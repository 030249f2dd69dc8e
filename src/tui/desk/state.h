// The proof desk's one state record and its status line.
//
// `run_tui` builds the desk once with `new_proof_desk` and owns it for the
// whole `tui` command. `handle_key` (keys.h) and the loaders (loaders.h)
// change it; the drawing code only reads it, apart from `side_scroll_max`,
// `too_small` and the lists' `offset`, which drawing keeps current. Only the thread that
// runs the command touches it (a loader running on a worker thread borrows it
// exclusively while the event loop neither draws nor handles keys).
#pragma once

#include "records/output_records.h"
#include "records/plan.h"
#include "sync/local_preflight.h"
#include "tui/desk/folio.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmora::tui {

// What the `tui` command hands to `new_proof_desk`.
struct DeskOptions {
  std::string profile_name;         // the resolved profile's name
  std::string base_url;             // the resolved profile's base URL
  std::optional<std::string> space; // --space, as typed
  std::optional<std::string> path;  // --path
  std::size_t page_size = 200;      // --page-size, 5 through 500
  bool delete_remote = false;       // --delete-remote
  bool color_enabled = true;        // false with --no-color; NO_COLOR is not consulted
  // The profile's site and edition, which the review checks the tree
  // against as plan does; none skips that check.
  std::optional<ProfileTarget> target;
};

enum class DeskMode { Browse, Review };

// Where key presses go. Only the two prompts own text: `input` is the text
// typed so far and is empty for every other kind (setting another focus
// discards it).
struct DeskFocus {
  enum Kind { Folio, Galley, Margin, Map, SpacePrompt, PathPrompt };
  Kind kind = Folio;
  std::string input;

  DeskFocus() = default;
  DeskFocus(Kind k) : kind(k) {}  // NOLINT: `desk.focus = DeskFocus::Galley;`
  DeskFocus(Kind k, std::string text) : kind(k), input(std::move(text)) {}

  bool is_prompt() const { return kind == SpacePrompt || kind == PathPrompt; }
  bool operator==(const DeskFocus&) const = default;
};

enum class MarginView { Meta, File, Note, Prop };

enum class DeskAction { None, Quit, LoadBrowse, LoadPage, LoadReview, OpenInBrowser };

enum class StatusTone { Info, Success, Warning, Error };

// Result of a loading wait; a failed wait is an error instead.
enum class LoadOutcome { Finished, Cancelled };

// One margin read of the unfolded page.
struct EvidenceNotLoaded {
  bool operator==(const EvidenceNotLoaded&) const = default;
};
template <class T>
struct EvidenceLoaded {
  std::vector<T> records;
  bool operator==(const EvidenceLoaded&) const = default;
};
struct EvidenceFailed {
  std::string text;  // the error's outermost message, already sanitized
  bool operator==(const EvidenceFailed&) const = default;
};
template <class T>
using MarginEvidence = std::variant<EvidenceNotLoaded, EvidenceLoaded<T>, EvidenceFailed>;

// The status line. `text` has been through `sanitize_for_terminal`.
struct StatusMessage {
  std::string text;
  StatusTone tone = StatusTone::Info;
  bool operator==(const StatusMessage&) const = default;
};

// Selection and first visible row of a list. Selecting nothing also puts
// `offset` back to 0; drawing moves `offset` so the selection is visible.
struct ListState {
  std::optional<std::size_t> selected;
  std::size_t offset = 0;

  void select(std::optional<std::size_t> row) {
    selected = row;
    if (!row) offset = 0;
  }
  void reset() { select(std::nullopt); }
  bool operator==(const ListState&) const = default;
};

struct ProofDesk {
  // Workspace, keys and views.
  DeskMode mode = DeskMode::Browse;
  DeskFocus focus;
  MarginView margin_view = MarginView::Meta;
  ListState folio_state;
  ListState marks_state;
  std::uint16_t galley_scroll = 0;
  std::uint16_t side_scroll = 0;      // proof margin, review side pane, key map
  std::uint16_t side_scroll_max = 0;  // set by whichever of those was drawn last
  // The last frame showed only the request for more room, which promises
  // that "q" returns to the shell whatever pane or prompt is open below it.
  bool too_small = false;
  StatusMessage status;

  // Header.
  std::string profile_name;  // sanitized
  std::string site;          // site_label of the base URL

  // Browse.
  std::optional<std::string> requested_space;
  std::vector<SpaceRecord> spaces;
  std::optional<SpaceRecord> selected_space;
  std::vector<FolioRow> folio_rows;  // tree order; folio_state indexes it
  bool folio_truncated = false;      // the page listing filled page_size
  std::optional<ContentRecord> page; // the page proof last unfolded, with body
  std::string page_markdown;
  MarginEvidence<AttachmentRecord> page_attachments;
  MarginEvidence<CommentRecord> page_comments;
  MarginEvidence<PropertyRecord> page_properties;

  // Review.
  std::optional<std::string> local_dir;
  std::vector<PlanItem> marks;  // marks_state indexes it
  std::optional<std::string> review_error;

  // Switches from the command line.
  std::size_t page_size = 200;
  bool delete_remote = false;
  std::optional<ProfileTarget> target;  // DeskOptions::target
  bool color_enabled = true;

  // Loading flags.
  bool browse_loaded = false;
  bool browse_loading = false;
  bool page_loading = false;
};

// The initial desk: Review with "Reading the local sync proof..." when a path
// was given, else Browse (whose first status `run_tui` sets itself).
ProofDesk new_proof_desk(DeskOptions options);

// Every control character (U+0000-U+001F, U+007F-U+009F) becomes one space;
// everything else is kept, so the text keeps its number of characters. A
// byte that is not valid UTF-8 becomes U+FFFD.
std::string sanitize_for_terminal(std::string_view text);
// The same, appended to `out`.
void append_sanitized(std::string& out, std::string_view text);

// A status line with its text sanitized.
StatusMessage status_message(StatusTone tone, std::string_view text);
StatusMessage status_message(StatusTone tone, std::string&& text);
// Avoids ambiguity for string literals.
inline StatusMessage status_message(StatusTone tone, const char* text) {
  return status_message(tone, std::string_view(text));
}

// The short site name of the header: the base URL without leading
// "https://" and "http://" prefixes and without trailing slashes.
std::string site_label(std::string_view base_url);

}  // namespace velmora::tui
