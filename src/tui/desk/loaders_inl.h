// The template part of loaders.h.
#pragma once

#include "provider/cancellation.h"

#include <optional>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

namespace velmora::tui {

template <class A, class B, class C>
auto join_margin_reads(A&& attachments, B&& comments, C&& properties)
    -> std::tuple<std::invoke_result_t<A&>, std::invoke_result_t<B&>, std::invoke_result_t<C&>> {
  std::optional<std::invoke_result_t<A&>> a;
  std::optional<std::invoke_result_t<B&>> b;
  std::optional<std::invoke_result_t<C&>> c;
  const std::stop_token token = current_stop_token();
  // Plain threads, not jthreads: one read ending must not ask the others to
  // stop. A read whose thread cannot be started runs here instead.
  const auto start = [&token](auto& slot, auto& read) -> std::optional<std::thread> {
    try {
      return std::thread([&token, &slot, &read] {
        StopTokenScope scope(token);
        slot.emplace(read());
      });
    } catch (const std::system_error&) {
      slot.emplace(read());
      return std::nullopt;
    }
  };
  std::optional<std::thread> ta = start(a, attachments);
  std::optional<std::thread> tb = start(b, comments);
  c.emplace(properties());
  if (ta) ta->join();
  if (tb) tb->join();
  return {std::move(*a), std::move(*b), std::move(*c)};
}

}  // namespace velmora::tui
