/*
 * Redirects standard output or error with the POSIX dup2, refusing other targets and negative
 * descriptors.
 */
#include "platform/std_handles.h"

#include <unistd.h>

namespace platform {

bool dup2(int fd, int standard) {
  if ((standard != standard_output && standard != standard_error) || fd < 0) {
    return false;
  }
  return fd == standard || ::dup2(fd, standard) == standard;
}

}  // namespace platform
