/*
 * Ends the process, gives its id and finds its executable's path, with the Windows or POSIX branch
 * chosen at compile time.
 */
#include "platform/process.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace platform {

void abort_process() {
  std::fflush(stdout);
  std::abort();
}

unsigned long process_id() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

#ifdef _WIN32

const char executable_link[] = "GetModuleFileNameW";

// The buffer grows until the whole path fits: the answer may pass MAX_PATH.
Made<std::string> executable_path() {
  std::wstring wide(MAX_PATH, L'\0');
  while (true) {
    DWORD length = GetModuleFileNameW(nullptr, wide.data(), static_cast<DWORD>(wide.size()));
    if (length == 0) {
      return Error{EIO};
    }
    // A path that was cut short returns the full buffer size, one that fits returns its length
    // without the terminator. With 260 characters of room, 259 is complete, while 260 doubles the
    // buffer to 520 and asks again.
    if (length < wide.size()) {
      wide.resize(length);
      break;
    }
    wide.resize(wide.size() * 2);
  }
  // This first call only measures; the explicit length keeps a terminator out of the count.
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string path(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), path.data(), size, nullptr, nullptr);
  return path;
}

#else

const char executable_link[] = "/proc/self/exe";

Made<std::string> executable_path() {
  std::error_code error;
  // The error_code overload reports a failure here instead of throwing.
  std::filesystem::path executable = std::filesystem::read_symlink(executable_link, error);
  if (error) {
    return Error{error.value()};
  }
  return executable.string();
}

#endif

}  // namespace platform
