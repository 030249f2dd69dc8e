// Runs to be compared with each other on one CPU: on a virtual machine the
// CPUs differ in speed, steadily and by as much as half, so a figure timed
// on one and the figure it is set against on another measure the CPUs.
#pragma once

#include <sched.h>

namespace velmora::bench {

// The calling thread, and so the processes it starts from now on, on the
// one CPU it runs on, for as long as this lives; then on the CPUs it had.
// Threads started before keep theirs.
class OnOneCpu {
 public:
  OnOneCpu() {
    const int cpu = sched_getcpu();
    pinned_ = cpu >= 0 && sched_getaffinity(0, sizeof(before_), &before_) == 0;
    if (!pinned_) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pinned_ = sched_setaffinity(0, sizeof(one), &one) == 0;
  }
  OnOneCpu(const OnOneCpu&) = delete;
  OnOneCpu& operator=(const OnOneCpu&) = delete;
  ~OnOneCpu() {
    if (pinned_) sched_setaffinity(0, sizeof(before_), &before_);
  }

 private:
  cpu_set_t before_{};
  bool pinned_ = false;
};

}  // namespace velmora::bench
