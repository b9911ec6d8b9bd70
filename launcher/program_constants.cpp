// Steps that install the program's constants and tell the runtime about the
// build settings.
#include <Python.h>

#include "constants/loader.h"
#include "constants/slots.h"
#include "launcher/module_constants.h"
#include "launcher/steps.h"
#include "runtime/kept.h"
#include "runtime/ref.h"
#include "runtime/startup.h"
#include "runtime/sys_attributes.h"

namespace launcher {

namespace {

bool module_constants_loaded = false;

void set_sys_attribute(constants::Global name, PyObject* value) {
  if (runtime::set_sys_attribute(name, value) < 0) stop_start_up("cannot set a sys attribute");
}

}  // namespace

void prepare_runtime_layer() {
  if (runtime::prepare_compiled_runtime() < 0) stop_start_up("cannot prepare the compiled-module runtime");
}

void load_global_constants() {
  PyObject* version_info = PySys_GetObject("version_info");  // borrowed
  if (version_info == nullptr) stop_start_up("sys.version_info is missing");
  runtime::kept().version_info = Py_NewRef(version_info);
  constants::set_runtime_objects(runtime::kept().builtins_module, runtime::kept().version_info);
  constants::load_section(constants::global_table, "");
}

void point_sys_at_build_settings() {
  using constants::Global;
  PyObject* home = constants::get(Global::runtime_home);
  set_sys_attribute(Global::name_executable, constants::get(Global::runtime_executable));
  set_sys_attribute(Global::name_prefix, home);
  set_sys_attribute(Global::name_exec_prefix, home);
  set_sys_attribute(Global::name_base_prefix, home);
  set_sys_attribute(Global::name_base_exec_prefix, home);
}

void ensure_module_constants_loaded() {
  if (module_constants_loaded) return;
  constants::load_section(constants::main_table, "__main__");
  module_constants_loaded = true;
}

void load_module_constants() { ensure_module_constants_loaded(); }

void keep_builtins() {
  if (runtime::keep_builtins() < 0) {
    PyErr_PrintEx(0);
    Py_Exit(1);
  }
}

void enable_site() {
  // site performs its path set-up on import only when sys.flags.no_site is 0;
  // initialisation left it at 1.
  PyObject* flags = runtime::sys_attribute(constants::Global::name_flags);  // borrowed
  if (flags == nullptr) stop_start_up("sys.flags is missing");
  constexpr Py_ssize_t no_site_field = 6;
  // SetItem overwrites the field without releasing it: the field's own
  // reference to the old value passes to `previous`.
  runtime::Ref previous = runtime::Ref::steal(PyStructSequence_GetItem(flags, no_site_field));
  PyStructSequence_SetItem(flags, no_site_field, Py_NewRef(constants::get(constants::Global::int_0)));
}

void prepare_compiled_types() {
  if (runtime::ready_compiled_types() < 0) stop_start_up("cannot ready the compiled object types");
  if (runtime::adjust_runtime() < 0) stop_start_up("cannot adjust the runtime for compiled code");
}

void load_bytecode_constants() { constants::load_section(nullptr, ".bytecode"); }

}  // namespace launcher
