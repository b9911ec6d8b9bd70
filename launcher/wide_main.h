// The launcher's entry: configures and starts the embedded runtime, installs
// the program's constants and compiled modules, runs __main__ from `modules`
// and ends the process with the status its outcome gives.
#pragma once

#include "runtime/compiled_modules.h"

namespace launcher {

[[noreturn]] void wide_main(int argc, wchar_t** argv, const runtime::CompiledModule* modules);

}  // namespace launcher
