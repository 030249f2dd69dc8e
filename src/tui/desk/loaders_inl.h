// The template part of loaders.h.
#pragma once

#include "provider/cancellation.h"

#include <optional>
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
  {
    // Plain threads: a jthread would ask the others to stop when one ends.
    std::thread ta([&] {
      StopTokenScope scope(token);
      a.emplace(attachments());
    });
    std::thread tb([&] {
      StopTokenScope scope(token);
      b.emplace(comments());
    });
    {
      StopTokenScope scope(token);
      c.emplace(properties());
    }
    ta.join();
    tb.join();
  }
  return {std::move(*a), std::move(*b), std::move(*c)};
}

}  // namespace velmora::tui
