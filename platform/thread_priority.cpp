#include "platform/thread_priority.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

#ifndef _WIN32
// Nice 10 weighs about a tenth of nice 0 in Linux's scheduler.
constexpr int yielding_nice = 10;
#endif

}  // namespace

void yield_to_other_threads() {
#ifdef _WIN32
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#elif defined(__linux__)
  // On Linux the nice value is the thread's own (its id names it), and the
  // threads it starts take it over.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), yielding_nice);
#endif
}

}  // namespace platform
