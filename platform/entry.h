// The process entry of a wide-character console program: what the C
// runtime's start-up code does before it calls the program's wide main.
#pragma once

namespace platform {

// The program's wide main; it ends the process itself.
using WideMain = void (*)(int argc, wchar_t** argv);

#ifdef _WIN32
// The C runtime hands a program linked with -municode its arguments as typed,
// in wide characters, and the linker has reserved the main thread's stack.
using EntryChar = wchar_t;
#else
// The arguments come as the user's locale encodes them.
using EntryChar = char;
#endif

// Reserves the main thread's stack where that is done at run time, decodes
// the arguments where they are not wide yet (as the runtime would, so that
// the layer needs no runtime) and calls `wide_main` with them. Returns 1
// should `wide_main` ever return.
int run_wide_main(int argc, EntryChar** argv, WideMain wide_main);

}  // namespace platform

// Defines the process entry that runs `wide_main`: `wmain` on Windows, `main`
// elsewhere. The executable is made with dove_wide_entry() (platform/), which
// gives it the linker settings of that entry.
#ifdef _WIN32
#define DOVE_WIDE_ENTRY(wide_main) \
  int wmain(int argc, wchar_t** argv) { return platform::run_wide_main(argc, argv, wide_main); }
#else
#define DOVE_WIDE_ENTRY(wide_main) \
  int main(int argc, char** argv) { return platform::run_wide_main(argc, argv, wide_main); }
#endif
