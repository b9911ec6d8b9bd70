#include "archive/job_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/file_lock.h"

namespace archive {

namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Same file, same content as far as its size and modification time tell.
bool same_content(const struct stat& then, const struct stat& now) {
  return same_file(then, now) && then.st_size == now.st_size && same_time(then.st_mtim, now.st_mtim);
}

// The change time too: an edit whose modification time was set back
// (rsync --inplace -t, touch -r) still moves it.
bool unchanged(const struct stat& then, const struct stat& now) {
  return same_content(then, now) && same_time(then.st_ctim, now.st_ctim);
}

void close_keeping_errno(int fd) {
  int saved = errno;
  ::close(fd);
  errno = saved;
}

// A path another program replaced between our open and our look at it is
// opened again: the conversion works on what the path names.
constexpr int open_attempts = 3;

// Unique temporary names tried before giving up; each collision is another
// program's file, so a handful is plenty.
constexpr int unique_name_attempts = 16;
constexpr char temporary_suffix[] = ".tmp";
constexpr std::size_t random_part_size = 6;

std::string folder_of(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

void flush_folder_of(const std::string& path) {
  int fd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    ::close(fd);
  }
}

std::size_t name_limit_of(const std::string& folder) {
  long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

std::string random_part() {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[random_part_size] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // No randomness to be had: the clock and the process still tell two
    // attempts apart, and O_EXCL keeps a collision harmless.
    std::uint64_t seed = static_cast<std::uint64_t>(getpid()) * 2654435761u ^
                         static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (unsigned char& byte : bytes) {
      byte = static_cast<unsigned char>(seed);
      seed = seed * 6364136223846793005u + 1442695040888963407u;
    }
  }
  std::string part;
  for (unsigned char byte : bytes) {
    part.push_back(letters[byte % (sizeof letters - 1)]);
  }
  return part;
}

// "<name>.XXXXXX.tmp" in the target's folder, the name cut (never inside a
// UTF-8 sequence) so that the whole fits the folder's limit.
std::string unique_name_for(const std::string& target) {
  std::size_t slash = target.find_last_of('/');
  std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  std::string name = target.substr(name_start);
  std::size_t limit = name_limit_of(folder_of(target));
  std::size_t added = 1 + random_part_size + sizeof temporary_suffix - 1;
  std::size_t keep = limit > added ? std::min(name.size(), limit - added) : 0;
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) {
    --keep;
  }
  return target.substr(0, name_start) + name.substr(0, keep) + "." + random_part() + temporary_suffix;
}

bool is_unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP; }

}  // namespace

JobFile::~JobFile() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

JobFile::Outcome JobFile::open(const std::string& path) {
  Outcome outcome = Outcome::changed;
  for (int attempt = 0; attempt < open_attempts && outcome == Outcome::changed; ++attempt) {
    outcome = open_once(path);
  }
  return outcome;
}

JobFile::Outcome JobFile::open_once(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) {
    return Outcome::failed;
  }
  // Without waiting: opening a FIFO for reading would block until a writer
  // comes.
  int fd = ::open(resolved, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    return errno == ELOOP ? Outcome::changed : Outcome::failed;
  }
  struct stat opened {};
  if (fstat(fd, &opened) != 0) {
    close_keeping_errno(fd);
    return Outcome::failed;
  }
  if (!S_ISREG(opened.st_mode)) {
    ::close(fd);
    return Outcome::not_regular;
  }
  // As the process itself, not as whoever started it: the replace writes
  // with the process's own rights.
  if (faccessat(AT_FDCWD, resolved, W_OK, AT_EACCESS) != 0) {
    bool protected_file = errno == EACCES || errno == EPERM || errno == EROFS;
    close_keeping_errno(fd);
    return protected_file ? Outcome::write_protected : Outcome::failed;
  }
  platform::LockOutcome lock = platform::try_lock_exclusive(fd);
  if (lock != platform::LockOutcome::locked) {
    close_keeping_errno(fd);
    return lock == platform::LockOutcome::held_elsewhere ? Outcome::busy : Outcome::failed;
  }
  // The lock is on the file we opened; the path must still name it, or the
  // lock guards a file nobody converts any more.
  struct stat named {};
  if (lstat(resolved, &named) != 0 || !same_file(opened, named)) {
    ::close(fd);
    return Outcome::changed;
  }
  // Locked and checked: what was read before the lock could have been written
  // meanwhile, so the identity is taken now.
  if (fstat(fd, &opened) != 0) {
    close_keeping_errno(fd);
    return Outcome::failed;
  }
  fd_ = fd;
  target_ = resolved;
  status_ = opened;
  return Outcome::opened;
}

