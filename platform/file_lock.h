// An exclusive lock on an open file, taken without waiting, that other
// processes of this program honour: two conversions of one job archive never
// run at once, in one process or two. Advisory on POSIX systems (flock,
// file_lock.cpp); on Windows LockFileEx over the whole file, exclusive and
// failing at once (file_lock_windows.cpp), which the system enforces on every
// other handle. The lock goes with the descriptor: closing it releases the
// lock.
#pragma once

namespace platform {

enum class LockOutcome { locked, held_elsewhere, failed };

// `failed` leaves errno set.
LockOutcome try_lock_exclusive(int fd);

}  // namespace platform
