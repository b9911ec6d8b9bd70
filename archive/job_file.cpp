#include "archive/job_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>

#include "failure.h"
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

// The system's failure that the last call left.
Failure system_failure(const char* what) { return fail_io(what, errno); }

Failure refusal(Failure::Kind kind, const char* text) { return fail(kind, text); }

Failure kept_changing() { return refusal(Failure::Kind::changed, "The job archive changed while it was opened"); }
Failure changed_since() { return refusal(Failure::Kind::changed, "The job archive changed since it was read"); }

constexpr char opening[] = "Could not open the job archive";
constexpr char replacing[] = "Could not replace the job archive";
constexpr char creating[] = "Could not create the temporary archive";

// Another file stands at the name tried.
bool is_taken(const Result<void>& created) { return created.failed() && created.failure().error_number == EEXIST; }

}  // namespace

JobFile::~JobFile() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

Result<void> JobFile::open(const std::string& path) {
  Result<void> opened = open_once(path);
  for (int attempt = 1; attempt < open_attempts && opened.failed() && opened.failure().kind == Failure::Kind::changed;
       ++attempt) {
    opened = open_once(path);
  }
  return opened;
}

Result<void> JobFile::open_once(const std::string& path) {
  std::string resolved;
  if (platform::resolve_path(path, resolved) != 0) {
    return system_failure(opening);
  }
  // A link where the resolved path was: the path was changed meanwhile.
  int fd = platform::open_for_reading(resolved);
  if (fd < 0) {
    return errno == ELOOP ? kept_changing() : system_failure(opening);
  }
  FileIdentity opened;
  if (platform::identity_of(fd, opened) != 0) {
    close_keeping_errno(fd);
    return system_failure(opening);
  }
  if (!opened.regular) {
    ::close(fd);
    return refusal(Failure::Kind::not_regular, "The job archive is not a regular file");
  }
  platform::WriteAccess access = platform::write_access(fd, resolved);
  if (access != platform::WriteAccess::writable) {
    close_keeping_errno(fd);
    return access == platform::WriteAccess::write_protected
               ? refusal(Failure::Kind::write_protected, "The job archive is write-protected")
               : system_failure(opening);
  }
  platform::LockOutcome lock = platform::try_lock_exclusive(fd);
  if (lock != platform::LockOutcome::locked) {
    close_keeping_errno(fd);
    return lock == platform::LockOutcome::held_elsewhere
               ? refusal(Failure::Kind::busy, "Another conversion holds the job archive")
               : system_failure(opening);
  }
  // The lock is on the file we opened; the path must still name it, or the
  // lock guards a file nobody converts any more.
  FileIdentity named;
  if (platform::identity_at(resolved, named) != 0 || !same_file(opened, named)) {
    ::close(fd);
    return kept_changing();
  }
  Result<void> leased = lease(fd);
  if (leased.failed()) {
    ::close(fd);
    return leased;
  }
  // Locked, leased and checked: what was read before could have been written
  // meanwhile, so the identity is taken now.
  if (platform::identity_of(fd, opened) != 0) {
    close_keeping_errno(fd);
    return system_failure(opening);
  }
  fd_ = fd;
  target_ = std::move(resolved);
  identity_ = opened;
  return {};
}