void JobFile::close_in_background() {
  int fd = std::exchange(fd_, -1);
  if (fd < 0) {
    return;
  }
  try {
    std::thread([fd] { ::close(fd); }).detach();
  } catch (const std::system_error&) {
    ::close(fd);
  }
}

JobFile::Outcome JobFile::still_in_place() const {
  struct stat named {};
  struct stat open_now {};
  if (lstat(target_.c_str(), &named) != 0) {
    return errno == ENOENT ? Outcome::changed : Outcome::failed;
  }
  if (fstat(fd_, &open_now) != 0) {
    return Outcome::failed;
  }
  return unchanged(status_, named) && unchanged(status_, open_now) ? Outcome::opened : Outcome::changed;
}

JobFile::Outcome JobFile::replace_with(TemporaryArchive& temporary) {
  Outcome outcome = still_in_place();
  if (outcome != Outcome::opened) {
    return outcome;
  }
  outcome = exchange_with(temporary);
  if (outcome != Outcome::failed || !is_unsupported(errno)) {
    return outcome;
  }
  // A file system that cannot exchange names: the check above, then the
  // rename, which leaves a short window to another program.
  if (rename(temporary.path().c_str(), target_.c_str()) != 0) {
    return Outcome::failed;
  }
  temporary.replaced();
  return Outcome::opened;
}

// The two names swap in one step; the temporary path then holds what the
// job archive's path named. The exchange sets the change time itself, so
// only the identity, size and modification time can tell whether that is the
// file that was read.
JobFile::Outcome JobFile::exchange_with(TemporaryArchive& temporary) {
  const std::string& swapped = temporary.path();
  if (renameat2(AT_FDCWD, swapped.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) != 0) {
    return Outcome::failed;
  }
  struct stat came_out {};
  bool ours = lstat(swapped.c_str(), &came_out) == 0 && same_content(status_, came_out);
  if (!ours) {
    // Another program's file: it goes back where it was, and the temporary
    // archive with it to its own name, to be removed.
    if (renameat2(AT_FDCWD, swapped.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) != 0) {
      // Both stay as they now are: the other program's file must not be
      // removed with the temporary name.
      temporary.replaced();
      return Outcome::failed;
    }
    return Outcome::changed;
  }
  // What the conversion read, no longer named by the job archive's path.
  unlink(swapped.c_str());
  temporary.replaced();
  return Outcome::opened;
}

TemporaryArchive::~TemporaryArchive() {
  int saved = errno;
  if (fd_ >= 0) {
    ::close(fd_);
  }
  if (created_) {
    unlink(path_.c_str());
  }
  errno = saved;
}

int TemporaryArchive::create_named(const std::string& path, mode_t mode) {
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd_ < 0) {
    return -1;
  }
  path_ = path;
  created_ = true;
  return 0;
}

int TemporaryArchive::create(const JobFile& job) {
  constexpr mode_t owner_only = 0600;
  std::string plain = job.target() + temporary_suffix;
  path_ = plain;
  // Whatever stands at the plain name (an earlier run's file, a link, a
  // user's own file) stays as it is.
  if (create_named(plain, owner_only) != 0) {
    if (errno != EEXIST && errno != ENAMETOOLONG) {
      return -1;
    }
    for (int attempt = 0; attempt < unique_name_attempts; ++attempt) {
      if (create_named(unique_name_for(job.target()), owner_only) == 0 || errno != EEXIST) {
        break;
      }
    }
    if (fd_ < 0) {
      return -1;
    }
  }
  const struct stat& original = job.status();
  // The owner first: changing it clears the set-id bits that fchmod sets.
  // Only a privileged process may give a file away; another keeps the owner
  // and may still keep the group if it belongs to it.
  if (fchown(fd_, original.st_uid, original.st_gid) != 0 && fchown(fd_, static_cast<uid_t>(-1), original.st_gid) != 0) {
    errno = 0;
  }
  return fchmod(fd_, original.st_mode & 07777);
}

int TemporaryArchive::close() {
  int fd = fd_;
  fd_ = -1;
  return ::close(fd);
}

void TemporaryArchive::replaced() {
  created_ = false;
  flush_folder_of(path_);
}

}  // namespace archive
