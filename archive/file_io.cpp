#include "file_io.h"

#include <unistd.h>
#include <cerrno>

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

}  // namespace archive::file_io
