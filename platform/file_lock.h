// An exclusive lock on an open file, taken without waiting, that other
// processes of this program honour: two conversions of one job archive never
// run at once. Advisory on POSIX systems (flock); on Windows the same promise
// is kept by LockFileEx over the whole file with LOCKFILE_EXCLUSIVE_LOCK |
// LOCKFILE_FAIL_IMMEDIATELY (or by opening the file without FILE_SHARE_WRITE
// and FILE_SHARE_DELETE). The lock goes with the descriptor: closing it
// releases the lock.
#pragma once

namespace platform {

enum class LockOutcome { locked, held_elsewhere, failed };

// `failed` leaves errno set.
LockOutcome try_lock_exclusive(int fd);

}  // namespace platform
