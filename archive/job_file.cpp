#include "archive/job_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/file_lock.h"
#include "platform/file_system.h"

namespace archive {

namespace {

using platform::FileIdentity;

bool same_file(const FileIdentity& a, const FileIdentity& b) { return a.volume == b.volume && a.index == b.index; }

// Same file, same content as far as its size and modification time tell.
bool same_content(const FileIdentity& then, const FileIdentity& now) {
  return same_file(then, now) && then.size == now.size && then.modified == now.modified;
}

// The change time too: an edit whose modification time was set back
// (rsync --inplace -t, touch -r) still moves it.
bool unchanged(const FileIdentity& then, const FileIdentity& now) {
  return same_content(then, now) && then.changed == now.changed;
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

std::string random_part() {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[random_part_size] = {};
  if (!platform::random_bytes(bytes, sizeof bytes)) {
    // No randomness to be had: the clock and the process still tell two
    // attempts apart, and the exclusive creation keeps a collision harmless.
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
  std::size_t name_start = platform::name_start_of(target);
  std::string name = target.substr(name_start);
  std::size_t limit = platform::name_limit(platform::folder_of(target));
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
  // A replace cut short by a crash is put right first: the job back at its
  // path, which the user may have given by its backup's name.
  std::string job = path;
  if (platform::put_right_interrupted_replace(job) != 0) {
    return Outcome::failed;
  }
  Outcome outcome = Outcome::changed;
  for (int attempt = 0; attempt < open_attempts && outcome == Outcome::changed; ++attempt) {
    outcome = open_once(job);
  }
  return outcome;
}

JobFile::Outcome JobFile::open_once(const std::string& path) {
  std::string resolved;
  if (platform::resolve_path(path, resolved) != 0) {
    return Outcome::failed;
  }
  // A link where the resolved path was: the path was changed meanwhile.
  int fd = platform::open_for_reading(resolved);
  if (fd < 0) {
    return errno == ELOOP ? Outcome::changed : Outcome::failed;
  }
  FileIdentity opened;
  if (platform::identity_of(fd, opened) != 0) {
    close_keeping_errno(fd);
    return Outcome::failed;
  }
  if (!opened.regular) {
    ::close(fd);
    return Outcome::not_regular;
  }
  platform::WriteAccess access = platform::write_access(fd, resolved);
  if (access != platform::WriteAccess::writable) {
    close_keeping_errno(fd);
    return access == platform::WriteAccess::write_protected ? Outcome::write_protected : Outcome::failed;
  }
  platform::LockOutcome lock = platform::try_lock_exclusive(fd);
  if (lock != platform::LockOutcome::locked) {
    close_keeping_errno(fd);
    return lock == platform::LockOutcome::held_elsewhere ? Outcome::busy : Outcome::failed;
  }
  // The lock is on the file we opened; the path must still name it, or the
  // lock guards a file nobody converts any more.
  FileIdentity named;
  if (platform::identity_at(resolved, named) != 0 || !same_file(opened, named)) {
    ::close(fd);
    return Outcome::changed;
  }
  Outcome leased = lease(fd);
  if (leased != Outcome::opened) {
    ::close(fd);
    return leased;
  }
  // Locked, leased and checked: what was read before could have been written
  // meanwhile, so the identity is taken now.
  if (platform::identity_of(fd, opened) != 0) {
    close_keeping_errno(fd);
    return Outcome::failed;
  }
  fd_ = fd;
  target_ = std::move(resolved);
  identity_ = opened;
  return Outcome::opened;
}

// Before the identity is taken, so that no write after it goes unseen. Where
// the file system has no leases, the identity alone tells a change, as it
// does on a file system that cannot exchange names.
JobFile::Outcome JobFile::lease(int fd) {
  switch (platform::hold_read_lease(fd)) {
    case platform::LeaseOutcome::held: leased_ = true; return Outcome::opened;
    case platform::LeaseOutcome::open_for_writing: return Outcome::in_use;
    case platform::LeaseOutcome::unavailable: break;
  }
  leased_ = false;
  return Outcome::opened;
}

// No open for writing since the lease was taken, where there is one.
bool JobFile::unbroken() const { return !leased_ || platform::lease_kept(fd_); }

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
  FileIdentity named;
  FileIdentity open_now;
  if (platform::identity_at(target_, named) != 0) {
    return errno == ENOENT ? Outcome::changed : Outcome::failed;
  }
  if (platform::identity_of(fd_, open_now) != 0) {
    return Outcome::failed;
  }
  bool same = unchanged(identity_, named) && unchanged(identity_, open_now) && unbroken();
  return same ? Outcome::opened : Outcome::changed;
}

JobFile::Outcome JobFile::replace_with(TemporaryArchive& temporary) {
  Outcome outcome = still_in_place();
  if (outcome == Outcome::opened) {
    outcome = hand_rights_to(temporary);
  }
  if (outcome != Outcome::opened) {
    return outcome;
  }
  outcome = exchange_with(temporary);
  if (outcome != Outcome::failed || !is_unsupported(errno)) {
    return outcome;
  }
  // A file system that cannot exchange names: the check above, then the
  // rename, which leaves a short window to another program.
  bool kept = false;
  if (platform::replace_file(temporary.path(), target_, kept) != 0) {
    if (kept) {
      temporary.keep();
      return Outcome::conversion_apart;
    }
    return Outcome::failed;
  }
  temporary.replaced();
  return Outcome::opened;
}

// Only now, after the check of what was written: until then no one but its
// owner could write the temporary archive, whoever may write the job archive.
// Then it is closed: a file system that writes late (NFS) may only report a
// failed write there.
JobFile::Outcome JobFile::hand_rights_to(TemporaryArchive& temporary) const {
  switch (platform::give_access_rights(fd_, temporary.fd(), identity_.permissions)) {
    case platform::RightsOutcome::given: break;
    case platform::RightsOutcome::not_kept: return Outcome::rights_not_kept;
    case platform::RightsOutcome::failed: return Outcome::failed;
  }
  return temporary.close() == 0 ? Outcome::opened : Outcome::failed;
}

// The two names swap in one step; the temporary path then holds what the
// job archive's path named. The exchange sets the change time itself, so
// the identity, size and modification time tell whether that is the file
// that was read, and its lease whether anything opened it for writing since:
// an edit of the same size with its time set back in the last instant too.
// What opens it for writing after the lease is read here and before the
// file is removed is lost with it; that window is a few calls long.
JobFile::Outcome JobFile::exchange_with(TemporaryArchive& temporary) {
  const std::string& swapped = temporary.path();
  if (platform::exchange_names(swapped, target_) != 0) {
    return Outcome::failed;
  }
  FileIdentity came_out;
  bool ours = platform::identity_at(swapped, came_out) == 0 && same_content(identity_, came_out) && unbroken();
  if (!ours) {
    // Another program's file or edit: it goes back where it was, and the
    // temporary archive with it to its own name, to be removed.
    if (platform::exchange_names(swapped, target_) != 0) {
      // Both stay as they now are: the other program's file must not be
      // removed with the temporary name.
      temporary.replaced();
      return Outcome::not_put_back;
    }
    return Outcome::changed;
  }
  // What the conversion read, no longer named by the job archive's path.
  platform::remove_file(swapped);
  temporary.replaced();
  return Outcome::opened;
}

TemporaryArchive::~TemporaryArchive() {
  int saved = errno;
  if (fd_ >= 0) {
    ::close(fd_);
  }
  if (created_) {
    platform::remove_file(path_);
  }
  errno = saved;
}

int TemporaryArchive::create_named(const std::string& path) {
  fd_ = platform::create_exclusive(path);
  if (fd_ < 0) {
    return -1;
  }
  path_ = path;
  created_ = true;
  return 0;
}

int TemporaryArchive::create(const JobFile& job) {
  std::string plain = job.target() + temporary_suffix;
  path_ = plain;
  // Whatever stands at the plain name (an earlier run's file, a link, a
  // user's own file) stays as it is.
  if (create_named(plain) != 0) {
    if (errno != EEXIST && errno != ENAMETOOLONG) {
      return -1;
    }
    for (int attempt = 0; attempt < unique_name_attempts; ++attempt) {
      if (create_named(unique_name_for(job.target())) == 0 || errno != EEXIST) {
        break;
      }
    }
    if (fd_ < 0) {
      return -1;
    }
  }
  return 0;
}

int TemporaryArchive::close() {
  int fd = fd_;
  fd_ = -1;
  return ::close(fd);
}

void TemporaryArchive::replaced() {
  keep();
  platform::flush_folder(platform::folder_of(path_));
}

}  // namespace archive
