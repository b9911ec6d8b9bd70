/*
 * Swaps a file in by two moves, and repairs a swap that stopped between them. Both sides build the
 * backup's name with name_for(), so the repair looks where the swap put it. Steps keeps the held
 * file between calls, so hold() comes before move_held() and remove_held().
 */
#include "platform/backup_replace.h"

#include <cerrno>

#include "platform/file_system.h"

namespace platform::backup {

namespace {

constexpr char suffix[] = ".dove-backup";
constexpr std::size_t suffix_size = sizeof suffix - 1;

bool is_backup_name(const std::string& path) {
  // Strictly longer, so the bare 12-byte suffix is no backup name.
  return path.size() > suffix_size && path.compare(path.size() - suffix_size, suffix_size, suffix) == 0;
}

}  // namespace

std::string name_for(const std::string& path, std::size_t limit) {
  return shortened_to_fit(path, suffix_size, limit) + suffix;
}

int replace(Steps& steps, const std::string& from, const std::string& to, bool& from_kept) {
  from_kept = false;
  if (steps.hold(to) != 0 || steps.move_held(name_for(to, steps.name_limit(to))) != 0) {
    return -1;
  }
  if (steps.move(from, to) != 0) {
    // Moving back can overwrite errno; the caller gets the first failure's.
    int error = errno;
    from_kept = steps.move_held(to) != 0;
    errno = error;
    return -1;
  }
  // The job is whole at its path: a backup that outlives this (its removal
  // refused, or the process ended first) is removed by put_right().
  steps.remove_held();
  return 0;
}

int put_right(Steps& steps, std::string& path) {
  std::string job = is_backup_name(path) ? path.substr(0, path.size() - suffix_size) : path;
  std::string backup = name_for(job, steps.name_limit(job));
  int backup_there = steps.exists(backup);
  // On 0 or -1 `path` stays as given, suffix included.
  if (backup_there <= 0) {
    return backup_there;
  }
  path = job;
  int job_there = steps.exists(job);
  if (job_there < 0) {
    return -1;
  }
  if (job_there == 0) {
    return steps.move(backup, job);
  }
  return steps.hold(backup) == 0 ? steps.remove_held() : -1;
}

}  // namespace platform::backup
