// Process entry on Windows: the C runtime's start-up code has decoded the
// command line into wide arguments (the program is linked with -municode),
// and the main thread's stack reserve is in the executable's header
// (-Wl,--stack, from dove_wide_entry()), so nothing is left but the call.
#include "platform/entry.h"

namespace platform {

int run_wide_main(int argc, wchar_t** argv, WideMain wide_main) {
  wide_main(argc, argv);
  return 1;
}

}  // namespace platform
