// A small fixed set of worker threads shared by the whole process, and task
// groups that wait for their own tasks. A waiting group runs its own tasks
// still queued on the waiting thread, so a task may start and wait for a
// group of its own without ever waiting on a worker that is not coming.
#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>

namespace velmora {

// How many worker threads the shared pool starts (on first use).
inline constexpr std::size_t kPoolWorkers = 8;

class TaskGroup {
 public:
  // The group's tasks see a stop token that a stop of the creating thread's
  // token, or `request_stop`, triggers.
  TaskGroup();
  // Waits for every task still queued or running.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Queues a task; it runs with the group's stop token as its thread's
  // current token (cancellation.h).
  void run(std::function<void()> task);
  // Returns when every task of the group has finished.
  void wait();
  void request_stop();
  std::stop_token stop_token() const;

  struct State;

 private:
  State* state_;
};

}  // namespace velmora
