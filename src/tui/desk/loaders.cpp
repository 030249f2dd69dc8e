#include "tui/desk/loaders.h"

#include "markdown/pull/storage_to_markdown.h"
#include "provider/cancellation.h"
#include "provider/provider.h"
#include "sync/plan.h"
#include "sync/sync_root.h"

#include <fmt/format.h>

#include <pthread.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace velmora::tui {

namespace {

// The error's own message, without the chain of causes below it.
std::string short_text(const Error& error) { return error.outer_message(); }

bool same_ascii_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

void empty_folio(ProofDesk& desk) {
  desk.folio_rows.clear();
  desk.folio_state.reset();
}

// The row to select in a reload of the same space: the page that was
// selected, else the nearest following old row still listed, else the
// nearest preceding one, else the same position within the new rows.
std::optional<std::size_t> reselected_row(const std::vector<FolioRow>& old_rows, std::optional<std::size_t> old_selected,
                                          const std::vector<FolioRow>& new_rows) {
  if (new_rows.empty()) return std::nullopt;
  if (!old_selected || *old_selected >= old_rows.size()) return 0;
  const auto find = [&new_rows](const std::string& id) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < new_rows.size(); ++i) {
      if (new_rows[i].record.id == id) return i;
    }
    return std::nullopt;
  };
  const std::size_t at = *old_selected;
  for (std::size_t i = at; i < old_rows.size(); ++i) {
    if (auto found = find(old_rows[i].record.id)) return found;
  }
  for (std::size_t i = at; i-- > 0;) {
    if (auto found = find(old_rows[i].record.id)) return found;
  }
  return std::min(at, new_rows.size() - 1);
}

template <class T>
MarginEvidence<T> evidence_of(Result<std::vector<T>> result) {
  if (result.ok()) return EvidenceLoaded<T>{std::move(result).value()};
  return EvidenceFailed{sanitize_for_terminal(short_text(result.error()))};
}

void empty_marks(ProofDesk& desk) {
  desk.marks.clear();
  desk.marks_state.reset();
}

}  // namespace

void load_space_folio(const Provider& provider, ProofDesk& desk) {
  desk.browse_loading = true;
  desk.status = status_message(StatusTone::Info, "Indexing visible spaces...");

  auto listed = provider.list_spaces_page(desk.page_size);
  if (!listed.ok()) {
    desk.browse_loading = false;
    desk.browse_loaded = false;
    empty_folio(desk);
    desk.status = status_message(
        StatusTone::Error,
        fmt::format("Could not load spaces: {}. Press r to retry or q to quit.", short_text(listed.error())));
    return;
  }
  desk.spaces = std::move(listed->items);

  std::optional<SpaceRecord> chosen;
  if (desk.requested_space) {
    const std::string& wanted = *desk.requested_space;
    for (const auto& space : desk.spaces) {
      if (same_ascii_folded(space.key, wanted) || space.id == wanted) {
        chosen = space;
        break;
      }
    }
    if (!chosen) {
      auto fetched = provider.get_space(wanted);
      if (!fetched.ok()) {
        desk.browse_loading = false;
        desk.browse_loaded = false;
        empty_folio(desk);
        desk.status = status_message(
            StatusTone::Error, fmt::format("Space `{}` could not be opened: {}. Press s to choose another space.",
                                           sanitize_for_terminal(wanted), short_text(fetched.error())));
        return;
      }
      chosen = std::move(fetched).value();
    }
  } else if (desk.spaces.empty()) {
    desk.browse_loading = false;
    desk.browse_loaded = true;
    desk.selected_space.reset();
    empty_folio(desk);
    desk.status = status_message(StatusTone::Warning,
                                 "No visible spaces were returned. Press s to enter a space key or r to retry.");
    return;
  } else {
    chosen = desk.spaces.front();
  }

  desk.status = status_message(StatusTone::Info, fmt::format("Reading the {} contents folio...", chosen->key));

  auto pages = provider.list_space_content_page(ContentKind::Page, chosen->key, desk.page_size);
  if (!pages.ok()) {
    desk.browse_loading = false;
    desk.browse_loaded = false;
    desk.selected_space = std::move(chosen);
    empty_folio(desk);
    desk.status = status_message(StatusTone::Error,
                                 fmt::format("Could not load this space's pages: {}. Press r to retry or s to change space.",
                                             short_text(pages.error())));
    return;
  }

  desk.folio_truncated = pages->has_more;
  const std::optional<std::uint64_t> total = pages->total;
  std::vector<FolioRow> rows = build_page_tree_rows(std::move(pages->items), desk.page_size);
  // Reloading the shown space keeps the user's place; another space starts at its first row.
  const bool same_space = desk.selected_space && desk.selected_space->id == chosen->id;
  desk.folio_state.select(same_space ? reselected_row(desk.folio_rows, desk.folio_state.selected, rows)
                                     : (rows.empty() ? std::nullopt : std::optional<std::size_t>(0)));
  desk.folio_rows = std::move(rows);
  desk.selected_space = std::move(chosen);

  desk.page.reset();
  desk.page_markdown.clear();
  desk.page_attachments = EvidenceNotLoaded{};
  desk.page_comments = EvidenceNotLoaded{};
  desk.page_properties = EvidenceNotLoaded{};
  desk.galley_scroll = 0;

  desk.browse_loaded = true;
  desk.browse_loading = false;

  const std::size_t n = desk.folio_rows.size();
  if (n == 0) {
    desk.status =
        status_message(StatusTone::Warning, "This space has no visible pages. Press s to choose another space.");
  } else if (!desk.folio_truncated) {
    desk.status = status_message(
        StatusTone::Success, fmt::format("Indexed {} page{} in {}.", n, n == 1 ? "" : "s", desk.selected_space->key));
  } else {
    const std::string shown =
        total ? fmt::format("the first {} of {} pages", n, *total) : fmt::format("the first {} pages", n);
    desk.status = status_message(StatusTone::Warning, fmt::format("Showing {}. Raise --page-size to see more.", shown));
  }

  if (n > 0) {
    const StatusMessage folio_status = desk.status;
    load_page_proof(provider, desk);
    // A partial folio must not go unnoticed: its warning stays on the status
    // line rather than the page proof's success. A failed page read still
    // shows its error, which names the key that recovers.
    if (desk.folio_truncated && desk.status.tone == StatusTone::Success) desk.status = folio_status;
  }
}

