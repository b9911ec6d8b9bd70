// Steps that install the program's constants and tell the runtime about the
// build settings.
#include <Python.h>

#include "constants/loader.h"
#include "constants/slots.h"
#include "launcher/steps.h"
#include "refs/ref.h"
#include "runtime/kept.h"
#include "runtime/startup.h"
#include "runtime/sys_attributes.h"

namespace launcher {

using constants::Global;
using refs::Borrowed;

int prepare_runtime_layer(StartUp&) { return runtime::prepare_compiled_runtime(); }

int load_global_constants(StartUp&) {
  Borrowed version_info = PySys_GetObject("version_info");
  if (!version_info) {
    return -1;
  }
  runtime::kept().version_info = Py_NewRef(version_info.get());
  constants::set_runtime_objects(runtime::kept().builtins_module, runtime::kept().version_info);
  constants::load_section(constants::global_table, "");
  return 0;
}

int point_sys_at_build_settings(StartUp&) {
  PyObject* home = constants::get(Global::runtime_home);
  const Global homes[] = {Global::name_prefix, Global::name_exec_prefix, Global::name_base_prefix,
                          Global::name_base_exec_prefix};
  if (runtime::set_sys_attribute(Global::name_executable, constants::get(Global::runtime_executable)) < 0) {
    return -1;
  }
  for (Global name : homes) {
    if (runtime::set_sys_attribute(name, home) < 0) {
      return -1;
    }
  }
  return 0;
}

int load_module_constants(StartUp&) {
  constants::ensure_main_section_loaded();
  return 0;
}

int keep_builtins(StartUp&) { return runtime::keep_builtins(); }

int enable_site(StartUp&) {
  // site performs its path set-up on import only when sys.flags.no_site is 0;
  // initialisation left it at 1.
  Borrowed flags = runtime::sys_attribute(Global::name_flags);
  if (!flags) {
    return -1;
  }
  constexpr Py_ssize_t no_site_field = 6;
  // SetItem overwrites the field without releasing it: the field's own
  // reference to the old value passes to `previous`.
  refs::Ref previous = refs::Ref::steal(PyStructSequence_GetItem(flags.get(), no_site_field));
  PyStructSequence_SetItem(flags.get(), no_site_field, Py_NewRef(constants::get(Global::int_0)));
  return 0;
}

int prepare_compiled_types(StartUp&) {
  if (runtime::ready_compiled_types() < 0) {
    return -1;
  }
  return runtime::adjust_runtime();
}

int load_bytecode_constants(StartUp&) {
  constants::load_section(nullptr, ".bytecode");
  return 0;
}

}  // namespace launcher
