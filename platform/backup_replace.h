// The replace where the system cannot rename a file over one that is held
// open (Windows before 10 version 1607, FAT and exFAT volumes, many network
// shares): the job archive first moves to a backup name beside it, the new
// file then takes its name, and only then does the backup go. Between the two
// moves the path names nothing. A crash there leaves the job under the backup
// name, which the next open of the job archive recognises and puts right, as
// a journal is rolled back on the next open: the job back at its path, or,
// where the new file has reached it, the backup removed.
//
// The steps are those of `Steps`, so that the order, and what each failure
// leaves, can be shown with steps that fail on purpose.
#pragma once

#include <cstddef>
#include <string>

namespace platform::backup {

// "<path>.dove-backup": a name no other program gives a file, so that
// finding one beside a job archive means a replace was cut short. The job
// archive's name is cut (never inside a UTF-8 sequence) where the whole would
// pass `limit` bytes; such a backup is found from the job archive's path only.
std::string name_for(const std::string& path, std::size_t limit);

class Steps {
 public:
  virtual ~Steps() = default;
  // Holds the file `path` names now: the moves and the removal of the held
  // file act on that file, whatever names it meanwhile.
  virtual int hold(const std::string& path) = 0;
  // Neither move replaces a file that stands at `to`.
  virtual int move_held(const std::string& to) = 0;
  virtual int move(const std::string& from, const std::string& to) = 0;
  virtual int remove_held() = 0;
  // 1 when something stands at `path`, 0 when nothing does, -1 when the
  // system cannot tell.
  virtual int exists(const std::string& path) = 0;
  // The longest name the folder of `path` takes, in UTF-8 bytes
  // (platform::name_limit()).
  virtual std::size_t name_limit(const std::string& path) = 0;
};

// `from` takes the name `to`, the file `to` named going to its backup name
// first. Each call that can fail returns -1 with errno set. A failure before
// `from` has moved puts the job back at `to`; where even that fails,
// `from_kept` is set: the job is under the backup name, which the next open
// gives back, and `from` holds the conversion and must stay. Once `from` has
// the name, the backup is removed; where it cannot be, the replace has still
// succeeded and the next open removes it.
int replace(Steps& steps, const std::string& from, const std::string& to, bool& from_kept);

// What a replace cut short left beside `path` put right, before the path is
// opened: `path` may name the job archive or its backup (the one file a user
// finds where the job archive was), and names the job archive afterwards.
// With no file at the job archive's path, the backup takes it back; with
// one, that file is the job (the new file reaches the path only whole, by a
// single move after it was flushed and checked), and the backup goes.
int put_right(Steps& steps, std::string& path);

}  // namespace platform::backup
