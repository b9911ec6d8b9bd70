#include "archive/job_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/file_lock.h"

namespace archive {

namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool unchanged(const struct stat& then, const struct stat& now) {
  return same_file(then, now) && then.st_size == now.st_size && then.st_mtim.tv_sec == now.st_mtim.tv_sec &&
         then.st_mtim.tv_nsec == now.st_mtim.tv_nsec;
}

void close_keeping_errno(int fd) {
  int saved = errno;
  ::close(fd);
  errno = saved;
}

// A path another program replaced between our open and our look at it is
// opened again: the conversion works on what the path names.
constexpr int open_attempts = 3;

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

int TemporaryArchive::create(const JobFile& job) {
  path_ = job.target() + ".tmp";
  // unlink removes a link itself, never what it points to; nothing there is
  // the usual case. A folder at that path stays, and the conversion fails.
  if (unlink(path_.c_str()) != 0 && errno != ENOENT) {
    return -1;
  }
  const struct stat& original = job.status();
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) {
    return -1;
  }
  created_ = true;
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
  std::string folder = path_.substr(0, path_.find_last_of('/') + 1);
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    ::close(fd);
  }
}

}  // namespace archive
