#include "archive/job_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>

#include "failure.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/process.h"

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

// Closing a file only read: nothing it could report changes what was read.
void close_read_only(int fd) { static_cast<void>(platform::close_file(fd)); }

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
    std::uint64_t seed = static_cast<std::uint64_t>(platform::process_id()) * 2654435761u ^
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
  std::size_t limit = platform::name_limit(platform::folder_of(target));
  std::size_t added = 1 + random_part_size + sizeof temporary_suffix - 1;
  return platform::shortened_to_fit(target, added, limit) + "." + random_part() + temporary_suffix;
}

bool is_unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP; }

Failure kept_changing() { return fail(Failure::Kind::changed, "The job archive changed while it was opened"); }
Failure changed_since() { return fail(Failure::Kind::changed, "The job archive changed since it was read"); }

constexpr char opening[] = "Could not open the job archive";
constexpr char replacing[] = "Could not replace the job archive";
constexpr char creating[] = "Could not create the temporary archive";

// Another file stands at the name tried.
bool is_taken(const Result<void>& created) { return created.failed() && created.failure().error_number == EEXIST; }

// The folder, not the job archive, then stops the conversion: the system
// refused to make a file in it for want of the right to.
Result<void> folder_refusal_of(Result<void> created) {
  if (created.failed() && created.failure().kind == Failure::Kind::io) {
    int error = created.failure().error_number;
    if (error == EACCES || error == EPERM || error == EROFS) {
      Failure refused = fail(Failure::Kind::folder_write_protected, "The job archive's folder is write-protected");
      refused.error_number = error;
      return refused;
    }
  }
  return created;
}

}  // namespace

JobFile::~JobFile() {
  if (fd_ >= 0) {
    close_read_only(fd_);
  }
}

Result<void> JobFile::open(const std::string& path) {
  // A replace cut short by a crash is put right first: the job back at its
  // path, which the user may have given by its backup's name.
  platform::Made<std::string> job = platform::files::put_right_interrupted_replace(path);
  if (!job.ok()) {
    return fail_io(opening, job.error());
  }
  Result<void> opened = open_once(job.value());
  for (int attempt = 1; attempt < open_attempts && opened.failed() && opened.failure().kind == Failure::Kind::changed;
       ++attempt) {
    opened = open_once(job.value());
  }
  return opened;
}

Result<void> JobFile::open_once(const std::string& path) {
  platform::Made<std::string> resolved = platform::files::resolve_path(path);
  if (!resolved.ok()) {
    return fail_io(opening, resolved.error());
  }
  // A link where the resolved path was: the path was changed meanwhile.
  platform::Made<int> opened = platform::files::open_for_reading(resolved.value());
  if (!opened.ok()) {
    return opened.error() == ELOOP ? kept_changing() : fail_io(opening, opened.error());
  }
  int fd = opened.value();
  Result<void> held = hold(fd, resolved.value());
  if (held.failed()) {
    close_read_only(fd);
    return held;
  }
  fd_ = fd;
  target_ = resolved.value();
  return {};
}

// The checks and the hold on the file open at `fd`, which `resolved` named.
Result<void> JobFile::hold(int fd, const std::string& resolved) {
  platform::Made<FileIdentity> opened = platform::files::identity_of(fd);
  if (!opened.ok()) {
    return fail_io(opening, opened.error());
  }
  if (!opened.value().regular) {
    return fail(Failure::Kind::not_regular, "The job archive is not a regular file");
  }
  platform::Made<platform::WriteAccess> access = platform::files::write_access(fd, resolved);
  if (!access.ok()) {
    return fail_io(opening, access.error());
  }
  if (access.value() == platform::WriteAccess::write_protected) {
    return fail(Failure::Kind::write_protected, "The job archive is write-protected");
  }
  platform::Made<platform::LockOutcome> lock = platform::files::try_lock_exclusive(fd);
  if (!lock.ok()) {
    return fail_io(opening, lock.error());
  }
  if (lock.value() == platform::LockOutcome::held_elsewhere) {
    return fail(Failure::Kind::busy, "Another conversion holds the job archive");
  }
  // The lock is on the file we opened; the path must still name it, or the
  // lock guards a file nobody converts any more.
  platform::Made<FileIdentity> named = platform::files::identity_at(resolved);
  if (!named.ok() || !same_file(opened.value(), named.value())) {
    return kept_changing();
  }
  Result<void> leased = lease(fd);
  if (leased.failed()) {
    return leased;
  }
  // Locked, leased and checked: what was read before could have been written
  // meanwhile, so the identity is taken now.
  platform::Made<FileIdentity> now = platform::files::identity_of(fd);
  if (!now.ok()) {
    return fail_io(opening, now.error());
  }
  identity_ = now.value();
  return {};
}

