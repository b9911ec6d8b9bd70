/*
 * Flushes standard output, then ends the process through the C library's abort.
 */
#include "platform/process.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

void abort_process() {
  std::fflush(stdout);
  std::abort();
}

}  // namespace platform