// Before the identity is taken, so that no write after it goes unseen. Where
// the file system has no leases, the identity alone tells a change, as it
// does on a file system that cannot exchange names.
Result<void> JobFile::lease(int fd) {
  switch (platform::hold_read_lease(fd)) {
    case platform::LeaseOutcome::held: leased_ = true; return {};
    case platform::LeaseOutcome::open_for_writing:
      return refusal(Failure::Kind::in_use, "Another program has the job archive open for writing");
    case platform::LeaseOutcome::unavailable: break;
  }
  leased_ = false;
  return {};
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

Result<void> JobFile::still_in_place() const {
  FileIdentity named;
  FileIdentity open_now;
  if (platform::identity_at(target_, named) != 0) {
    return errno == ENOENT ? changed_since() : system_failure(replacing);
  }
  if (platform::identity_of(fd_, open_now) != 0) {
    return system_failure(replacing);
  }
  bool same = unchanged(identity_, named) && unchanged(identity_, open_now) && unbroken();
  return same ? Result<void>{} : changed_since();
}

Result<void> JobFile::replace_with(TemporaryArchive& temporary) {
  Result<void> ready = still_in_place();
  if (ready.ok()) {
    ready = hand_rights_to(temporary);
  }
  if (ready.failed()) {
    return ready;
  }
  Result<void> exchanged = exchange_with(temporary);
  if (exchanged.ok() || exchanged.failure().kind != Failure::Kind::io ||
      !is_unsupported(exchanged.failure().error_number)) {
    return exchanged;
  }
  return rename_over(temporary);
}

// A file system that cannot exchange names: the check before, then the
// rename, which leaves a short window to another program.
Result<void> JobFile::rename_over(TemporaryArchive& temporary) {
  bool kept = false;
  if (platform::replace_file(temporary.path(), target_, kept) != 0) {
    if (!kept) {
      return system_failure(replacing);
    }
    temporary.keep();
    return refusal(Failure::Kind::conversion_apart,
                   "The job archive was removed, and the conversion is under the temporary archive's name");
  }
  temporary.replaced();
  return {};
}

// Only now, after the check of what was written: until then no one but its
// owner could write the temporary archive, whoever may write the job archive.
// Then it is closed: a file system that writes late (NFS) may only report a
// failed write there.
Result<void> JobFile::hand_rights_to(TemporaryArchive& temporary) const {
  switch (platform::give_access_rights(fd_, temporary.fd(), identity_.permissions)) {
    case platform::RightsOutcome::given: break;
    case platform::RightsOutcome::not_kept:
      return refusal(Failure::Kind::rights_not_kept,
                     "The temporary archive cannot be given the job archive's access rights");
    case platform::RightsOutcome::failed: return system_failure(replacing);
  }
  return temporary.close();
}

// The two names swap in one step; the temporary path then holds what the
// job archive's path named. The exchange sets the change time itself, so
// the identity, size and modification time tell whether that is the file
// that was read, and its lease whether anything opened it for writing since:
// an edit of the same size with its time set back in the last instant too.
// What opens it for writing after the lease is read here and before the
// file is removed is lost with it; that window is a few calls long.
Result<void> JobFile::exchange_with(TemporaryArchive& temporary) {
  const std::string& swapped = temporary.path();
  if (platform::exchange_names(swapped, target_) != 0) {
    return system_failure(replacing);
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
      return refusal(Failure::Kind::not_put_back,
                     "Another program's file came out of the replace and could not be put back");
    }
    return changed_since();
  }
  // What the conversion read, no longer named by the job archive's path.
  platform::remove_file(swapped);
  temporary.replaced();
  return {};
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

Result<void> TemporaryArchive::create_named(const std::string& path) {
  fd_ = platform::create_exclusive(path);
  if (fd_ < 0) {
    return system_failure(creating);
  }
  path_ = path;
  created_ = true;
  return {};
}

Result<void> TemporaryArchive::create(const JobFile& job) {
  std::string plain = job.target() + temporary_suffix;
  path_ = plain;
  // Whatever stands at the plain name (an earlier run's file, a link, a
  // user's own file) stays as it is.
  Result<void> created = create_named(plain);
  if (created.ok() || (!is_taken(created) && created.failure().error_number != ENAMETOOLONG)) {
    return created;
  }
  for (int attempt = 0; attempt < unique_name_attempts; ++attempt) {
    created = create_named(unique_name_for(job.target()));
    if (!is_taken(created)) {
      break;
    }
  }
  return created;
}

Result<void> TemporaryArchive::close() {
  int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0 ? Result<void>{} : system_failure(replacing);
}

void TemporaryArchive::replaced() {
  keep();
  platform::flush_folder(platform::folder_of(path_));
}

}  // namespace archive
