// A bounded, ordered map over blocking reads: a few items at once on the
// shared pool (thread_pool.h), started in index order, the results handed
// back in index order, so the caller assembles them as a run one after the
// other would.
#pragma once

#include "provider/cancellation.h"
#include "provider/thread_pool.h"
#include "records/error.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmora {

// Page reads kept in flight at once: plenty for the services' rate limits.
inline constexpr std::size_t kReadsInFlight = 4;

// Runs `read(i)` for every i below `count`, at most `width` at once; returns
// the values in index order. A failure starts no later item and asks the
// later items in flight to stop; the earlier ones finish, and the failure of
// the lowest index is returned: the one a run one item after the other would
// have stopped at, with no item after it started.
template <class Read>
auto map_in_flight(std::size_t count, std::size_t width, Read&& read)
    -> Result<std::vector<std::decay_t<decltype(*std::declval<std::invoke_result_t<Read&, std::size_t>>())>>> {
  using Value = std::decay_t<decltype(*std::declval<std::invoke_result_t<Read&, std::size_t>>())>;
  struct Lane {
    std::stop_source source;
    std::size_t index = 0;
    bool busy = false;
  };
  std::mutex mutex;
  std::size_t next = 0;
  std::optional<std::size_t> failed;
  std::optional<Error> error;
  std::vector<std::optional<Value>> values(count);
  std::vector<Lane> lanes(std::max<std::size_t>(1, std::min(width, count)));
  {
    TaskGroup group;
    for (std::size_t k = 0; k < lanes.size() && k < count; ++k) {
      group.run([&, k] {
        for (;;) {
          std::size_t i = 0;
          std::stop_source source;
          {
            std::lock_guard lock(mutex);
            if (next >= count || failed || group.stop_token().stop_requested()) return;
            i = next++;
            lanes[k].source = std::stop_source();
            lanes[k].index = i;
            lanes[k].busy = true;
            source = lanes[k].source;
          }
          std::optional<std::invoke_result_t<Read&, std::size_t>> result;
          {
            std::stop_callback forward(group.stop_token(), [source]() mutable { source.request_stop(); });
            StopTokenScope scope(source.get_token());
            result.emplace(read(i));
          }
          std::lock_guard lock(mutex);
          lanes[k].busy = false;
          if (result->ok()) {
            values[i] = std::move(*result).value();
          } else if (!failed || i < *failed) {
            failed = i;
            error = std::move(*result).error();
            for (auto& lane : lanes)
              if (lane.busy && lane.index > i) lane.source.request_stop();
          }
        }
      });
    }
    group.wait();
  }
  if (error) return std::move(*error);
  std::vector<Value> out;
  out.reserve(count);
  for (auto& value : values) {
    // An item never started: the caller's own stop came first.
    if (!value) return Error(HttpFailure{HttpFailure::Kind::Other, "request cancelled"});
    out.push_back(std::move(*value));
  }
  return out;
}

}  // namespace velmora
