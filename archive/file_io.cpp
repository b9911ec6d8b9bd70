#include "file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace archive::file_io {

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

// The errors by which the kernel says it cannot copy between these two files (another file system on older kernels,
// a file system without support, an output opened for appending), rather than that the copy went wrong.
static bool copy_not_possible(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF;
}

int copy_in_kernel(int in_fd, std::uint64_t position, std::uint64_t size, int out_fd) {
  auto offset = static_cast<off_t>(position);
  bool copied_any = false;
  while (size > 0) {
    ssize_t count = ::copy_file_range(in_fd, &offset, out_fd, nullptr, size, 0);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0 && !copied_any && copy_not_possible(errno)) {
      return -2;
    }
    if (count < 0) {
      return -1;
    }
    if (count == 0) {
      return -3;
    }
    copied_any = true;
    size -= static_cast<std::uint64_t>(count);
  }
  return 0;
}

}  // namespace archive::file_io
