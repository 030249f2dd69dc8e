// Runs a few blocking reads at once on the shared pool (thread_pool.h) and
// joins them: the first failure asks the others to stop (the HTTP client and
// the retry waits watch the thread's stop token) and is the join's result.
#pragma once

#include "provider/cancellation.h"
#include "provider/thread_pool.h"
#include "records/error.h"

#include <cstddef>
#include <mutex>
#include <optional>
#include <stop_token>
#include <tuple>
#include <utility>

namespace velmora {

namespace detail {

struct JoinState {
  std::mutex mutex;
  std::optional<Error> first_error;
};

}  // namespace detail

// Each read is a callable returning Result<T>; yields the tuple of values or
// the error of the read that failed first, the others abandoned.
template <class... Reads>
auto join_reads(Reads&&... reads)
    -> Result<std::tuple<std::decay_t<decltype(*std::declval<std::invoke_result_t<Reads&>>())>...>> {
  using Values = std::tuple<std::decay_t<decltype(*std::declval<std::invoke_result_t<Reads&>>())>...>;
  using Slots = std::tuple<std::optional<std::decay_t<decltype(*std::declval<std::invoke_result_t<Reads&>>())>>...>;

  detail::JoinState state;
  Slots slots;
  {
    // A stop asked of the caller reaches the reads too (the group forwards it).
    TaskGroup group;
    auto start = [&]<std::size_t I>(std::integral_constant<std::size_t, I>, auto& read) {
      group.run([&state, &slots, &group, &read] {
        if (group.stop_token().stop_requested()) return;
        auto result = read();
        std::lock_guard lock(state.mutex);
        if (result.ok()) {
          std::get<I>(slots) = std::move(result).value();
        } else if (!state.first_error) {
          state.first_error = std::move(result).error();
          group.request_stop();
        }
      });
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (start(std::integral_constant<std::size_t, I>{}, reads), ...);
    }(std::index_sequence_for<Reads...>{});
    // The stop request above makes every read still running give up promptly.
    group.wait();
  }
  if (!state.first_error) {
    // A read skipped because the caller's stop came before it started.
    const bool complete = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (std::get<I>(slots).has_value() && ...);
    }(std::index_sequence_for<Reads...>{});
    if (!complete) return Error(HttpFailure{HttpFailure::Kind::Other, "request cancelled"});
  }
  if (state.first_error) return std::move(*state.first_error);
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return Values(std::move(*std::get<I>(slots))...);
  }(std::index_sequence_for<Reads...>{});
}

}  // namespace velmora
