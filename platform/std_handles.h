// The process's standard handles, with the meaning of the Windows calls. On
// Windows they are the calls themselves; elsewhere a handle is a file
// descriptor, and making one the standard output or error handle points
// descriptor 1 or 2 at the same file.
#pragma once

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <cstdint>
#endif

namespace platform {

#ifdef _WIN32

using ::DWORD;
using ::HANDLE;

// <windows.h> spells these as macros, which no namespace can hold.
inline constexpr DWORD standard_output = STD_OUTPUT_HANDLE;
inline constexpr DWORD standard_error = STD_ERROR_HANDLE;

// The null device as the runtime's open() takes it.
inline constexpr char null_device[] = "NUL:";

inline HANDLE get_osfhandle(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// As below: a descriptor that has no handle leaves the standard handle alone,
// where the system call would take INVALID_HANDLE_VALUE for a new value.
inline bool SetStdHandle(DWORD which, HANDLE handle) {
  bool settable = which == standard_output || which == standard_error;
  return settable && handle != INVALID_HANDLE_VALUE && ::SetStdHandle(which, handle) != 0;
}

#else

using HANDLE = std::intptr_t;
using DWORD = std::uint32_t;

inline constexpr DWORD standard_output = static_cast<DWORD>(-11);  // STD_OUTPUT_HANDLE
inline constexpr DWORD standard_error = static_cast<DWORD>(-12);   // STD_ERROR_HANDLE

// The platform's null device.
inline constexpr char null_device[] = "/dev/null";

// The operating-system handle of a C runtime file descriptor.
HANDLE get_osfhandle(int fd);
// True on success. Only the output and error handles can be set.
bool SetStdHandle(DWORD which, HANDLE handle);

#endif

}  // namespace platform
