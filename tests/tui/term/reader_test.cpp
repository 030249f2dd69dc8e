// The event channel, the reader thread and the cancellable loading wait,
// with an event source the test controls in place of the terminal.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "provider/cancellation.h"
#include "tui/events.h"

namespace velmora::tui {
namespace {

using namespace std::chrono_literals;
using term::Event;
using term::KeyEvent;

// Hands out the queued results, then reports no event until stopped.
class ScriptedSource : public EventSource {
 public:
  // Filled by the test before the source is moved into spawn_event_reader and not touched by it
  // afterwards, so the queue needs no lock.
  std::deque<Result<Event>> script;
  // Atomic because the test thread reads it through a raw pointer while the reader thread counts
  // up.
  std::atomic<int> polls{0};

  // A queued error is consumed and returned here, so read() is left with events only. A queued
  // event stays in place and yields true, for read() to take. An empty queue yields false after a
  // short sleep.
  Result<bool> poll(std::chrono::milliseconds timeout) override {
    ++polls;
    if (!script.empty() && !script.front().ok()) {
      // The error is moved out before pop_front destroys the element that holds it.
      auto e = std::move(script.front()).error();
      script.pop_front();
      return e;
    }
    if (script.empty()) {
      // Sleeping keeps a polling loop from spinning on an empty script; the 5 ms cap returns
      // control soon even when the caller allows a longer timeout.
      std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(5)));
      return false;
    }
    return true;
  }
  // Needs a preceding poll() that returned true: front() on an empty deque is undefined.
  Result<Event> read() override {
    auto r = std::move(script.front());
    script.pop_front();
    return r;
  }
};

// Waits for a message on the receiver, bounded so a fault fails instead of
// hanging.
ReaderMessage next_message(EventReceiver& rx) {
  // EXPECT_EQ records a missing message but does not stop the test, so after a timeout the caller
  // gets m as it was default-constructed.
  ReaderMessage m;
  EXPECT_EQ(rx.recv_timeout(5s, m), RecvStatus::Message);
  return m;
}

TEST(EventChannel, DeliversQueuedMessagesBeforeReportingTheSenderGone) {
  auto [tx, rx] = make_event_channel(2);
  EXPECT_TRUE(tx.send(Event{KeyEvent::character('a')}));
  tx.close();
  ReaderMessage m;
  EXPECT_EQ(rx.try_recv(m), RecvStatus::Message);
  EXPECT_EQ(rx.try_recv(m), RecvStatus::Disconnected);
  EXPECT_EQ(rx.recv_timeout(10ms, m), RecvStatus::Disconnected);
}

