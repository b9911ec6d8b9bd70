/*
 * Wraps the platform layer's file calls so that a failure comes back as a value. Three signs of
 * failure are told apart: a nonzero status, a negative descriptor and the enumerator `failed`.
 * Each becomes last_error(), and any other answer is passed on as the result. The functions share
 * no state and retry nothing.
 */
#include "platform/files.h"

namespace platform::files {

namespace {

// The argument is evaluated before the body runs, so the platform call has already ended when
// last_error() is read.
Done done_unless(bool failed) { return failed ? Done{last_error()} : Done{}; }

}  // namespace

Made<std::string> resolve_path(const std::string& path) {
  std::string resolved;
  if (platform::resolve_path(path, resolved) != 0) {
    return last_error();
  }
  return resolved;
}

Made<std::string> put_right_interrupted_replace(const std::string& path) {
  // The platform call takes its path by reference and may change it, so it works on a copy.
  std::string job = path;
  if (platform::put_right_interrupted_replace(job) != 0) {
    return last_error();
  }
  return job;
}

Made<int> open_for_reading(const std::string& path) {
  int fd = platform::open_for_reading(path);
  // Descriptor 0 is a success too.
  return fd >= 0 ? Made<int>(fd) : Made<int>(last_error());
}

Made<FileIdentity> identity_of(int fd) {
  FileIdentity identity;
  if (platform::identity_of(fd, identity) != 0) {
    return last_error();
  }
  return identity;
}

Made<FileIdentity> identity_at(const std::string& path) {
  FileIdentity identity;
  if (platform::identity_at(path, identity) != 0) {
    return last_error();
  }
  return identity;
}

Made<WriteAccess> write_access(int fd, const std::string& path) {
  WriteAccess access = platform::write_access(fd, path);
  // write_protected is an ordinary answer, not an error, so callers must still look at the value.
  return access != WriteAccess::failed ? Made<WriteAccess>(access) : Made<WriteAccess>(last_error());
}

Made<LockOutcome> try_lock_exclusive(int fd) {
  LockOutcome lock = platform::try_lock_exclusive(fd);
  return lock != LockOutcome::failed ? Made<LockOutcome>(lock) : Made<LockOutcome>(last_error());
}

Made<RightsOutcome> give_access_rights(int from, int to, const Permissions& permissions) {
  RightsOutcome rights = platform::give_access_rights(from, to, permissions);
  return rights != RightsOutcome::failed ? Made<RightsOutcome>(rights) : Made<RightsOutcome>(last_error());
}

Made<int> create_exclusive(const std::string& path) {
  int fd = platform::create_exclusive(path);
  return fd >= 0 ? Made<int>(fd) : Made<int>(last_error());
}

Done exchange_names(const std::string& a, const std::string& b) {
  return done_unless(platform::exchange_names(a, b) != 0);
}

Done replace_file(const std::string& from, const std::string& to, bool& from_kept) {
  // from_kept goes through by reference, so whatever the platform call puts there reaches the
  // caller on failure as well.
  return done_unless(platform::replace_file(from, to, from_kept) != 0);
}

Done remove_file(const std::string& path) { return done_unless(platform::remove_file(path) != 0); }

}  // namespace platform::files
