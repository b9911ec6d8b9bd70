// The start-up sequence, read top-down: one table of steps, run in order, then
// __main__. This is the one place that ends the process: after a failed step,
// or with the outcome of __main__.
#include "launcher/wide_main.h"

#include <cstdio>

#include "launcher/steps.h"

namespace launcher {

namespace {

// How a failed step is reported. Most add the launcher's line after the
// runtime's report; for some the runtime's own report is all there is.
enum class Report { with_line, runtime_alone };

struct Step {
  int (*run)(StartUp&);
  Report report;
  const char* failure;  // the launcher's line: "dove: start-up failed: <failure>"
};

constexpr Step start_up[] = {
    {set_configuration_variables, Report::with_line, "cannot set the runtime's configuration"},
    {initialise_runtime, Report::with_line, "cannot initialise the runtime"},
    {put_program_folder_first, Report::with_line, "cannot put the executable's folder on sys.path"},
    {defer_cyclic_collector, Report::with_line, "cannot defer the cyclic garbage collector"},
    {prepare_runtime_layer, Report::with_line, "cannot prepare the compiled-module runtime"},
    {load_global_constants, Report::with_line, "sys.version_info is missing"},
    {point_sys_at_build_settings, Report::with_line, "cannot set a sys attribute"},
    {make_compilation_record, Report::with_line, "cannot make the compilation record"},
    {load_module_constants, Report::with_line, "cannot load the constants of __main__"},
    {keep_builtins, Report::runtime_alone, nullptr},
    {enable_site, Report::with_line, "sys.flags is missing"},
    {prepare_compiled_types, Report::with_line, "cannot ready the compiled object types"},
    {ensure_standard_streams, Report::with_line, "cannot open the null device for a missing standard stream"},
    {load_bytecode_constants, Report::with_line, "cannot load the bytecode constants"},
    {register_finder, Report::with_line, "cannot register the compiled-module finder"},
    {init_warnings, Report::with_line, "cannot initialise the warnings machinery"},
    {import_site, Report::with_line, "cannot import site"},
    {import_inspect_and_types, Report::runtime_alone, nullptr},
    {patch_generator_wrapper, Report::with_line, "cannot patch types._GeneratorWrapper"},
    {forget_initial_main_module, Report::with_line, "cannot forget the initial __main__"},
};

// The pending error (if any) as the runtime reports it, then the launcher's
// line where the step has one; the exit status is 1.
[[noreturn]] void stop_start_up(const Step& step) {
  PyErr_PrintEx(0);
  if (step.report == Report::with_line) {
    std::fprintf(stderr, "dove: start-up failed: %s\n", step.failure);
  }
  Py_Exit(1);
}

}  // namespace

void wide_main(int argc, wchar_t** argv, const runtime::CompiledModule* modules) {
  StartUp state{argc, argv, modules};
  for (const Step& step : start_up) {
    if (step.run(state) < 0) {
      stop_start_up(step);
    }
  }
  if (run_main(state) < 0) {
    // SystemExit ends the process inside the report, with its code.
    PyErr_PrintEx(0);
    Py_Exit(1);
  }
  Py_Exit(0);
}

}  // namespace launcher