void load_page_proof(const Provider& provider, ProofDesk& desk) {
  const auto& selected = desk.folio_state.selected;
  if (!selected || *selected >= desk.folio_rows.size()) {
    desk.page_loading = false;
    desk.status = status_message(StatusTone::Warning, "Select a page before opening its proof.");
    return;
  }
  const std::string id = desk.folio_rows[*selected].record.id;
  desk.page_loading = true;
  desk.status = status_message(StatusTone::Info, "Unfolding the selected page proof...");

  auto read = provider.get_content(ContentKind::Page, id, true);
  if (!read.ok()) {
    desk.page_loading = false;
    desk.status = status_message(
        StatusTone::Error,
        fmt::format("Could not read the selected page: {}. Press Enter to retry.", short_text(read.error())));
    return;
  }
  ContentRecord record = std::move(read).value();
  desk.page_markdown = storage_to_markdown(record.body_storage.value_or(""));
  desk.page = std::move(record);
  desk.page_attachments = EvidenceNotLoaded{};
  desk.page_comments = EvidenceNotLoaded{};
  desk.page_properties = EvidenceNotLoaded{};

  auto [attachments, comments, properties] =
      join_margin_reads([&] { return provider.list_attachments(id); }, [&] { return provider.list_comments(id); },
                        [&] { return provider.list_properties(id); });
  desk.page_attachments = evidence_of(std::move(attachments));
  desk.page_comments = evidence_of(std::move(comments));
  desk.page_properties = evidence_of(std::move(properties));

  desk.page_loading = false;
  desk.galley_scroll = 0;
  desk.status = status_message(StatusTone::Success, "Page proof and margin evidence are ready.");
}

// ---------------------------------------------------------------------------
// The planner's one-shot channel.

PlanSender& PlanSender::operator=(PlanSender&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

PlanSender::~PlanSender() { close(); }

void PlanSender::close() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->sender_gone = true;
  }
  state_->ready.notify_all();
  state_.reset();
}

bool PlanSender::send(PlanResult result) {
  if (!state_) return false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->receiver_gone || state_->value) return false;
    state_->value.emplace(std::move(result));
  }
  close();
  return true;
}

PlanReceiver& PlanReceiver::operator=(PlanReceiver&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

PlanReceiver::~PlanReceiver() { close(); }

void PlanReceiver::close() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    state_->value.reset();
  }
  state_.reset();
}

std::optional<PlanResult> PlanReceiver::receive(std::stop_token stop, bool* stopped) {
  if (stopped) *stopped = false;
  if (!state_) return std::nullopt;
  std::unique_lock lock(state_->mutex);
  const bool arrived =
      state_->ready.wait(lock, stop, [&] { return state_->value.has_value() || state_->sender_gone; });
  if (!arrived) {
    if (stopped) *stopped = true;
    return std::nullopt;
  }
  if (!state_->value) return std::nullopt;
  PlanResult result = std::move(*state_->value);
  state_->value.reset();
  return result;
}

std::pair<PlanSender, PlanReceiver> make_plan_channel() {
  auto state = std::make_shared<detail::PlanChannelState>();
  return {PlanSender(state), PlanReceiver(state)};
}

// ---------------------------------------------------------------------------
// The review planner thread.

