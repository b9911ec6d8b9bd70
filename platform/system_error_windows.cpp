/*
 * Lets code that calls the Windows API report failures through errno. A Windows error code is
 * looked up in a fixed table, fail_with stores the errno value found and returns -1, and
 * fail_with_last_error feeds it the calling thread's last error. handle_of leads from a runtime
 * descriptor to the handle that API calls need, and sets errno itself when there is none.
 */
#include "platform/system_error.h"

#include <io.h>
#include <windows.h>

#include <cerrno>

namespace platform {

int errno_for_system_error(unsigned long code) {
  struct Meaning {
    DWORD code;
    int error_number;
  };
  static constexpr Meaning meanings[] = {
      {ERROR_FILE_NOT_FOUND, ENOENT},
      {ERROR_PATH_NOT_FOUND, ENOENT},
      {ERROR_INVALID_NAME, ENOENT},
      {ERROR_ACCESS_DENIED, EACCES},
      {ERROR_SHARING_VIOLATION, EACCES},
      {ERROR_LOCK_VIOLATION, EACCES},
      {ERROR_INVALID_HANDLE, EBADF},
      {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
      {ERROR_OUTOFMEMORY, ENOMEM},
      {ERROR_DISK_FULL, ENOSPC},
      {ERROR_HANDLE_DISK_FULL, ENOSPC},
      {ERROR_FILE_EXISTS, EEXIST},
      {ERROR_ALREADY_EXISTS, EEXIST},
      {ERROR_INVALID_PARAMETER, EINVAL},
      {ERROR_NEGATIVE_SEEK, EINVAL},
      {ERROR_BROKEN_PIPE, EPIPE},
      {ERROR_NO_DATA, EPIPE},
      {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
      {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
      {ERROR_NOT_SAME_DEVICE, EXDEV},
      {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
      {ERROR_BUFFER_OVERFLOW, ENAMETOOLONG},
      {ERROR_WRITE_PROTECT, EROFS},
      {ERROR_NOT_SUPPORTED, ENOSYS},
      {ERROR_CANT_RESOLVE_FILENAME, ELOOP},
      {ERROR_NO_UNICODE_TRANSLATION, EILSEQ},
      // Each of these means its own thing to the user, which EIO hid.
      {ERROR_INVALID_DRIVE, ENOENT},
      {ERROR_BAD_PATHNAME, ENOENT},
      {ERROR_BAD_NETPATH, ENOENT},
      {ERROR_BAD_NET_NAME, ENOENT},
      {ERROR_DIRECTORY, ENOTDIR},
      {ERROR_CURRENT_DIRECTORY, EACCES},
      {ERROR_INVALID_ACCESS, EACCES},
      {ERROR_NETWORK_ACCESS_DENIED, EACCES},
      {ERROR_CANT_ACCESS_FILE, EACCES},
      {ERROR_DELETE_PENDING, EACCES},
      {ERROR_FILE_READ_ONLY, EACCES},
      {ERROR_PRIVILEGE_NOT_HELD, EPERM},
      {ERROR_INVALID_OWNER, EPERM},
      {ERROR_INVALID_FUNCTION, ENOSYS},
      {ERROR_CALL_NOT_IMPLEMENTED, ENOSYS},
      {ERROR_BAD_LENGTH, EINVAL},
      {ERROR_FILE_TOO_LARGE, EFBIG},
      {ERROR_OPERATION_ABORTED, EINTR},
  };
  // The first match wins, so a second row for the same code would have no effect.
  // ERROR_SHARING_VIOLATION, for example, is met on the fifth row and gives EACCES.
  for (const Meaning& meaning : meanings) {
    if (meaning.code == code) {
      return meaning.error_number;
    }
  }
  return EIO;
}

int fail_with(unsigned long code) {
  errno = errno_for_system_error(code);
  return -1;
}

// Must come straight after the failed API call, since another call in between may replace the
// thread's last error.
int fail_with_last_error() { return fail_with(GetLastError()); }

HANDLE handle_of(int fd) {
  auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
  }
  return handle;
}

}  // namespace platform