TEST(EventChannel, AFullChannelBlocksTheSenderUntilTheReceiverGoes) {
  auto [tx, rx] = make_event_channel(1);
  ASSERT_TRUE(tx.send(Event{KeyEvent::character('a')}));
  std::atomic<bool> returned{false};
  // Starts as true so that the last check passes only if send really returned false.
  std::atomic<bool> result{true};
  // The sender moves into the thread, and mutable keeps the captured object from being const
  // inside the lambda.
  std::thread sender([&, tx = std::move(tx)]() mutable {
    result = tx.send(Event{KeyEvent::character('b')});
    returned = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned.load());  // waiting for room
  // Closing has to come before the join. The blocked send is waiting for room that nobody will
  // make, so joining first would hang.
  rx.close();
  sender.join();
  EXPECT_FALSE(result.load());
}

TEST(EventReader, ForwardsEventsThenTheFailureTextAndEnds) {
  auto source = std::make_unique<ScriptedSource>();
  source->script.push_back(Event{KeyEvent::character('x')});
  source->script.push_back(Event{term::ResizeEvent{100, 30}});
  // Goes last because the reader ends after it: the failure text arrives as a message of its own,
  // and then the channel reports Disconnected.
  source->script.push_back(Error("poll failed: boom"));
  TerminalEventReader reader = spawn_event_reader(std::move(source));
  EXPECT_EQ(std::get<Event>(next_message(reader.events)), Event{KeyEvent::character('x')});
  EXPECT_EQ(std::get<Event>(next_message(reader.events)), (Event{term::ResizeEvent{100, 30}}));
  EXPECT_EQ(std::get<ReaderFailure>(next_message(reader.events)).text, "poll failed: boom");
  ReaderMessage m;
  EXPECT_EQ(reader.events.recv_timeout(5s, m), RecvStatus::Disconnected);
}

TEST(EventReader, DroppingTheHandleStopsAReaderBlockedOnAFullChannel) {
  auto source = std::make_unique<ScriptedSource>();
  for (int i = 0; i < 100; ++i) source->script.push_back(Event{KeyEvent::character('q')});
  // Taken before the source is moved away, and used only inside the block below, while the reader
  // that received the source still exists.
  auto* raw = source.get();
  {
    TerminalEventReader reader = spawn_event_reader(std::move(source));
    // Let it fill the channel (32) and block on the 33rd message.
    for (int i = 0; i < 200 && raw->polls.load() < 33; ++i) std::this_thread::sleep_for(5ms);
    // The loop above gives up after 200 rounds of 5 ms, about a second, so a reader that stalls
    // early fails here instead of hanging the test.
    EXPECT_GE(raw->polls.load(), 33);
  }  // must return: the join cannot wait on a channel nobody reads
  SUCCEED();
}

// A loader that waits for a stop request (bounded) and records how it ended.
struct StoppableLoader {
  std::atomic<bool> stopped{false};
  // Lets another thread hold back its key press until the loader is running.
  std::atomic<bool> started{false};
  void operator()() {
    started = true;
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate is constantly false and nothing notifies the local variable, so wait_for
    // returns false both on a stop request and after 10 seconds. Asking the token afterwards
    // separates the two: stopped becomes true only for a real request. The plain
    // condition_variable has no overload taking a stop token, hence the _any variant.
    stopped = cv.wait_for(lock, current_stop_token(), 10s, [] { return false; }) == false &&
              current_stop_token().stop_requested();
  }
};

struct WaitFixture : ::testing::Test {
  // Must stay declared before tx and rx, which are references into this pair and are initialized
  // in declaration order.
  std::pair<EventSender, EventReceiver> channel = make_event_channel();
  EventSender& tx = channel.first;
  EventReceiver& rx = channel.second;
};

using LoadingWait = WaitFixture;

TEST_F(LoadingWait, FinishesWithTheLoaderAndDiscardsOtherEvents) {
  std::atomic<int> ran{0};
  // The four events are sent before anything reads, so the channel needs room for all of them; a
  // full one would block the test here.
  tx.send(Event{KeyEvent::character('Q')});  // capital Q is not a cancel key
  tx.send(Event{KeyEvent::character('c')});  // nor is c without Control
  tx.send(Event{term::ResizeEvent{80, 24}});
  KeyEvent released = KeyEvent::character('q');
  // Same key as a cancelling q; only the kind differs, which shows that letting go of the key does
  // not cancel.
  released.kind = term::KeyEventKind::Release;
  tx.send(Event{released});
  auto outcome = wait_for_task_or_cancel(
      [&] {
        // Keeps the loader busy long enough for the wait to take the queued events off the channel
        // before it finishes.
        std::this_thread::sleep_for(80ms);
        ++ran;
      },
      rx);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(*outcome, LoadOutcome::Finished);
  EXPECT_EQ(ran.load(), 1);
  ReaderMessage m;
  EXPECT_EQ(rx.try_recv(m), RecvStatus::Empty) << "the events seen during the load are gone";
}

TEST_F(LoadingWait, QOrControlCCancelsAndStopsTheLoader) {
  // All passes share the fixture's channel, so each wait must consume its own key; a leftover
  // would cancel the next pass early.
  for (const KeyEvent& key : {KeyEvent::character('q'), KeyEvent::character('q', term::kModControl),
                              KeyEvent::character('c', term::kModControl)}) {
    StoppableLoader loader;
    // The thread borrows loader, key and tx by reference, so it is joined before the pass ends.
    std::thread typist([&] {
      while (!loader.started) std::this_thread::sleep_for(1ms);
      tx.send(Event{key});
    });
    // std::ref makes the wait run this very object. Its atomic members rule out a copy, and the
    // flags are read here afterwards.
    auto outcome = wait_for_task_or_cancel(std::ref(loader), rx);
    typist.join();
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(*outcome, LoadOutcome::Cancelled);
    EXPECT_TRUE(loader.stopped.load()) << "the loader was asked to stop and joined before the wait returned";
  }
}

TEST_F(LoadingWait, ReaderFailureAndDisappearanceFailTheWait) {
  StoppableLoader loader;
  // Queued before the wait begins, so the stop request may come before the loader reaches its own
  // wait. That wait then returns at once and still records the stop.
  tx.send(ReaderFailure{"read failed: gone"});
  auto failed = wait_for_task_or_cancel(std::ref(loader), rx);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(), "failed to read a terminal event: read failed: gone");
  EXPECT_TRUE(loader.stopped.load());

  // No failure message precedes this close, so the wait reports a vanished reader with a different
  // text from the one above.
  tx.close();
  StoppableLoader second;
  auto gone = wait_for_task_or_cancel(std::ref(second), rx);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().display(), "terminal event reader stopped unexpectedly");
}

