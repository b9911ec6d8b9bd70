#include "file_io.h"

#include <cerrno>

#ifdef _WIN32
#include <windows.h>

#include <algorithm>

#include "platform/system_error.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace archive::file_io {

#ifdef _WIN32

namespace {

// ReadFile and WriteFile count in 32 bits; larger requests go in pieces.
constexpr std::size_t largest_transfer = std::size_t{1} << 30;

DWORD piece(std::size_t remaining) { return static_cast<DWORD>(std::min(remaining, largest_transfer)); }

}  // namespace

// The offset goes in the OVERLAPPED structure, 64 bits wide. On a handle
// opened for synchronous use the system serialises the calls, so workers
// reading at once each get their own bytes; unlike pread, each call also
// moves the handle's file pointer, which nothing here relies on.
long long read_at(int fd, void* buffer, std::size_t size, std::uint64_t position) {
  HANDLE handle = platform::handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    return -1;
  }
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    std::uint64_t at = position + done;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD count = 0;
    if (!ReadFile(handle, bytes + done, piece(size - done), &count, &where)) {
      DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) {
        break;
      }
      return platform::fail_with(error);
    }
    if (count == 0) {
      break;
    }
    done += count;
  }
  return static_cast<long long>(done);
}

int write_all(int fd, const void* buffer, std::size_t size) {
  HANDLE handle = platform::handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    return -1;
  }
  auto* bytes = static_cast<const char*>(buffer);
  while (size > 0) {
    DWORD count = 0;
    if (!WriteFile(handle, bytes, piece(size), &count, nullptr)) {
      return platform::fail_with_last_error();
    }
    bytes += count;
    size -= count;
  }
  return 0;
}

long long copy_range(int, std::uint64_t, int, std::size_t) {
  errno = ENOSYS;
  return -1;
}

// WriteFile leaves the data to the system's cache manager, which writes it back on its own schedule.
void start_writeback(int, std::uint64_t, std::uint64_t) {}

#else

long long read_at(int fd, void* buffer, std::size_t size, std::uint64_t position) {
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    ssize_t count = ::pread(fd, bytes + done, size - done, static_cast<off_t>(position + done));
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      return -1;
    }
    if (count == 0) {
      break;
    }
    done += static_cast<std::size_t>(count);
  }
  return static_cast<long long>(done);
}

int write_all(int fd, const void* buffer, std::size_t size) {
  auto* bytes = static_cast<const char*>(buffer);
  while (size > 0) {
    ssize_t count = ::write(fd, bytes, size);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      return -1;
    }
    bytes += count;
    size -= static_cast<std::size_t>(count);
  }
  return 0;
}

long long copy_range(int from, std::uint64_t position, int to, std::size_t size) {
  while (true) {
    auto at = static_cast<off_t>(position);
    ssize_t count = ::copy_file_range(from, &at, to, nullptr, size, 0);
    if (count >= 0 || errno != EINTR) {
      return count;
    }
  }
}

void start_writeback(int fd, std::uint64_t position, std::uint64_t size) {
  ::sync_file_range(fd, static_cast<off_t>(position), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
}

#endif

// EXDEV: two file systems (kernels before 5.19, or file systems of different kinds); EINVAL: not regular files, or
// a file system without the call; ENOSYS: no such call; EOPNOTSUPP: a file system that declines; EPERM: a sandbox
// that filters the call (seccomp), or an immutable target, whose write would say so again; EBADF: a target open
// for appending, which write takes.
bool is_refused_copy(int error_number) {
  return error_number == EXDEV || error_number == EINVAL || error_number == ENOSYS || error_number == EOPNOTSUPP ||
         error_number == ENOTSUP || error_number == EPERM || error_number == EBADF;
}

}  // namespace archive::file_io
