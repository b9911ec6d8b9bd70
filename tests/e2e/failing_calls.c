/* Loaded with LD_PRELOAD into a program under test: makes a system call fail
 * while a flag file exists, so a test can break one step of a running
 * program at the moment it chooses. DOVE_TEST_FAIL_FLAG names the file; it
 * holds the name of the call to fail ("renameat2"). Inert otherwise. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int armed_for(const char* call) {
  const char* flag = getenv("DOVE_TEST_FAIL_FLAG");
  char named[64] = {0};
  int fd;
  ssize_t got;
  if (flag == NULL || (fd = open(flag, O_RDONLY | O_CLOEXEC)) < 0) {
    return 0;
  }
  got = read(fd, named, sizeof named - 1);
  close(fd);
  if (got <= 0) {
    return 0;
  }
  named[strcspn(named, "\n")] = '\0';
  return strcmp(named, call) == 0;
}

int renameat2(int old_folder, const char* old_path, int new_folder, const char* new_path, unsigned int flags) {
  typedef int (*renameat2_call)(int, const char*, int, const char*, unsigned int);
  static renameat2_call real = NULL;
  if (armed_for("renameat2")) {
    errno = EIO;
    return -1;
  }
  if (real == NULL) {
    real = (renameat2_call)dlsym(RTLD_NEXT, "renameat2");
  }
  return real(old_folder, old_path, new_folder, new_path, flags);
}
