// The shared pool and the bounded in-flight map: no thread per read, results
// in index order, the failure a one-after-the-other run would report, and a
// rate limit's pause shared by every reader of a client.
#include "test_support.h"

#include "provider/concurrent.h"
#include "provider/core.h"
#include "provider/in_flight.h"
#include "provider/thread_pool.h"
#include "records/rest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

std::size_t live_threads() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Waits until `done` holds or the stop token of the calling thread is
// requested; false when neither came within a generous limit.
bool wait_for(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (current_stop_token().stop_requested()) return true;
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(InFlight, ManyNestedJoinsShareTheFixedPool) {
  // Wider than the pool and each item joining reads of its own: nothing
  // waits on a worker that never comes, and no read gets a thread of its own.
  const std::size_t before = live_threads();
  std::atomic<std::size_t> most{0};
  auto read = [&]() -> Result<int> {
    std::this_thread::sleep_for(2ms);
    std::size_t now = live_threads();
    for (std::size_t seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    return 1;
  };
  auto r = map_in_flight(40, 40, [&](std::size_t i) -> Result<std::size_t> {
    VM_TRY(three, join_reads(read, read, read));
    return i + std::get<0>(three) + std::get<1>(three) + std::get<2>(three);
  });
  ASSERT_TRUE(r.ok()) << r.error().display();
  ASSERT_EQ(r->size(), 40u);
  for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ((*r)[i], i + 3);  // index order
  EXPECT_LE(most.load(), before + kPoolWorkers);
}

TEST(InFlight, ReportsTheEarliestFailureAndStartsNothingAfterIt) {
  // Item 6 fails first in time; item 3, still running, fails after it: the
  // report is item 3's. Items after 6 may start while 6 is still running,
  // but none once a failure is known: each one that starts is asked to stop.
  std::mutex mutex;
  std::set<std::size_t> started;
  std::atomic<bool> six_failed{false};
  auto r = map_in_flight(10, kReadsInFlight, [&](std::size_t i) -> Result<int> {
    {
      std::lock_guard lock(mutex);
      started.insert(i);
    }
    if (i == 6) {
      six_failed = true;
      return Error("item 6 failed");
    }
    if (i == 3) {
      EXPECT_TRUE(wait_for([&] { return six_failed.load(); }));
      return Error("item 3 failed");
    }
    if (i > 6) EXPECT_TRUE(wait_for([] { return false; })) << "item " << i << " started after the failure";
    return static_cast<int>(i);
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "item 3 failed");
  for (std::size_t i = 0; i <= 6; ++i) EXPECT_TRUE(started.count(i)) << i;

  // A failure asks the later items in flight to stop, and lets the earlier
  // ones finish.
  std::atomic<int> stopped{0};
  std::atomic<bool> first_done{false};
  std::atomic<int> running{0};
  auto s = map_in_flight(4, 4, [&](std::size_t i) -> Result<int> {
    ++running;
    if (i == 0) {
      EXPECT_TRUE(wait_for([&] { return stopped.load() == 2; }));
      first_done = !current_stop_token().stop_requested();
      return 0;
    }
    if (i == 1) {
      EXPECT_TRUE(wait_for([&] { return running.load() == 4; }));
      return Error("item 1 failed");
    }
    EXPECT_TRUE(wait_for([] { return false; }));  // returns on the stop
    ++stopped;
    return Error("gave up");
  });
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().display(), "item 1 failed");
  EXPECT_EQ(stopped.load(), 2);
  EXPECT_TRUE(first_done.load());
}

TEST(InFlight, EmptyAndSingle) {
  auto none = map_in_flight(0, 4, [](std::size_t) -> Result<int> { return 1; });
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  auto one = map_in_flight(1, 4, [](std::size_t i) -> Result<std::string> { return std::to_string(i); });
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(*one, std::vector<std::string>{"0"});
}

TEST(RateLimitPause, ARetryAfterHoldsBackEveryReaderOfTheClient) {
  FakeConfluence server;
  server.add_space("DEV", "Development");
  RecordingSleeper sleeper;
  auto built = build_http_client(dc_profile(server.url()), fast_options(sleeper));
  ASSERT_TRUE(built.ok());
  const ProviderCore core = std::move(built).value();
  FaultStep limited = FaultStep::status_only(429, "{}");
  limited.headers = {{"Retry-After", "20"}};
  server.add_fault("GET", "/rest/api/space", {limited, FaultStep::pass()});
  const std::string url = server.url() + "/rest/api/space?limit=1";

  // The reader that met the limit waits it out once, as before.
  ASSERT_TRUE((send_json<Results<V1SpaceRef>>(core, "GET", url)).ok());
  EXPECT_EQ(sleeper.recorded(), std::vector<long>{20000});

  // Another reader, on another thread, waits for the rest of the pause
  // before its request goes out (the recording sleeper does not sleep, so
  // nearly all of the 20 s are left).
  std::thread other([&] { EXPECT_TRUE((send_json<Results<V1SpaceRef>>(core, "GET", url)).ok()); });
  other.join();
  const auto waits = sleeper.recorded();
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_GT(waits[1], 10000);
  EXPECT_LE(waits[1], 20000);
  EXPECT_EQ(server.requests().size(), 3u);

  // A 429 without a usable Retry-After pauses nobody else.
  RecordingSleeper plain_sleeper;
  auto plain = build_http_client(dc_profile(server.url()), fast_options(plain_sleeper));
  ASSERT_TRUE(plain.ok());
  server.add_fault("GET", "/rest/api/space", {FaultStep::status_only(429, "{}"), FaultStep::pass()});
  ASSERT_TRUE((send_json<Results<V1SpaceRef>>(*plain, "GET", url)).ok());
  ASSERT_TRUE((send_json<Results<V1SpaceRef>>(*plain, "GET", url)).ok());
  EXPECT_EQ(plain_sleeper.recorded(), std::vector<long>{250});
}

}  // namespace
}  // namespace velmora::testing
