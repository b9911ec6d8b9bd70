// The file system calls of the job file's steps (archive/job_file.cpp): the
// final path, opens that follow no link and never wait, a file's identity,
// write protection, the read lease, exclusive creation, the access rights
// handed on, and the replace. Paths are UTF-8;
// on Windows (file_system_windows.cpp) they become UTF-16 at the call, and
// descriptors are the C runtime's over the system's handles, so that the
// archive reads and writes through them as it does elsewhere
// (file_system.cpp). Every call that can fail returns -1 (or `failed`) with
// errno set.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// What a file that takes another's place is given of it besides its extended
// attributes (give_access_rights): on POSIX systems its mode, owner and
// group. On Windows nothing is given: replace_file() gives the new file the
// replaced file's access control list itself.
struct Permissions {
  std::uint32_t mode = 0;  // the permission, set-id and sticky bits
  std::int64_t owner = -1;
  std::int64_t group = -1;
};

// Which file a descriptor or a name stands for, and as far as its size and
// times tell, what it holds. Times are the system's own ticks (nanoseconds on
// POSIX systems, 100 ns on Windows), only ever compared.
struct FileIdentity {
  std::uint64_t volume = 0;  // st_dev; the volume's serial number
  std::uint64_t index = 0;   // st_ino; the file index
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // st_mtim; the last write time
  // st_ctim; the change time, which moves with every write and rename even
  // when the modification time is set back.
  std::int64_t changed = 0;
  bool regular = false;
  Permissions permissions;
};

// `path` with every link resolved, absolute, into `resolved`.
int resolve_path(const std::string& path, std::string& resolved);

// Opens `path` for reading without following a link that it names (ELOOP
// then) and without waiting on a FIFO or a device. On Windows the file is
// shared for reading and deletion only: others may read it, and it may be
// replaced while it is open, but nothing else writes to it meanwhile.
int open_for_reading(const std::string& path);

int identity_of(int fd, FileIdentity& identity);
// The identity of what `path` names itself: a link's own, not its target's.
int identity_at(const std::string& path, FileIdentity& identity);

enum class WriteAccess { writable, write_protected, failed };

// Whether this process, with its own rights rather than those of whoever
// started it, may write the file that `fd` has open at `path`: a read-only
// mode or attribute is `write_protected`, and so is another user's file
// unless the process is root: a file that takes its place would be the
// process's own.
WriteAccess write_access(int fd, const std::string& path);

enum class LeaseOutcome { held, open_for_writing, unavailable };

// A read lease on the file `fd` has open for reading only, until the
// descriptor is closed: an open of the file for writing or its truncation,
// by any process, breaks it, which lease_kept() then tells, whatever the
// writer did to its times. A breaking open does not wait on the lease: it is
// let go of as soon as the system says it is broken. `open_for_writing` when
// a process has the file open for writing already; `unavailable`, errno set,
// where none can be had (a file system without leases, such as NFS; root
// without CAP_LEASE on another user's file). On Windows the job file's
// sharing keeps every writer out, and the lease is always `held`.
LeaseOutcome hold_read_lease(int fd);
// Whether the lease hold_read_lease() took on `fd` is unbroken.
bool lease_kept(int fd);

// Creates `path` for reading and writing, failing with EEXIST when anything
// stands there (a link too, which is never followed), and with ENAMETOOLONG
// when its name passes name_limit() in bytes. Until give_access_rights()
// (on Windows, replace_file()) only its owner may open it: mode 0600, or a
// security descriptor whose access list names its owner alone.
int create_exclusive(const std::string& path);

// The longest name a folder takes, in the bytes of a UTF-8 name: on Windows
// the system counts UTF-16 units, of which a UTF-8 name never has more than
// bytes, so a name cut to this limit fits there too.
std::size_t name_limit(const std::string& folder);

// `size` bytes from the system's random source; false when it has none.
bool random_bytes(unsigned char* bytes, std::size_t size);

enum class RightsOutcome { given, not_kept, failed };

// Gives the file open at `to` the access rights of the file open at `from`,
// as `cp -a` hands them on: the owner and group and the mode of
// `permissions` (what identity_of() read of `from`), and every extended
// attribute of `from`, its POSIX ACL (system.posix_acl_access) among them,
// while `to` keeps none that `from` lacks. `not_kept` when the system does not
// let this process give one of them, or gives it otherwise (a set-group-ID
// bit it clears); `failed`, errno set, when those of `from` cannot be read.
// On Windows nothing is given here: replace_file() gives the replaced
// file's access list.
RightsOutcome give_access_rights(int from, int to, const Permissions& permissions);

// Swaps the two names in one step; ENOSYS, EINVAL or EOPNOTSUPP where the
// system or the file system cannot (always on Windows).
int exchange_names(const std::string& a, const std::string& b);

// `from` takes the name `to`, and the file `to` named goes, in one step, also
// while `to` is held open with sharing for deletion. On Windows `from` is
// first given the access list of `to` and flushed to the disk
// (FlushFileBuffers), then renamed over it with POSIX semantics; where the
// system has no such rename, `to` moves to a backup name first
// (platform/backup_replace.h), and for an instant the path names nothing.
// `from_kept` is set when a failure has left `from` holding the only copy of
// the conversion while the job is under its backup name: it must not be
// removed then.
int replace_file(const std::string& from, const std::string& to, bool& from_kept);

// Puts right what a replace cut short left beside `path` (on Windows, the
// backup of replace_file(); elsewhere there is none), before `path` is
// opened: a path that names a backup becomes its job archive's path, the
// backup takes back a job archive's path that names nothing, and a backup
// beside a job archive is removed.
int put_right_interrupted_replace(std::string& path);

int remove_file(const std::string& path);

// Flushes the folder's entries, where the system needs that for a rename to
// reach the disk (best effort: on Windows only where a folder's handle may be
// flushed).
void flush_folder(const std::string& folder);

// The folder part of `path` ("." when it has none), with either separator on
// Windows.
std::string folder_of(const std::string& path);
// Where the last name in `path` starts.
std::size_t name_start_of(const std::string& path);

// `path` with its last name cut, never inside a UTF-8 sequence, so that
// `added` more bytes fit a name limit of `limit` bytes (name_limit()).
inline std::string shortened_to_fit(const std::string& path, std::size_t added, std::size_t limit) {
  std::size_t start = name_start_of(path);
  std::size_t keep = limit > added ? std::min(path.size() - start, limit - added) : 0;
  while (keep > 0 && start + keep < path.size() && (static_cast<unsigned char>(path[start + keep]) & 0xC0) == 0x80) {
    --keep;
  }
  return path.substr(0, start + keep);
}

}  // namespace platform
