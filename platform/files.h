// The job file's calls of file_system.h and file_lock.h as the layers above
// make them: each hands back what it made, or the system's error as a value
// (call_result.h). Those headers keep the C library's convention inside this
// layer (-1, or `failed`, with errno set) for their two implementations;
// errno is read here, right after each call, and goes no further.
#pragma once

#include <string>

#include "platform/call_result.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"

namespace platform::files {

Made<std::string> resolve_path(const std::string& path);
// ELOOP where `path` names a link.
Made<int> open_for_reading(const std::string& path);
Made<FileIdentity> identity_of(int fd);
Made<FileIdentity> identity_at(const std::string& path);
// writable or write_protected.
Made<WriteAccess> write_access(int fd, const std::string& path);
// locked or held_elsewhere.
Made<LockOutcome> try_lock_exclusive(int fd);
// given or not_kept.
Made<RightsOutcome> give_access_rights(int from, int to, const Permissions& permissions);
// EEXIST where anything stands at `path`.
Made<int> create_exclusive(const std::string& path);
// The path to open once what a replace cut short beside `path` is put
// right: `path`, or the job archive's where `path` names its backup.
Made<std::string> put_right_interrupted_replace(const std::string& path);
// ENOSYS, EINVAL or EOPNOTSUPP where the names cannot be exchanged.
Done exchange_names(const std::string& a, const std::string& b);
Done replace_file(const std::string& from, const std::string& to, bool& from_kept);
Done remove_file(const std::string& path);

}  // namespace platform::files
