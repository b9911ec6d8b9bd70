// The lock on Windows: a byte-range lock over every byte the file can have,
// taken on the descriptor's own handle. Windows enforces it (other handles
// can neither read nor write those bytes) and releases it when the handle is
// closed, so the promise of file_lock.h holds, more strictly than flock's.
#include <windows.h>

#include "platform/file_lock.h"
#include "platform/system_error.h"

namespace platform {

LockOutcome try_lock_exclusive(int fd) {
  HANDLE handle = handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    return LockOutcome::failed;
  }
  OVERLAPPED from_the_start{};
  if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &from_the_start)) {
    return LockOutcome::locked;
  }
  DWORD error = GetLastError();
  if (error == ERROR_LOCK_VIOLATION) {
    return LockOutcome::held_elsewhere;
  }
  fail_with(error);
  return LockOutcome::failed;
}

}  // namespace platform
