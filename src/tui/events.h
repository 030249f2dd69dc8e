// The desk's terminal event reader, the cancellable loading wait and the
// terminal guard.
//
// The reader thread polls the terminal every 100 ms and forwards each event
// (or the text of a failed poll or read, after which it ends) over a channel
// of at most 32 messages, so the event loop can wait for keys with a time-out
// and keep watching for "q" and Ctrl-C while a loader works. A loader runs on
// a worker thread of its own during the wait; cancelling asks it to stop
// (HTTP transfers watch the thread's stop token) and joins it before the wait
// returns, so the desk is never touched by two threads at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>

#include "records/error.h"
#include "tui/desk/state.h"
#include "tui/term/events.h"

namespace velmora::tui {

// A failed poll or read of the terminal, as text.
struct ReaderFailure {
  std::string text;
};
using ReaderMessage = std::variant<term::Event, ReaderFailure>;

inline constexpr std::size_t kEventChannelCapacity = 32;

namespace detail {
struct EventChannelState {
  std::mutex mutex;
  std::condition_variable not_empty;
  std::condition_variable not_full;
  std::deque<ReaderMessage> queue;
  std::size_t capacity = kEventChannelCapacity;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

// The reader's end. `send` waits for room; false when the receiver is gone.
class EventSender {
 public:
  explicit EventSender(std::shared_ptr<detail::EventChannelState> state) : state_(std::move(state)) {}
  EventSender(EventSender&& other) noexcept = default;
  EventSender& operator=(EventSender&&) = delete;
  ~EventSender() { close(); }
  bool send(ReaderMessage message);
  void close();

 private:
  std::shared_ptr<detail::EventChannelState> state_;
};

enum class RecvStatus { Message, Timeout, Empty, Disconnected };

// The loop's end. Messages sent before the sender went away are still
// delivered; `Disconnected` only once the channel is empty.
class EventReceiver {
 public:
  explicit EventReceiver(std::shared_ptr<detail::EventChannelState> state) : state_(std::move(state)) {}
  EventReceiver(EventReceiver&& other) noexcept = default;
  EventReceiver& operator=(EventReceiver&&) = delete;
  ~EventReceiver() { close(); }
  // Waits up to `timeout`: Message, Timeout or Disconnected.
  RecvStatus recv_timeout(std::chrono::milliseconds timeout, ReaderMessage& out);
  // Does not wait: Message, Empty or Disconnected.
  RecvStatus try_recv(ReaderMessage& out);
  // Drops what is queued and frees a sender waiting for room.
  void close();

 private:
  std::shared_ptr<detail::EventChannelState> state_;
};

std::pair<EventSender, EventReceiver> make_event_channel(std::size_t capacity = kEventChannelCapacity);

// Where the reader gets events; the real one is the terminal on standard
// input, tests supply their own.
class EventSource {
 public:
  virtual ~EventSource() = default;
  virtual Result<bool> poll(std::chrono::milliseconds timeout) = 0;
  virtual Result<term::Event> read() = 0;
};
std::unique_ptr<EventSource> terminal_event_source();

// The reader thread's body: until `stop` is set, polls `source` for up to
// 100 ms and sends every event read; a failed poll or read is sent as text
// and ends the thread, and so does a vanished receiver.
void read_terminal_events(EventSender sender, std::shared_ptr<std::atomic<bool>> stop, EventSource& source);

// The handle the event loop keeps. Destroying it sets the stop flag, releases
// the receiving end (so a reader blocked on a full channel gives up) and
// joins the thread; unread messages are discarded.
struct TerminalEventReader {
  EventReceiver events;
  std::shared_ptr<std::atomic<bool>> stop;
  std::optional<std::thread> thread;

  TerminalEventReader(EventReceiver receiver, std::shared_ptr<std::atomic<bool>> flag, std::thread t)
      : events(std::move(receiver)), stop(std::move(flag)), thread(std::move(t)) {}
  TerminalEventReader(TerminalEventReader&&) noexcept = default;
  TerminalEventReader& operator=(TerminalEventReader&&) = delete;
  ~TerminalEventReader();
};

// Starts the reader on the terminal (or on `source`). Failing to start the
// thread is a fatal fault, not an error value.
TerminalEventReader spawn_event_reader();
TerminalEventReader spawn_event_reader(std::unique_ptr<EventSource> source);

// One loader running on its worker thread. Destroying it asks the loader to
// stop and waits for it: a loader dropped early abandons its work there.
class LoaderTask {
 public:
  explicit LoaderTask(std::function<void()> work);
  LoaderTask(const LoaderTask&) = delete;
  LoaderTask& operator=(const LoaderTask&) = delete;
  ~LoaderTask();

  bool finished() const;
  // A loader that threw hands its exception to the waiting thread, so the
  // event loop unwinds (and restores the terminal) instead of the process
  // ending on the worker. Call once finished.
  void rethrow_if_failed() const;
  // Waits until the loader finished or `deadline` passed.
  void wait_until(std::chrono::steady_clock::time_point deadline) const;

 private:
  struct Shared {
    mutable std::mutex mutex;
    mutable std::condition_variable done_cv;
    bool done = false;
    std::exception_ptr failure;
  };
  std::shared_ptr<Shared> shared_;
  std::jthread worker_;
};

// One step of the race between a loader and the current 25 ms timer.
enum class SelectOutcome { LoaderFinished, TimerElapsed, Pending, BothDisabled };
struct RaceBranches {
  bool loader_disabled = false;
  bool timer_disabled = false;
};
// Checks the enabled branches once each, in a random order; the first that
// is ready wins and is disabled.
SelectOutcome select_loader_or_tick(const LoaderTask& loader, std::chrono::steady_clock::time_point timer,
                                    RaceBranches& branches);

// Runs `loader` (already bound to the desk and, in Browse, the provider) to
// its end while draining `events` every 25 ms. "q" (any modifiers) or
// Ctrl-C cancels; other events are discarded. Fails with "failed to read a
// terminal event" (the reader's text as cause) or "terminal event reader
// stopped unexpectedly".
Result<LoadOutcome> wait_for_task_or_cancel(std::function<void()> loader, EventReceiver& events);

// Raw mode off, leave the alternate screen, show the cursor, flush; every
// failure is ignored.
void restore_terminal();

// Held while the terminal is in raw mode; its end restores the terminal,
// exactly once.
class TerminalGuard {
 public:
  TerminalGuard() = default;
  TerminalGuard(const TerminalGuard&) = delete;
  TerminalGuard& operator=(const TerminalGuard&) = delete;
  ~TerminalGuard() { release(); }
  void release() {
    if (armed_) {
      armed_ = false;
      restore_terminal();
    }
  }

 private:
  bool armed_ = true;
};

}  // namespace velmora::tui
