#include "platform/std_handles.h"

#include <io.h>
#include <windows.h>

namespace platform {

// Only the system's handle is set: the C runtime's descriptor 1 or 2 keeps
// the file it has, as the runtime's own streams keep theirs.
bool dup2(int fd, int standard) {
  DWORD which = standard == standard_output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
  auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  bool settable = standard == standard_output || standard == standard_error;
  return settable && handle != INVALID_HANDLE_VALUE && SetStdHandle(which, handle) != 0;
}

}  // namespace platform
