// The process entry of a wide-character console program: what the C
// runtime's start-up code does before it calls the program's wide main.
#pragma once

namespace platform {

// The program's wide main; it ends the process itself.
using WideMain = void (*)(int argc, wchar_t** argv);

// Reserves the main thread's stack, decodes the arguments as typed and calls
// `wide_main` with them. Returns only if the arguments cannot be decoded, with
// the exit status for that.
int run_wide_main(int argc, char** argv, WideMain wide_main);

}  // namespace platform
