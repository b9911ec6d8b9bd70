#include "platform/file_system.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <vector>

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
// the process's own rights. Only root may give the file that takes the job
// archive's place to its owner; anyone else would make it his own.
WriteAccess write_access(int fd, const std::string& path) {
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    return WriteAccess::failed;
  }
  uid_t self = geteuid();
  if (self != 0 && status.st_uid != self) {
    return WriteAccess::write_protected;
  }
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) {
    return WriteAccess::writable;
  }
  return errno == EACCES || errno == EPERM || errno == EROFS ? WriteAccess::write_protected : WriteAccess::failed;
}

namespace {

// The system tells a lease's holder of its break with a signal; the handler
// lets go of the lease at once, so that the writer's open goes on instead of
// waiting out the lease-break time (45 s by default). lease_kept() sees the
// lease gone. Only async-signal-safe calls here.
void let_go_of_broken_lease(int, siginfo_t* info, void*) {
  if (info->si_code == POLL_MSG) {
    int saved = errno;
    fcntl(info->si_fd, F_SETLEASE, F_UNLCK);
    errno = saved;
  }
}

// Once per process, and only where nothing else has taken SIGIO: its default
// would end the process. Where another handler has it, a broken lease is
// still seen by lease_kept(); the writer then waits until the lease's file is
// closed or the lease-break time is up.
void answer_lease_breaks() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (sigaction(SIGIO, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
        current.sa_handler != SIG_DFL) {
      return;
    }
    struct sigaction answer {};
    answer.sa_sigaction = let_go_of_broken_lease;
    answer.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&answer.sa_mask);
    sigaction(SIGIO, &answer, nullptr);
  });
}

}  // namespace

// F_SETSIG names the signal explicitly, which is what makes the system hand
// the handler the descriptor (si_fd).
LeaseOutcome hold_read_lease(int fd) {
  answer_lease_breaks();
  if (fcntl(fd, F_SETSIG, SIGIO) != 0 || fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
    return errno == EAGAIN ? LeaseOutcome::open_for_writing : LeaseOutcome::unavailable;
  }
  return LeaseOutcome::held;
}

// While a break is under way the system reports the lease it is breaking to
// (F_UNLCK), and after it none.
bool lease_kept(int fd) { return fcntl(fd, F_GETLEASE) == F_RDLCK; }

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

namespace {

// What flistxattr or fgetxattr fills, read into `into`: asked for its size
// first, and again if it grew in between. -1 with errno set.
template <typename Read>
int read_sized(std::string& into, Read read) {
  for (;;) {
    ssize_t size = read(nullptr, 0);
    if (size < 0) {
      return -1;
    }
    into.resize(static_cast<std::size_t>(size));
    ssize_t got = size == 0 ? 0 : read(into.data(), into.size());
    if (got >= 0) {
      into.resize(static_cast<std::size_t>(got));
      return 0;
    }
    if (errno != ERANGE) {
      return -1;
    }
  }
}

// The names of the file's extended attributes. A file system without
// extended attributes gives the file none.
int attribute_names(int fd, std::vector<std::string>& names) {
  std::string list;
  names.clear();
  if (read_sized(list, [fd](char* into, std::size_t size) { return flistxattr(fd, into, size); }) != 0) {
    return errno == ENOTSUP ? 0 : -1;
  }
  // Each name ends with a NUL.
  for (std::size_t at = 0; at < list.size();) {
    std::size_t end = std::min(list.find('\0', at), list.size());
    names.emplace_back(list, at, end - at);
    at = end + 1;
  }
  return 0;
}

int attribute_value(int fd, const char* name, std::string& value) {
  return read_sized(value, [fd, name](char* into, std::size_t size) { return fgetxattr(fd, name, into, size); });
}

// `to` given the value: set, or already holding it where the system will not
// set what is there anyway (a security label of the folder's own).
bool give_attribute(int to, const char* name, const std::string& value) {
  if (fsetxattr(to, name, value.data(), value.size(), 0) == 0) {
    return true;
  }
  std::string held;
  return attribute_value(to, name, held) == 0 && held == value;
}

// Those of `from`, where `to` takes them all; and none of its own, such as
// an ACL the folder's default ACL gave it.
RightsOutcome give_attributes(int from, int to) {
  std::vector<std::string> from_names;
  std::vector<std::string> to_names;
  if (attribute_names(from, from_names) != 0 || attribute_names(to, to_names) != 0) {
    return RightsOutcome::failed;
  }
  for (const std::string& name : to_names) {
    bool lacked = std::find(from_names.begin(), from_names.end(), name) == from_names.end();
    if (lacked && fremovexattr(to, name.c_str()) != 0) {
      return RightsOutcome::not_kept;
    }
  }
  std::string value;
  for (const std::string& name : from_names) {
    if (attribute_value(from, name.c_str(), value) != 0) {
      return RightsOutcome::failed;
    }
    if (!give_attribute(to, name.c_str(), value)) {
      return RightsOutcome::not_kept;
    }
  }
  return RightsOutcome::given;
}

}  // namespace

// The owner first: changing it clears the set-id bits and a file capability
// (security.capability), which the attributes and the mode then bring back.
// The mode last, after the ACL, which sets the mode's group bits; what the
// file ends with is read back, since the system may clear a set-group-ID bit
// without a word.
RightsOutcome give_access_rights(int from, int to, const Permissions& permissions) {
  auto owner = static_cast<uid_t>(permissions.owner);
  auto group = static_cast<gid_t>(permissions.group);
  auto mode = static_cast<mode_t>(permissions.mode);
  if (fchown(to, owner, group) != 0) {
    return RightsOutcome::not_kept;
  }
  RightsOutcome attributes = give_attributes(from, to);
  if (attributes != RightsOutcome::given) {
    return attributes;
  }
  if (fchmod(to, mode) != 0) {
    return RightsOutcome::not_kept;
  }
  struct stat given {};
  if (fstat(to, &given) != 0) {
    return RightsOutcome::failed;
  }
  bool kept = (given.st_mode & 07777) == mode && given.st_uid == owner && given.st_gid == group;
  return kept ? RightsOutcome::given : RightsOutcome::not_kept;
}

int exchange_names(const std::string& a, const std::string& b) {
  return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
}

int replace_file(const std::string& from, const std::string& to, bool& from_kept) {
  // Stays false even on failure, since a rename that fails leaves both names in place.
  from_kept = false;
  return rename(from.c_str(), to.c_str());
}

// rename() replaces in one step: nothing is ever left to put right.
int put_right_interrupted_replace(std::string&) { return 0; }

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
