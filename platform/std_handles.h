// The process's standard output and error, by their POSIX descriptor numbers.
// On Windows the process's standard handles stand behind them too: native
// code that writes to the standard output handle writes where descriptor 1
// is pointed (std_handles_windows.cpp).
#pragma once

namespace platform {

inline constexpr int standard_output = 1;  // STDOUT_FILENO
inline constexpr int standard_error = 2;   // STDERR_FILENO

// The null device, as the runtime's open() takes it.
#ifdef _WIN32
inline constexpr char null_device[] = "NUL:";
#else
inline constexpr char null_device[] = "/dev/null";
#endif

// dup2(fd, standard): points standard output or error at the file `fd` has
// open; on Windows the process's standard handle is set to `fd`'s handle
// (SetStdHandle). False, and nothing changed, for any other `standard` and
// for a descriptor without a file.
bool dup2(int fd, int standard);

}  // namespace platform
