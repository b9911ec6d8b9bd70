#include "launcher/steps.h"
#include "platform/entry.h"

namespace launcher {

[[noreturn]] void wide_main(int argc, wchar_t** argv, wchar_t** /*envp*/) {
  set_configuration_variables();
  initialise_runtime(argc, argv);
  prepare_runtime_layer();
  load_global_constants();
  point_sys_at_build_settings();
  make_compilation_record();
  load_module_constants();
  keep_builtins();
  enable_site();
  prepare_compiled_types();
  ensure_standard_streams();
  load_bytecode_constants();
  register_finder();
  init_warnings();
  import_site_inspect_types();
  forget_initial_main_module();
  run_main_and_exit();
}

}  // namespace launcher