void run_review_planner(std::filesystem::path dir, bool delete_remote, std::optional<ProfileTarget> target,
                        PlanSender sender, bool preflight) {
  PlanResult result = build_local_plan(dir, LocalPlanOptions{.delete_remote = delete_remote,
                                                             .with_diff = true,
                                                             .preflight = preflight,
                                                             .target = std::move(target)});
  dir.clear();
  sender.send(std::move(result));  // a vanished receiver just drops it
}

namespace {

struct PlannerStart {
  std::filesystem::path dir;
  bool delete_remote = false;
  std::optional<ProfileTarget> target;
  PlanSender sender;
  bool preflight = true;
};

void* planner_main(void* arg) {
  std::unique_ptr<PlannerStart> start(static_cast<PlannerStart*>(arg));
  // Linux keeps the first 15 bytes of a thread name.
  prctl(PR_SET_NAME, "velmora-review-plan", 0, 0, 0);
  run_review_planner(std::move(start->dir), start->delete_remote, std::move(start->target), std::move(start->sender),
                     start->preflight);
  return nullptr;
}

}  // namespace

Result<PlanReceiver> spawn_review_planner(std::filesystem::path dir, bool delete_remote,
                                          std::optional<ProfileTarget> target, bool preflight) {
  auto [sender, receiver] = make_plan_channel();
  auto start = std::make_unique<PlannerStart>(
      PlannerStart{std::move(dir), delete_remote, std::move(target), std::move(sender), preflight});
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, planner_main, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // The start data (and with it the sender) goes away with `start`.
    return Error::io(rc).context("failed to start the local review planner");
  }
  start.release();  // owned by the thread now
  return std::move(receiver);
}

std::string with_review_dir_as_given(std::string text, const std::string& typed) {
  std::string given = typed;
  while (given.size() > 1 && given.back() == '/') given.pop_back();
  const std::string absolute = normalize_sync_root(std::filesystem::path(given)).string();
  if (absolute.empty() || absolute == given) return text;
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(absolute); at != std::string::npos; at = text.find(absolute, at + 1)) {
    const std::size_t end = at + absolute.size();
    // Only the whole directory, not the start of a longer name.
    const bool whole = end == text.size() || std::string_view("/`'\" ,;:)").find(text[end]) != std::string::npos;
    if (!whole || at < from) continue;
    out.append(text, from, at - from);
    out += given;
    from = end;
  }
  out.append(text, from);
  return out;
}

void load_local_proof(ProofDesk& desk) {
  if (!desk.local_dir) {
    empty_marks(desk);
    desk.review_error = "No local sync directory selected.";
    return;
  }
  desk.status = status_message(StatusTone::Info, "Reading the local sync proof...");

  const auto vanished = [&desk](const std::string& why) {
    empty_marks(desk);
    desk.review_error = "The local planner stopped unexpectedly.";
    desk.status = status_message(StatusTone::Error,
                                 fmt::format("The local planner stopped unexpectedly: {}. Press r to retry.", why));
  };

  auto receiver = spawn_review_planner(std::filesystem::path(*desk.local_dir), desk.delete_remote, desk.target);
  if (!receiver.ok()) {
    vanished(short_text(receiver.error()));
    return;
  }
  bool stopped = false;
  auto outcome = receiver->receive(current_stop_token(), &stopped);
  if (stopped) return;  // the load was cancelled; the command is ending
  if (!outcome) {
    vanished("the local planner stopped without returning a result");
    return;
  }
  if (!outcome->ok()) {
    empty_marks(desk);
    desk.review_error = sanitize_for_terminal(with_review_dir_as_given(short_text(outcome->error()), *desk.local_dir));
    desk.status =
        status_message(StatusTone::Error, "Could not build the local sync proof. Press p to choose another directory.");
    // One refusal should not hide the rest of the review: the marks of what
    // the tree changes, planned without apply's refusals, stand below it.
    auto unrefused =
        spawn_review_planner(std::filesystem::path(*desk.local_dir), desk.delete_remote, desk.target, false);
    if (!unrefused.ok()) return;
    auto marks = unrefused->receive(current_stop_token(), &stopped);
    if (stopped || !marks || !marks->ok()) return;
    desk.marks = std::move(*marks).value();
    desk.marks_state.select(desk.marks.empty() ? std::nullopt : std::optional<std::size_t>(0));
    desk.galley_scroll = 0;
    return;
  }

  desk.marks = std::move(*outcome).value();
  desk.marks_state.select(desk.marks.empty() ? std::nullopt : std::optional<std::size_t>(0));
  desk.review_error.reset();
  desk.galley_scroll = 0;

  std::size_t changes = 0;
  for (const auto& mark : desk.marks) {
    if (mark.action != PlanAction::Noop) ++changes;
  }
  if (changes == 0) {
    desk.status = status_message(StatusTone::Success, "Local proof is clean; no changes detected.");
  } else {
    desk.status = status_message(
        StatusTone::Warning, fmt::format("{} local change{} ready for review; remote drift is checked by apply.",
                                         changes, changes == 1 ? " is" : "s are"));
  }
}

}  // namespace velmora::tui
