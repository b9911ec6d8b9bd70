// Process entry: what the C runtime's start-up code does for a wide-character
// console program: reserve the main thread's stack, decode the arguments as
// typed, and hand them to the program's wide main.
#include <Python.h>

#include <sys/resource.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/entry.h"

namespace {

// Native calls of compiled functions nest on the main thread's stack. The
// size comes from platform/CMakeLists.txt, which gives it to the Windows
// linker as well.
constexpr rlim_t main_stack_reserve = DOVE_MAIN_STACK_RESERVE;

void reserve_main_stack() {
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0) {
    return;
  }
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < main_stack_reserve) {
    rlim_t wanted = main_stack_reserve;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) {
      wanted = limit.rlim_max;
    }
    limit.rlim_cur = wanted;
    setrlimit(RLIMIT_STACK, &limit);
  }
}

}  // namespace

namespace platform {

int run_wide_main(int argc, char** argv, WideMain wide_main) {
  reserve_main_stack();
  // Arguments are decoded with the user's locale, as the runtime decodes them.
  std::setlocale(LC_CTYPE, "");
  std::vector<wchar_t*> wide(static_cast<std::size_t>(argc) + 1, nullptr);
  for (int i = 0; i < argc; ++i) {
    wide[i] = Py_DecodeLocale(argv[i], nullptr);
    if (wide[i] == nullptr) {
      std::fprintf(stderr, "Fatal error: cannot decode argument %d\n", i);
      return 1;
    }
  }
  wide_main(argc, wide.data());
  return 1;
}

}  // namespace platform
