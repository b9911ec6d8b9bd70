// Process entry: what the C runtime's start-up code does for a wide-character
// console program: reserve the main thread's stack, decode the arguments as
// typed, and hand them to the program's wide main; and, before any thread
// starts, have the threads share one heap arena.
#include <sys/resource.h>

#include <clocale>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/entry.h"
#include "platform/heap.h"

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

// As the runtime decodes an argument before it starts (Py_DecodeLocale): by
// the user's locale, and a byte that does not decode there as the lone
// surrogate U+DC00 + byte (surrogateescape), which the runtime turns back
// into the same byte when it hands the argument to the system. In the C
// locale every byte past ASCII is one, as the runtime decodes it there.
std::wstring decoded(const char* argument) {
  constexpr wchar_t escape_base = 0xDC00;
  std::wstring wide;
  std::mbstate_t state{};
  std::size_t left = std::strlen(argument);
  while (left > 0) {
    wchar_t character = 0;
    std::size_t used = std::mbrtowc(&character, argument, left, &state);
    if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
      // Not a character of the locale's, or cut short at the end.
      wide.push_back(static_cast<wchar_t>(escape_base + static_cast<unsigned char>(*argument)));
      state = std::mbstate_t{};
      used = 1;
    } else {
      wide.push_back(character);
    }
    argument += used;
    left -= used;
  }
  return wide;
}

}  // namespace

namespace platform {

int run_wide_main(int argc, char** argv, WideMain wide_main) {
  reserve_main_stack();
  platform::share_one_heap_arena();
  std::setlocale(LC_CTYPE, "");
  std::vector<std::wstring> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  std::vector<wchar_t*> wide(static_cast<std::size_t>(argc) + 1, nullptr);
  for (int i = 0; i < argc; ++i) {
    arguments.push_back(decoded(argv[i]));
    wide[i] = arguments.back().data();
  }
  wide_main(argc, wide.data());
  return 1;
}

}  // namespace platform
