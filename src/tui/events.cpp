/*
 * Carries terminal events from a reader thread to the desk and runs loading work on a second
 * thread that a key can cancel. The reader polls a source and sends into a bounded channel whose
 * two ends share one state under a mutex; closing either end wakes the other.
 * wait_for_task_or_cancel joins both parts: it waits for the loader in short ticks and empties the
 * channel between them. Both threads are stopped and joined by the destructors of the objects that
 * own them.
 */
#include "tui/events.h"

#include <unistd.h>

#include <cstdio>
#include <random>

#include "provider/cancellation.h"
#include "tui/term/terminal.h"

namespace velmora::tui {

// ---- channel ----

bool EventSender::send(ReaderMessage message) {
  if (!state_) return false;
  std::unique_lock lock(state_->mutex);
  // Blocks while the queue is full, which slows the reader down instead of dropping events. A
  // receiver that goes away ends the wait too.
  state_->not_full.wait(lock, [&] { return state_->receiver_gone || state_->queue.size() < state_->capacity; });
  if (state_->receiver_gone) return false;
  state_->queue.push_back(std::move(message));
  state_->not_empty.notify_one();
  return true;
}

void EventSender::close() {
  if (!state_) return;
  {
    // The flag is set under the mutex so that a receiver cannot test it, miss the change and then
    // sleep through the notification.
    std::lock_guard lock(state_->mutex);
    state_->sender_gone = true;
  }
  state_->not_empty.notify_all();
  state_.reset();
}

RecvStatus EventReceiver::recv_timeout(std::chrono::milliseconds timeout, ReaderMessage& out) {
  if (!state_) return RecvStatus::Disconnected;
  std::unique_lock lock(state_->mutex);
  const bool ready =
      state_->not_empty.wait_for(lock, timeout, [&] { return !state_->queue.empty() || state_->sender_gone; });
  if (!ready) return RecvStatus::Timeout;
  // The queue is empty here only when the sender is gone. Messages queued before it closed are
  // therefore delivered before the disconnect is reported.
  if (state_->queue.empty()) return RecvStatus::Disconnected;
  out = std::move(state_->queue.front());
  state_->queue.pop_front();
  state_->not_full.notify_one();
  return RecvStatus::Message;
}

RecvStatus EventReceiver::try_recv(ReaderMessage& out) {
  if (!state_) return RecvStatus::Disconnected;
  std::lock_guard lock(state_->mutex);
  if (state_->queue.empty()) return state_->sender_gone ? RecvStatus::Disconnected : RecvStatus::Empty;
  out = std::move(state_->queue.front());
  state_->queue.pop_front();
  state_->not_full.notify_one();
  return RecvStatus::Message;
}

void EventReceiver::close() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    // Messages not yet received are dropped, and a sender waiting for room finds receiver_gone set
    // and returns false.
    state_->queue.clear();
  }
  state_->not_full.notify_all();
  state_.reset();
}

std::pair<EventSender, EventReceiver> make_event_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::EventChannelState>();
  // With a capacity of 0 there would never be room and send would wait until the receiver closed.
  state->capacity = capacity == 0 ? 1 : capacity;
  return {EventSender(state), EventReceiver(state)};
}

// ---- reader ----

namespace {

class TerminalSource : public EventSource {
 public:
  Result<bool> poll(std::chrono::milliseconds timeout) override { return input_.poll(timeout); }
  Result<term::Event> read() override { return input_.read(); }

 private:
  term::TerminalInput input_;
};

}  // namespace

std::unique_ptr<EventSource> terminal_event_source() { return std::make_unique<TerminalSource>(); }

void read_terminal_events(EventSender sender, std::shared_ptr<std::atomic<bool>> stop, EventSource& source) {
  while (!stop->load(std::memory_order_relaxed)) {
    // The timeout bounds how long a stop request goes unnoticed while no key is pressed: about 100
    // ms.
    auto ready = source.poll(std::chrono::milliseconds(100));
    if (!ready) {
      sender.send(ReaderFailure{ready.error().display()});
      return;
    }
    if (!*ready) continue;
    auto event = source.read();
    if (!event) {
      sender.send(ReaderFailure{event.error().display()});
      return;
    }
    // A false result means the receiver is gone, so the loop ends without waiting for the stop
    // flag.
    if (!sender.send(std::move(*event))) return;
  }
}

TerminalEventReader::~TerminalEventReader() {
  // Relaxed order is enough, as the flag hands over no other data.
  if (stop) stop->store(true, std::memory_order_relaxed);
  // Releasing our end first frees a reader waiting for room in a full
  // channel that nobody will read any more.
  events.close();
  if (thread && thread->joinable()) thread->join();
}

TerminalEventReader spawn_event_reader() { return spawn_event_reader(terminal_event_source()); }

TerminalEventReader spawn_event_reader(std::unique_ptr<EventSource> source) {
  auto [sender, receiver] = make_event_channel();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // std::thread throws std::system_error when no thread can be started; left
  // uncaught it ends the process, which is the fault this is.
  std::thread thread([sender = std::move(sender), flag = stop, src = std::move(source)]() mutable {
    // The closure owns the source, so the reference stays valid until the loop has ended.
    read_terminal_events(std::move(sender), std::move(flag), *src);
  });
  return TerminalEventReader(std::move(receiver), std::move(stop), std::move(thread));
}

