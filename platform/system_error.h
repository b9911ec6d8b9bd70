// The C runtime's errno for an error of the Windows API, and a descriptor's
// handle, for the code that calls the API directly and reports the way its
// POSIX branch does.
#pragma once

#ifdef _WIN32

#include <windows.h>

namespace platform {

// Codes without a closer meaning give EIO.
int errno_for_system_error(unsigned long code);

// -1 with errno set for `code`, as a failed POSIX call returns.
int fail_with(unsigned long code);
int fail_with_last_error();

// The descriptor's own handle; INVALID_HANDLE_VALUE with errno EBADF for a
// descriptor that has none, as a POSIX call on it would fail.
HANDLE handle_of(int fd);

}  // namespace platform

#endif