// Before the identity is taken, so that no write after it goes unseen. Where
// the file system has no leases, the identity alone tells a change, as it
// does on a file system that cannot exchange names.
Result<void> JobFile::lease(int fd) {
  switch (platform::hold_read_lease(fd)) {
    case platform::LeaseOutcome::held: leased_ = true; return {};
    case platform::LeaseOutcome::open_for_writing:
      return fail(Failure::Kind::in_use, "Another program has the job archive open for writing");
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
    std::thread([fd] { close_read_only(fd); }).detach();
  } catch (const std::system_error&) {
    close_read_only(fd);
  }
}

Result<void> JobFile::still_in_place() const {
  platform::Made<FileIdentity> named = platform::files::identity_at(target_);
  if (!named.ok()) {
    return named.error() == ENOENT ? changed_since() : fail_io(replacing, named.error());
  }
  platform::Made<FileIdentity> open_now = platform::files::identity_of(fd_);
  if (!open_now.ok()) {
    return fail_io(replacing, open_now.error());
  }
  bool same = unchanged(identity_, named.value()) && unchanged(identity_, open_now.value()) && unbroken();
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
  platform::Done renamed = platform::files::replace_file(temporary.path(), target_, kept);
  if (renamed.failed() && !kept) {
    return fail_io(replacing, renamed.error());
  }
  if (renamed.failed()) {
    temporary.keep();
    return fail(Failure::Kind::conversion_apart,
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
  platform::Made<platform::RightsOutcome> rights =
      platform::files::give_access_rights(fd_, temporary.fd(), identity_.permissions);
  if (!rights.ok()) {
    return fail_io(replacing, rights.error());
  }
  if (rights.value() == platform::RightsOutcome::not_kept) {
    return fail(Failure::Kind::rights_not_kept,
                   "The temporary archive cannot be given the job archive's access rights");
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
  platform::Done exchanged = platform::files::exchange_names(swapped, target_);
  if (exchanged.failed()) {
    return fail_io(replacing, exchanged.error());
  }
  platform::Made<FileIdentity> came_out = platform::files::identity_at(swapped);
  bool ours = came_out.ok() && same_content(identity_, came_out.value()) && unbroken();
  if (!ours) {
    // Another program's file or edit: it goes back where it was, and the
    // temporary archive with it to its own name, to be removed.
    if (platform::files::exchange_names(swapped, target_).failed()) {
      // Both stay as they now are: the other program's file must not be
      // removed with the temporary name.
      temporary.replaced();
      return fail(Failure::Kind::not_put_back,
                     "Another program's file came out of the replace and could not be put back");
    }
    return changed_since();
  }
  // What the conversion read, no longer named by the job archive's path: a
  // file left there is the conversion's leftover, never the job.
  static_cast<void>(platform::files::remove_file(swapped));
  temporary.replaced();
  return {};
}

// The temporary archive is removed as well as it can be: nothing is left to
// report to.
TemporaryArchive::~TemporaryArchive() {
  if (fd_ >= 0) {
    static_cast<void>(platform::close_file(fd_));
  }
  if (created_) {
    static_cast<void>(platform::files::remove_file(path_));
  }
}

Result<void> TemporaryArchive::create_named(const std::string& path) {
  platform::Made<int> created = platform::files::create_exclusive(path);
  if (!created.ok()) {
    return fail_io(creating, created.error());
  }
  fd_ = created.value();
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
    return folder_refusal_of(std::move(created));
  }
  for (int attempt = 0; attempt < unique_name_attempts; ++attempt) {
    created = create_named(unique_name_for(job.target()));
    if (!is_taken(created)) {
      break;
    }
  }
  return folder_refusal_of(std::move(created));
}

Result<void> TemporaryArchive::close() {
  platform::Done closed = platform::close_file(std::exchange(fd_, -1));
  return closed.ok() ? Result<void>{} : fail_io(replacing, closed.error());
}

void TemporaryArchive::replaced() {
  keep();
  platform::flush_folder(platform::folder_of(path_));
}

}  // namespace archive
