#include "markdown/push/wide.h"

namespace velmora::push::wide {

#if defined(__x86_64__)

namespace {

const bool kAvailable = __builtin_cpu_supports("avx2");

}  // namespace

bool available() { return kAvailable; }

#else

bool available() { return false; }

#endif

}  // namespace velmora::push::wide
