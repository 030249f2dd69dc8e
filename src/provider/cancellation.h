// The stop token of the calling thread. The concurrent join gives each of
// its worker threads the join's token; HTTP transfers and retry waits on that
// thread end early once a stop is requested.
#pragma once

#include <stop_token>
#include <utility>

namespace velmora {

std::stop_token current_stop_token();

// Installs a token for the current thread for the guard's lifetime.
class StopTokenScope {
 public:
  explicit StopTokenScope(std::stop_token token);
  ~StopTokenScope();
  StopTokenScope(const StopTokenScope&) = delete;
  StopTokenScope& operator=(const StopTokenScope&) = delete;

 private:
  std::stop_token previous_;
};

}  // namespace velmora