// ---- loader ----

LoaderTask::LoaderTask(std::function<void()> work) : shared_(std::make_shared<Shared>()) {
  // The worker holds the shared state itself and not the LoaderTask, so it does not depend on the
  // task object's address.
  worker_ = std::jthread([shared = shared_, work = std::move(work)](std::stop_token token) {
    std::exception_ptr failure;
    try {
      StopTokenScope scope(token);
      work();
    } catch (...) {
      // An exception leaving a thread's function would end the process. It is kept here and thrown
      // again on the caller's thread by rethrow_if_failed.
      failure = std::current_exception();
    }
    {
      std::lock_guard lock(shared->mutex);
      // Stored under the same lock as done, so whoever sees the task finished also sees its
      // failure.
      shared->failure = failure;
      shared->done = true;
    }
    shared->done_cv.notify_all();
  });
}

LoaderTask::~LoaderTask() {
  if (worker_.joinable()) {
    // The stop is only a request: the join lasts until the work returns, however long it takes to
    // notice.
    worker_.request_stop();
    worker_.join();
  }
}

bool LoaderTask::finished() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->done;
}

void LoaderTask::rethrow_if_failed() const {
  std::exception_ptr failure;
  {
    std::lock_guard lock(shared_->mutex);
    failure = shared_->failure;
  }
  if (failure) std::rethrow_exception(failure);
}

void LoaderTask::wait_until(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(shared_->mutex);
  shared_->done_cv.wait_until(lock, deadline, [&] { return shared_->done; });
}

// Checks once, without blocking, whether the loader or the timer is ready. The order is random, so
// neither is favoured when both are. A branch that has reported is disabled and does not report
// again for the same RaceBranches.
SelectOutcome select_loader_or_tick(const LoaderTask& loader, std::chrono::steady_clock::time_point timer,
                                    RaceBranches& branches) {
  thread_local std::minstd_rand rng{std::random_device{}()};
  const bool loader_first = (rng() & 1u) == 0;
  const auto poll_loader = [&]() -> bool {
    if (branches.loader_disabled || !loader.finished()) return false;
    branches.loader_disabled = true;
    return true;
  };
  const auto poll_timer = [&]() -> bool {
    if (branches.timer_disabled || std::chrono::steady_clock::now() < timer) return false;
    branches.timer_disabled = true;
    return true;
  };
  if (loader_first) {
    if (poll_loader()) return SelectOutcome::LoaderFinished;
    if (poll_timer()) return SelectOutcome::TimerElapsed;
  } else {
    if (poll_timer()) return SelectOutcome::TimerElapsed;
    if (poll_loader()) return SelectOutcome::LoaderFinished;
  }
  if (branches.loader_disabled && branches.timer_disabled) return SelectOutcome::BothDisabled;
  return SelectOutcome::Pending;
}

namespace {

bool is_cancel_key(const term::KeyEvent& key) {
  if (!key.is_press()) return false;
  // A press of q cancels with or without control, while c needs control.
  if (key.is_char(U'q')) return true;
  return key.is_char(U'c') && key.has_control();
}

}  // namespace

Result<LoadOutcome> wait_for_task_or_cancel(std::function<void()> loader, EventReceiver& events) {
  // Declared first so that every return below drops (stops and joins) it.
  LoaderTask task(std::move(loader));
  while (true) {
    // A new 25 ms tick for each pass; this is how often pressed keys are looked at while the
    // loader runs.
    const auto timer = std::chrono::steady_clock::now() + std::chrono::milliseconds(25);
    RaceBranches branches;
    SelectOutcome outcome = SelectOutcome::Pending;
    while ((outcome = select_loader_or_tick(task, timer, branches)) == SelectOutcome::Pending) {
      // Sleeps until the loader is done or the tick is over, so the loop does not spin on Pending.
      task.wait_until(timer);
    }
    if (outcome == SelectOutcome::BothDisabled) std::abort();  // every pass re-enables both
    if (outcome == SelectOutcome::LoaderFinished) {
      // A failure of the loader leaves as its own exception, while trouble with the event reader
      // is returned as an Error.
      task.rethrow_if_failed();
      return LoadOutcome::Finished;
    }

    // Takes everything queued before waiting again. Events other than a cancel key are used up
    // here and do not reach the desk later.
    while (true) {
      ReaderMessage message;
      const RecvStatus status = events.try_recv(message);
      if (status == RecvStatus::Empty) break;
      if (status == RecvStatus::Disconnected) return Error("terminal event reader stopped unexpectedly");
      if (auto* failure = std::get_if<ReaderFailure>(&message)) {
        return Error(failure->text).context("failed to read a terminal event");
      }
      const auto& event = std::get<term::Event>(message);
      if (const auto* key = std::get_if<term::KeyEvent>(&event); key && is_cancel_key(*key)) {
        return LoadOutcome::Cancelled;
      }
    }
  }
}

// ---- terminal guard ----

void restore_terminal() {
  (void)term::disable_raw_mode();
  // The result of leaving raw mode is ignored, so the screen is still restored if that fails. A
  // failed write skips the remaining steps.
  if (!term::write_all(STDOUT_FILENO, term::kLeaveAlternateScreen)) return;
  if (!term::write_all(STDOUT_FILENO, term::kShowCursor)) return;
  std::fflush(stdout);
}

}  // namespace velmora::tui