TEST_F(LoadingWait, ALoaderThatThrowsHandsTheExceptionToTheWaitingThread) {
  EXPECT_THROW((void)wait_for_task_or_cancel([] { throw std::runtime_error("loader broke"); }, rx),
               std::runtime_error);
}

TEST(SelectLoaderOrTick, TakesEitherReadyBranchAndDisablesIt) {
  LoaderTask done([] {});
  while (!done.finished()) std::this_thread::sleep_for(1ms);
  // A deadline already in the past, together with a finished loader, makes both branches ready on
  // each call.
  const auto past = std::chrono::steady_clock::now() - 1ms;
  bool saw_loader = false;
  bool saw_timer = false;
  // Which ready branch is taken may differ between calls, so up to 200 are sampled, each with
  // fresh flags, stopping once both have been seen.
  for (int i = 0; i < 200 && !(saw_loader && saw_timer); ++i) {
    RaceBranches b;
    const SelectOutcome o = select_loader_or_tick(done, past, b);
    if (o == SelectOutcome::LoaderFinished) {
      saw_loader = true;
      // Only the branch that was taken is disabled, so a caller that passes the same flags again
      // can still get the other one.
      EXPECT_TRUE(b.loader_disabled);
      EXPECT_FALSE(b.timer_disabled);
    } else {
      ASSERT_EQ(o, SelectOutcome::TimerElapsed);
      saw_timer = true;
    }
  }
  EXPECT_TRUE(saw_loader && saw_timer) << "both orders occur";

  RaceBranches both{true, true};
  EXPECT_EQ(select_loader_or_tick(done, past, both), SelectOutcome::BothDisabled);
  const auto future = std::chrono::steady_clock::now() + 10s;
  // The first flag belongs to the loader. With it set, even a finished loader is ignored, and a
  // timer 10 seconds away leaves the call Pending.
  RaceBranches loader_off{true, false};
  EXPECT_EQ(select_loader_or_tick(done, future, loader_off), SelectOutcome::Pending);
}

// What restoring writes to standard output, captured through a pipe.
std::string captured_restore(const std::function<void()>& fn) {
  int p[2];
  EXPECT_EQ(::pipe(p), 0);
  // Empties the stdio buffer into the real output first; otherwise text buffered earlier would
  // turn up in the pipe.
  std::fflush(stdout);
  // Keeps the real output reachable so that it can be put back after fn has run.
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(p[1], STDOUT_FILENO);
  fn();
  // Has to happen while descriptor 1 is still the pipe, or text that fn left in the stdio buffer
  // would go to the real output.
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(p[1]);
  // Both write ends are closed by now, one by the dup2 that put the output back and one directly,
  // so reading runs to end of file. With one still open, the last read would block. Nothing is
  // read until fn returns, so its output has to fit in the pipe's buffer.
  std::string out;
  char buf[256];
  ssize_t n = 0;
  while ((n = ::read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(p[0]);
  return out;
}

TEST(TerminalGuardTest, LeavesTheAlternateScreenAndShowsTheCursorExactlyOnce) {
  // Standard input is no terminal here: leaving raw mode has nothing to do
  // and is not allowed to stop the rest.
  EXPECT_EQ(captured_restore([] { restore_terminal(); }), "\x1b[?1049l\x1b[?25h");
  EXPECT_EQ(captured_restore([] {
              // release() restores, and the destructor still runs when the lambda ends. A single
              // copy of the sequence shows that the second step adds nothing.
              TerminalGuard guard;
              guard.release();
            }),
            "\x1b[?1049l\x1b[?25h");
  EXPECT_EQ(captured_restore([] { TerminalGuard guard; }), "\x1b[?1049l\x1b[?25h");
}

}  // namespace
}  // namespace velmora::tui
