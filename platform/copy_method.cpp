/*
 * Asks the descriptor's file system for its type; a failed fstatfs gives true, as do systems other
 * than Linux.
 */
#include "platform/copy_method.h"

#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace platform {

bool kernel_copy_suits(int fd) {
#ifdef __linux__
  struct statfs system {};
  if (fstatfs(fd, &system) == 0 && system.f_type == EXT4_SUPER_MAGIC) {
    return false;
  }
#else
  static_cast<void>(fd);
#endif
  return true;
}

}  // namespace platform
