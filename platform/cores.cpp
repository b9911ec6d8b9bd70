/*
 * Counts the calling thread's affinity mask; if the kernel's mask outgrows cpu_set_t, the call
 * fails and hardware_concurrency() answers.
 */
#include "platform/cores.h"

#ifdef __linux__
#include <sched.h>
#endif

#include <thread>

namespace platform {

unsigned usable_cores() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
#endif
  return std::thread::hardware_concurrency();
}

}  // namespace platform
