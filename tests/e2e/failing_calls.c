/* Loaded with LD_PRELOAD into a program under test: breaks a system call
 * while a flag file exists, so a test can break one step of a running
 * program at the moment it chooses. DOVE_TEST_FAIL_FLAG names the file; it
 * holds what to do:
 *   "renameat2"               every renameat2 fails with EIO;
 *   "renameat2 swap PATH"     the next renameat2 first renames PATH over its
 *                             second path (another program replacing the
 *                             file at that very moment), then goes on; the
 *                             flag is used up.
 *   "renameat2 swap stuck PATH"  the same, and every renameat2 after it
 *                             fails with EIO: the exchange back too.
 *   "renameat2 edit"          the next renameat2 first edits its second path
 *                             in place, one byte in the middle, and sets its
 *                             modification time back (rsync --inplace -t at
 *                             that very moment); the flag is used up.
 *   "sync_file_range flip AT" the sync_file_range call whose range holds
 *                             byte AT of its file first changes that byte
 *                             (another writer's edit of the temporary
 *                             archive while it is being copied).
 * Inert otherwise. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char swap_prefix[] = "renameat2 swap ";
static const char stuck_prefix[] = "renameat2 swap stuck ";
static const char edit_flag[] = "renameat2 edit";
static const char flip_prefix[] = "sync_file_range flip ";

/* The flag's content, or an empty string. */
static void read_flag(char* named, size_t size) {
  const char* flag = getenv("DOVE_TEST_FAIL_FLAG");
  int fd;
  ssize_t got;
  named[0] = '\0';
  if (flag == NULL || (fd = open(flag, O_RDONLY | O_CLOEXEC)) < 0) {
    return;
  }
  got = read(fd, named, size - 1);
  close(fd);
  named[got > 0 ? got : 0] = '\0';
  named[strcspn(named, "\n")] = '\0';
}

static void write_flag(const char* content) {
  int fd = open(getenv("DOVE_TEST_FAIL_FLAG"), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t written = write(fd, content, strlen(content));
    (void)written;
    close(fd);
  }
}

/* Same size, the times as they were. */
static void edit_in_place(const char* path) {
  struct stat before;
  unsigned char byte;
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  if (fstat(fd, &before) == 0 && pread(fd, &byte, 1, before.st_size / 2) == 1) {
    struct timespec times[2];
    byte ^= 0xFF;
    if (pwrite(fd, &byte, 1, before.st_size / 2) == 1) {
      times[0] = before.st_atim;
      times[1] = before.st_mtim;
      futimens(fd, times);
    }
  }
  close(fd);
}

int renameat2(int old_folder, const char* old_path, int new_folder, const char* new_path, unsigned int flags) {
  typedef int (*renameat2_call)(int, const char*, int, const char*, unsigned int);
  static renameat2_call real = NULL;
  char flag[4096];
  read_flag(flag, sizeof flag);
  if (strcmp(flag, "renameat2") == 0) {
    errno = EIO;
    return -1;
  }
  if (strncmp(flag, stuck_prefix, sizeof stuck_prefix - 1) == 0) {
    write_flag("renameat2");
    rename(flag + sizeof stuck_prefix - 1, new_path);
  } else if (strncmp(flag, swap_prefix, sizeof swap_prefix - 1) == 0) {
    unlink(getenv("DOVE_TEST_FAIL_FLAG"));
    rename(flag + sizeof swap_prefix - 1, new_path);
  } else if (strcmp(flag, edit_flag) == 0) {
    unlink(getenv("DOVE_TEST_FAIL_FLAG"));
    edit_in_place(new_path);
  }
  if (real == NULL) {
    real = (renameat2_call)dlsym(RTLD_NEXT, "renameat2");
  }
  return real(old_folder, old_path, new_folder, new_path, flags);
}

int sync_file_range(int fd, off64_t offset, off64_t nbytes, unsigned int flags) {
  typedef int (*sync_file_range_call)(int, off64_t, off64_t, unsigned int);
  static sync_file_range_call real = NULL;
  char flag[4096];
  read_flag(flag, sizeof flag);
  if (strncmp(flag, flip_prefix, sizeof flip_prefix - 1) == 0) {
    off64_t at = strtoll(flag + sizeof flip_prefix - 1, NULL, 10);
    unsigned char byte;
    if (at >= offset && at < offset + nbytes && pread(fd, &byte, 1, at) == 1) {
      byte ^= 0x55;
      if (pwrite(fd, &byte, 1, at) != 1) {
        abort();
      }
    }
  }
  if (real == NULL) {
    real = (sync_file_range_call)dlsym(RTLD_NEXT, "sync_file_range");
  }
  return real(fd, offset, nbytes, flags);
}
