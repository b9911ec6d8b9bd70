/*
 * Makes one non-blocking flock call, repeated while signals interrupt it, and separates a lock
 * someone else holds from a real error.
 */
#include "platform/file_lock.h"

#include <sys/file.h>

#include <cerrno>

namespace platform {

LockOutcome try_lock_exclusive(int fd) {
  int status;
  do {
    status = flock(fd, LOCK_EX | LOCK_NB);
  } while (status != 0 && errno == EINTR);
  if (status == 0) {
    return LockOutcome::locked;
  }
  return errno == EWOULDBLOCK ? LockOutcome::held_elsewhere : LockOutcome::failed;
}

}  // namespace platform
