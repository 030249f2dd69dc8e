// The heap of a command that reads megabytes at once (a pull holds every
// listed body until it converts it) on large pages where the system has
// them: on a virtual machine each fresh 4 KiB page costs a fault of some
// 15 us, a thousand pulled pages some 2,000 of them.
#pragma once

namespace velmora {

// From now on the heap grows in steps of kLargePageHeapStep, the first of
// them (made now) on large pages, and none of it is handed back before the
// process ends; every thread allocates from it. Nothing changes where the
// system has no large pages or refuses them.
void hold_heap_on_large_pages();

inline constexpr unsigned long kLargePageHeapStep = 64ul << 20;

}  // namespace velmora
