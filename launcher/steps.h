// The launcher's start-up steps, in the order wide_main runs them. A step
// that cannot go on ends the process itself; none returns a failure.
#pragma once

#include <Python.h>

namespace launcher {

// Runtime configuration and initialisation, up to sys.argv.
void set_configuration_variables();
void initialise_runtime(int argc, wchar_t** argv);

// Constants and what the runtime is told about this program.
void prepare_runtime_layer();
void load_global_constants();
void point_sys_at_build_settings();
void make_compilation_record();
void load_module_constants();
void keep_builtins();
void enable_site();
void prepare_compiled_types();
void ensure_standard_streams();
void load_bytecode_constants();
void register_finder();
void init_warnings();
void import_site_inspect_types();

// Running __main__ and leaving the process.
void forget_initial_main_module();
[[noreturn]] void run_main_and_exit();

// Ends the process after a failed step: the pending error (if any) is
// reported and the exit status is 1.
[[noreturn]] void stop_start_up(const char* what);

}  // namespace launcher
