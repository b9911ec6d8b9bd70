// The C runtime's errno for an error of the Windows API, for the code that
// calls the API directly and reports the way its POSIX branch does.
#pragma once

#ifdef _WIN32

namespace platform {

// Codes without a closer meaning give EIO.
int errno_for_system_error(unsigned long code);

}  // namespace platform

#endif
