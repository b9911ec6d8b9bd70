// The process's standard handles, with the meaning of the Windows calls: a
// handle here is a file descriptor, and making one the standard output or
// error handle points descriptor 1 or 2 at the same file.
#pragma once

#include <cstdint>

namespace platform {

using HANDLE = std::intptr_t;
using DWORD = std::uint32_t;

inline constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
inline constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);

// The platform's null device.
inline constexpr char null_device[] = "/dev/null";

// The operating-system handle of a C runtime file descriptor.
HANDLE get_osfhandle(int fd);
// True on success. Only the output and error handles can be set.
bool SetStdHandle(DWORD which, HANDLE handle);

}  // namespace platform
