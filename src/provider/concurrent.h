// Runs a few blocking reads at once, each on its own thread, and joins them:
// the first failure ends the join at once and asks the others to stop (the
// HTTP client and the retry waits watch the thread's stop token).
#pragma once

#include "provider/cancellation.h"
#include "records/error.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace velmora {

namespace detail {

struct JoinState {
  std::mutex mutex;
  std::condition_variable done;
  std::size_t remaining = 0;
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
  state.remaining = sizeof...(Reads);
  Slots slots;
  std::stop_source source;
  // A stop asked of the caller reaches the reads too.
  std::stop_callback forward(current_stop_token(), [&source] { source.request_stop(); });

  {
    std::vector<std::jthread> threads;
    threads.reserve(sizeof...(Reads));
    auto start = [&]<std::size_t I>(std::integral_constant<std::size_t, I>, auto& read) {
      threads.emplace_back([&state, &slots, &source, &read] {
        StopTokenScope scope(source.get_token());
        auto result = read();
        std::lock_guard lock(state.mutex);
        if (result.ok()) {
          std::get<I>(slots) = std::move(result).value();
        } else if (!state.first_error) {
          state.first_error = std::move(result).error();
          source.request_stop();
        }
        --state.remaining;
        state.done.notify_all();
      });
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (start(std::integral_constant<std::size_t, I>{}, reads), ...);
    }(std::index_sequence_for<Reads...>{});

    std::unique_lock lock(state.mutex);
    state.done.wait(lock, [&] { return state.remaining == 0 || state.first_error.has_value(); });
    lock.unlock();
    // Leaving the block joins the threads; the stop request above has made
    // every read still running give up promptly.
  }
  if (state.first_error) return std::move(*state.first_error);
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return Values(std::move(*std::get<I>(slots))...);
  }(std::index_sequence_for<Reads...>{});
}

}  // namespace velmora
