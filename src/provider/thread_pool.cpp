#include "provider/thread_pool.h"

#include "provider/cancellation.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace velmora {

struct TaskGroup::State {
  std::stop_source source;
  std::optional<std::stop_callback<std::function<void()>>> forward;
  std::size_t pending = 0;  // queued or running, under the pool's lock
};

namespace {

struct QueuedTask {
  TaskGroup::State* group;
  std::function<void()> task;
};

class Pool {
 public:
  static Pool& shared() {
    static Pool pool;
    return pool;
  }

  void submit(TaskGroup::State* group, std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      if (workers_.empty()) start_workers();
      ++group->pending;
      queue_.push_back(QueuedTask{group, std::move(task)});
    }
    changed_.notify_all();
  }

  // Runs the group's queued tasks on this thread, then waits for the ones
  // running elsewhere.
  void wait(TaskGroup::State* group) {
    std::unique_lock lock(mutex_);
    while (group->pending > 0) {
      auto mine = queue_.end();
      for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->group == group) {
          mine = it;
          break;
        }
      }
      if (mine == queue_.end()) {
        changed_.wait(lock);
        continue;
      }
      QueuedTask task = std::move(*mine);
      queue_.erase(mine);
      lock.unlock();
      execute(task);
      lock.lock();
    }
  }

  ~Pool() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    for (auto& worker : workers_) worker.join();
  }

 private:
  void start_workers() {
    workers_.reserve(kPoolWorkers);
    for (std::size_t i = 0; i < kPoolWorkers; ++i) workers_.emplace_back([this] { work(); });
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      QueuedTask task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      execute(task);
      lock.lock();
    }
  }

  void execute(QueuedTask& task) {
    {
      StopTokenScope scope(task.group->source.get_token());
      task.task();
    }
    task.task = nullptr;
    {
      std::lock_guard lock(mutex_);
      --task.group->pending;
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<QueuedTask> queue_;
  std::vector<std::thread> workers_;
  bool closing_ = false;
};

}  // namespace

TaskGroup::TaskGroup() : state_(new State) {
  state_->forward.emplace(current_stop_token(), std::function<void()>([s = state_] { s->source.request_stop(); }));
}

TaskGroup::~TaskGroup() {
  wait();
  delete state_;
}

void TaskGroup::run(std::function<void()> task) { Pool::shared().submit(state_, std::move(task)); }

void TaskGroup::wait() { Pool::shared().wait(state_); }

void TaskGroup::request_stop() { state_->source.request_stop(); }

std::stop_token TaskGroup::stop_token() const { return state_->source.get_token(); }

}  // namespace velmora
