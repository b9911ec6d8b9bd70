// How many processors the process may run its threads on.
#pragma once

namespace platform {

// sched_getaffinity's count on Linux, so that a process held to two (taskset,
// a container's CPU set) counts two, not the machine's; elsewhere the
// machine's processors (0 where that cannot be told).
unsigned usable_cores();

}  // namespace platform
