// The local time of a moment, from the C library's call that keeps no state
// between threads: localtime_r on POSIX systems, localtime_s on Windows.
#pragma once

#include <ctime>

namespace platform {

// false when the moment has no local time (out of the library's range).
bool local_time(std::time_t moment, std::tm& local);

}  // namespace platform
