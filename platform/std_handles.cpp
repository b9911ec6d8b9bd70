/*
 * Redirects standard output or error with dup2, taking a descriptor's number as its handle.
 */
#include "platform/std_handles.h"

#include <unistd.h>

namespace platform {

HANDLE get_osfhandle(int fd) { return fd; }

bool SetStdHandle(DWORD which, HANDLE handle) {
  int target = -1;
  if (which == standard_output) {
    target = STDOUT_FILENO;
  }
  if (which == standard_error) {
    target = STDERR_FILENO;
  }
  // An unknown `which` left target at -1; a negative handle is no descriptor.
  if (target < 0 || handle < 0) {
    return false;
  }
  if (handle == target) {
    return true;
  }
  return dup2(static_cast<int>(handle), target) == target;
}

}  // namespace platform
