// The proof desk's loaders: the Browse workspace's space folio and page
// proof from Confluence, and the Review workspace's local plan.
//
// Each loader blocks its calling thread until it is done and never fails:
// every outcome ends as desk fields and a status message. The event loop may
// run a loader on a worker thread while it watches the keyboard for a cancel
// key, as long as nothing else touches the desk meanwhile. To cancel, give
// the worker a stop token (`StopTokenScope`, provider/cancellation.h) and
// request a stop: HTTP transfers end early, the review loader stops waiting
// for its planner, and the loader returns as soon as it notices; join the
// worker before touching or dropping the desk again.
#pragma once

#include "records/error.h"
#include "records/plan.h"
#include "tui/desk/state.h"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <tuple>
#include <vector>

namespace velmora {
class Provider;
}

namespace velmora::tui {

// Lists the spaces, picks the requested (or first) one, builds its contents
// folio and unfolds the selected row with `load_page_proof`. A reload of the
// space already shown keeps the selected page selected (or its nearest
// surviving neighbour); another space starts at its first row.
void load_space_folio(const Provider& provider, ProofDesk& desk);

// Reads the selected folio row's page with its body, converts it to Markdown
// and reads its attachments, comments and properties at once.
void load_page_proof(const Provider& provider, ProofDesk& desk);

// Builds the local plan of `local_dir` on the review planner thread and
// shows its items as the sync proof marks.
void load_local_proof(ProofDesk& desk);

// Runs the three margin reads concurrently and returns each result on its
// own: one failing neither cancels nor shortens the others. A stop asked of
// the calling thread reaches all three.
template <class A, class B, class C>
auto join_margin_reads(A&& attachments, B&& comments, C&& properties)
    -> std::tuple<std::invoke_result_t<A&>, std::invoke_result_t<B&>, std::invoke_result_t<C&>>;

// One-shot hand-over of the planner's result. The receiver sees a value, or
// that the sender went away without one.
using PlanResult = Result<std::vector<PlanItem>>;

namespace detail {
struct PlanChannelState {
  std::mutex mutex;
  std::condition_variable_any ready;
  std::optional<PlanResult> value;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

class PlanSender {
 public:
  explicit PlanSender(std::shared_ptr<detail::PlanChannelState> state) : state_(std::move(state)) {}
  PlanSender(PlanSender&&) noexcept = default;
  PlanSender& operator=(PlanSender&&) noexcept;
  ~PlanSender();
  // False when the receiver is already gone (the result is then dropped).
  bool send(PlanResult result);

 private:
  void close();
  std::shared_ptr<detail::PlanChannelState> state_;
};

class PlanReceiver {
 public:
  explicit PlanReceiver(std::shared_ptr<detail::PlanChannelState> state) : state_(std::move(state)) {}
  PlanReceiver(PlanReceiver&&) noexcept = default;
  PlanReceiver& operator=(PlanReceiver&&) noexcept;
  ~PlanReceiver();
  // Waits for the one value. Absent when the sender went away without
  // sending, or when `stop` was requested first (`stopped` tells which).
  std::optional<PlanResult> receive(std::stop_token stop, bool* stopped = nullptr);

 private:
  void close();
  std::shared_ptr<detail::PlanChannelState> state_;
};

std::pair<PlanSender, PlanReceiver> make_plan_channel();

// Starts the detached planner thread "velmora-review-plan" (the system keeps
// its first 15 bytes) that runs `run_review_planner`.
Result<PlanReceiver> spawn_review_planner(std::filesystem::path dir, bool delete_remote,
                                          std::optional<ProfileTarget> target = std::nullopt, bool preflight = true);

// The planner thread's body: builds the plan as `plan` does with the
// desk's profile (no lossy conversion, diffs on) and sends the result; a
// vanished receiver just drops it. Without `preflight` it plans what the
// tree changes even where apply would refuse it.
void run_review_planner(std::filesystem::path dir, bool delete_remote, std::optional<ProfileTarget> target,
                        PlanSender sender, bool preflight = true);

// `text` with the absolute form of the review directory written as the
// directory was given, where it begins a path.
std::string with_review_dir_as_given(std::string text, const std::string& typed);

}  // namespace velmora::tui

#include "tui/desk/loaders_inl.h"
