#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>

namespace platform {

Made<std::size_t> read_at(int fd, void* buffer, std::size_t size, std::uint64_t position) {
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    ssize_t count = ::pread(fd, bytes + done, size - done, static_cast<off_t>(position + done));
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      return last_error();
    }
    if (count == 0) {
      break;
    }
    done += static_cast<std::size_t>(count);
  }
  return done;
}

Done write_all(int fd, const void* buffer, std::size_t size) {
  auto* bytes = static_cast<const char*>(buffer);
  while (size > 0) {
    ssize_t count = ::write(fd, bytes, size);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      return last_error();
    }
    bytes += count;
    size -= static_cast<std::size_t>(count);
  }
  return {};
}

Made<std::size_t> copy_range(int from, std::uint64_t position, int to, std::size_t size) {
  while (true) {
    auto at = static_cast<off_t>(position);
    ssize_t count = ::copy_file_range(from, &at, to, nullptr, size, 0);
    if (count >= 0) {
      return static_cast<std::size_t>(count);
    }
    if (errno != EINTR) {
      return last_error();
    }
  }
}

void start_writeback(int fd, std::uint64_t position, std::uint64_t size) {
  ::sync_file_range(fd, static_cast<off_t>(position), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
}

// Its own descriptor, which it closes: nothing it touches can end before it,
// so it is not joined, and a cancelled conversion need not wait for the disk.
void start_flush(int fd) {
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  int own = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (own < 0) {
    return;
  }
  try {
    std::thread([own] {
      ::fdatasync(own);
      ::close(own);
    }).detach();
  } catch (const std::system_error&) {
    ::close(own);
  }
}

Made<std::uint64_t> file_size(int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0) {
    return last_error();
  }
  return static_cast<std::uint64_t>(status.st_size);
}

Done close_file(int fd) { return ::close(fd) == 0 ? Done{} : last_error(); }

Made<std::string> absolute_path(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) {
    return Error{error.value()};
  }
  return absolute.lexically_normal().string();
}

bool path_exists(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0;
}

// EXDEV: two file systems (kernels before 5.19, or file systems of different
// kinds); EINVAL: not regular files, or a file system without the call;
// ENOSYS: no such call; EOPNOTSUPP: a file system that declines; EPERM: a
// sandbox that filters the call (seccomp), or an immutable target, whose
// write would say so again; EBADF: a target open for appending, which write
// takes.
bool is_refused_copy(int error_number) {
  return error_number == EXDEV || error_number == EINVAL || error_number == ENOSYS || error_number == EOPNOTSUPP ||
         error_number == ENOTSUP || error_number == EPERM || error_number == EBADF;
}

}  // namespace platform
