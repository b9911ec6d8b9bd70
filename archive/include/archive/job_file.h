// The job archive on disk while one conversion holds it, and the temporary
// archive that is to take its place. Both are plain files: nothing here knows
// the ZIP format or the runtime.
#pragma once

#include <archive/types.h>

#include <string>

#include "platform/file_system.h"

namespace archive {

class TemporaryArchive;

// The file a job archive's path names (a symbolic link resolved, so the job it
// points to is the one converted and the link stays a link), open for
// reading and locked against other conversions from before its description is
// read until after it has been replaced.
class JobFile {
 public:
  JobFile() = default;
  JobFile(const JobFile&) = delete;
  JobFile& operator=(const JobFile&) = delete;
  ~JobFile();

  // Refuses with `busy` (another conversion holds the file), `not_regular`,
  // `write_protected`, `in_use` (another program has it open for writing)
  // or `changed` (another file took the path's place each time it was
  // opened); fails with `io` and the system's error number. Never blocks: a
  // path that names a FIFO or a device is refused before anything waits on
  // it, and a lock held by another conversion refuses at once. A file the
  // process could not write itself (a read-only mode, another owner) is
  // write-protected: replacing it would get round its protection. The file
  // is leased (platform::hold_read_lease) from then until it is closed,
  // where the file system has leases, so that any write to it meanwhile is
  // seen, whatever it does to the file's times.
  Result<void> open(const std::string& path);

  // Closes the file, and with it the lock, on a thread of its own: after the
  // replace the file has no name, and closing it frees its blocks, which takes
  // as long as the disk needs.
  void close_in_background();

  // Whether the path still names the file that was opened, as it was then:
  // same device and inode (on Windows volume and file index), size,
  // modification and change time, and its lease unbroken: `changed` when
  // not, `io` when the system cannot tell.
  Result<void> still_in_place() const;

  // `temporary`, still open, is given the job archive's access rights and
  // closed, then takes the job archive's place, but only over the file that
  // was read. Refuses with `changed` when the path names another file or the
  // file was changed (the path then keeps what it names); with
  // `rights_not_kept` when the temporary archive cannot be given the job
  // archive's access rights (nothing was exchanged); with `not_put_back` when
  // another program's file or edit came out of the exchange and could not be
  // put back (the job archive's path holds the conversion, and what came out
  // is under the temporary archive's name, no longer ours to remove); with
  // `conversion_apart` when the job archive could be neither replaced nor
  // put back from its backup name, which the next open gives back (Windows,
  // where the system cannot rename over a held file), and the conversion is
  // kept under the temporary archive's name. Fails with `io` (the job
  // archive's path as it was). Where the file system can exchange two names,
  // what came out of the path is checked after the exchange, by its lease
  // where it has one, and put back if it is not the file that was read, so no
  // edit made meanwhile is lost. Elsewhere the check comes just before the
  // rename; on Windows, where no other program can write to the held file,
  // that rename has POSIX semantics, or goes through a backup name.
  Result<void> replace_with(TemporaryArchive& temporary);

  int fd() const { return fd_; }
  // The file the path resolved to, where the rewrite writes and replaces.
  const std::string& target() const { return target_; }
  const platform::FileIdentity& identity() const { return identity_; }

 private:
  Result<void> open_once(const std::string& path);
  Result<void> hold(int fd, const std::string& resolved);
  Result<void> lease(int fd);
  bool unbroken() const;
  Result<void> hand_rights_to(TemporaryArchive& temporary) const;
  Result<void> exchange_with(TemporaryArchive& temporary);
  Result<void> rename_over(TemporaryArchive& temporary);

  int fd_ = -1;
  std::string target_;
  platform::FileIdentity identity_;
  bool leased_ = false;
};

// The temporary archive beside the job archive's file: "<target>.tmp" when
// that name is free and fits the folder's name limit, otherwise a unique name
// of the same form, "<target>.XXXXXX.tmp" (the target's name shortened where
// it must be). It is created exclusively, so nothing that stands there already
// is written through or removed, readable and writable by its owner alone
// until the replace gives it the job archive's access rights, after what was
// written has been checked (on Windows the replace gives it the job archive's
// access list instead); it is open for reading too, so that what was
// written can be checked. Removed again unless it has taken the job archive's
// place.
class TemporaryArchive {
 public:
  TemporaryArchive() = default;
  TemporaryArchive(const TemporaryArchive&) = delete;
  TemporaryArchive& operator=(const TemporaryArchive&) = delete;
  ~TemporaryArchive();

  // Fails with `folder_write_protected` when the folder refuses a new file
  // for want of the right to, and with `io` when no name beside the job
  // archive could be created.
  Result<void> create(const JobFile& job);

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  friend class JobFile;

  // When the data is on the disk and the access rights given, just before
  // the replace.
  Result<void> close();
  Result<void> create_named(const std::string& path);
  // The file has replaced the job archive: it is no longer ours to remove.
  // Flushes the folder's entry to the disk as well (best effort).
  void replaced();
  // The file holds the only copy of the job that is left: never removed.
  void keep() { created_ = false; }

  int fd_ = -1;
  std::string path_;
  bool created_ = false;
};

}  // namespace archive
