/*
 * Wraps Linux and POSIX file calls thinly, leaving the reason for a failure in errno. A descriptor
 * and a name are described by the same conversion, so the two identities can be compared field by
 * field. Paths are split purely as text, with folder_of building on name_start_of. No state is
 * kept between calls.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace platform {

namespace {

std::int64_t ticks_of(const struct timespec& time) {
  // Widened before multiplying, so the product is 64-bit: 2 s and 5 ns give 2000000005.
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

void identity_from(const struct stat& status, FileIdentity& identity) {
  identity.volume = static_cast<std::uint64_t>(status.st_dev);
  identity.index = static_cast<std::uint64_t>(status.st_ino);
  identity.size = static_cast<std::uint64_t>(status.st_size);
  identity.modified = ticks_of(status.st_mtim);
  identity.changed = ticks_of(status.st_ctim);
  identity.regular = S_ISREG(status.st_mode);
  // The mask drops the file type bits: 0100644 becomes 0644.
  identity.permissions = {status.st_mode & 07777, status.st_uid, status.st_gid};
}

}  // namespace

int resolve_path(const std::string& path, std::string& resolved) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) == nullptr) {
    return -1;
  }
  // Assigned only on success, so a failed call leaves the caller's string as it was.
  resolved = buffer;
  return 0;
}

// Without waiting: opening a FIFO for reading would block until a writer
// comes.
int open_for_reading(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
}

int identity_of(int fd, FileIdentity& identity) {
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    return -1;
  }
  identity_from(status, identity);
  return 0;
}

int identity_at(const std::string& path, FileIdentity& identity) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) {
    return -1;
  }
  identity_from(status, identity);
  return 0;
}

// As the process itself, not as whoever started it: the replace writes with
// the process's own rights.
WriteAccess write_access(int, const std::string& path) {
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) {
    return WriteAccess::writable;
  }
  // Only these three errors mean a refusal; another, such as ENOENT, says nothing about rights and
  // is reported as failed.
  return errno == EACCES || errno == EPERM || errno == EROFS ? WriteAccess::write_protected : WriteAccess::failed;
}

int create_exclusive(const std::string& path) {
  constexpr mode_t owner_only = 0600;
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, owner_only);
}

std::size_t name_limit(const std::string& folder) {
  long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
  // pathconf gives -1 both for an error and for no fixed limit; either way NAME_MAX stands in.
  return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

bool random_bytes(unsigned char* bytes, std::size_t size) {
  // A short count is a failure too, so true means the whole buffer was filled.
  return getrandom(bytes, size, 0) == static_cast<ssize_t>(size);
}

// The owner first: changing it clears the set-id bits that fchmod sets. Only
// a privileged process may give a file away; another keeps the owner and may
// still keep the group if it belongs to it.
int give_permissions(int fd, const Permissions& permissions) {
  auto owner = static_cast<uid_t>(permissions.owner);
  auto group = static_cast<gid_t>(permissions.group);
  // An owner of -1 tells fchown to leave the owner unchanged, so the second try asks for the group
  // alone.
  if (fchown(fd, owner, group) != 0 && fchown(fd, static_cast<uid_t>(-1), group) != 0) {
    // Losing the owner or group is tolerated, so its error must not linger; the result is fchmod's
    // alone.
    errno = 0;
  }
  return fchmod(fd, static_cast<mode_t>(permissions.mode));
}

int exchange_names(const std::string& a, const std::string& b) {
  return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
}

int replace_file(const std::string& from, const std::string& to, bool& from_kept) {
  // Stays false even on failure, since a rename that fails leaves both names in place.
  from_kept = false;
  return rename(from.c_str(), to.c_str());
}

int remove_file(const std::string& path) { return unlink(path.c_str()); }

void flush_folder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    ::close(fd);
  }
}

std::size_t name_start_of(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  // A path ending in a slash gives its own length, an empty last name.
  return slash == std::string::npos ? 0 : slash + 1;
}

std::string folder_of(const std::string& path) {
  std::size_t start = name_start_of(path);
  if (start == 0) {
    return ".";
  }
  // The slash is dropped except for the root: "/a.zip" gives "/", while "jobs/a.zip" has start 5
  // and gives "jobs".
  return start == 1 ? "/" : path.substr(0, start - 1);
}

}  // namespace platform
