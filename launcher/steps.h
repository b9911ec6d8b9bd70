// The launcher's start-up steps, in the order wide_main runs them from its
// table. Each returns 0, or -1 when start-up cannot go on, with the runtime's
// exception set where there is one; wide_main reports a failure and ends the
// process, in one place.
#pragma once

#include <Python.h>

#include "runtime/compiled_modules.h"

namespace launcher {

// What the steps share: the command line and the program's compiled modules.
struct StartUp {
  int argc;
  wchar_t** argv;
  const runtime::CompiledModule* modules;
};

// Runtime configuration and initialisation, up to sys.argv.
int set_configuration_variables(StartUp&);
int initialise_runtime(StartUp&);
int put_program_folder_first(StartUp&);

// Constants and what the runtime is told about this program.
int prepare_runtime_layer(StartUp&);
int load_global_constants(StartUp&);
int point_sys_at_build_settings(StartUp&);
int make_compilation_record(StartUp&);
int load_module_constants(StartUp&);
int keep_builtins(StartUp&);
int enable_site(StartUp&);
int prepare_compiled_types(StartUp&);
int ensure_standard_streams(StartUp&);
int load_bytecode_constants(StartUp&);
int register_finder(StartUp&);
int init_warnings(StartUp&);
int import_site(StartUp&);
int import_inspect_and_types(StartUp&);
int patch_generator_wrapper(StartUp&);
int defer_cyclic_collector(StartUp&);

// Running __main__: 0 when its body returned, -1 with its failure pending
// (SystemExit, the normal end, included).
int forget_initial_main_module(StartUp&);
int run_main(StartUp&);

}  // namespace launcher
