// The compiled-module finder and the standard modules that compiled code
// relies on, patched to know compiled functions and generators.
#include <Python.h>

#include "constants/slots.h"
#include "launcher/build_settings.h"
#include "launcher/steps.h"
#include "runtime/kept.h"
#include "runtime/ref.h"
#include "runtime/startup.h"

// Exported by the runtime, declared only among its internal headers.
extern "C" PyObject* _PyWarnings_Init(void);

namespace launcher {

namespace {

using constants::Global;
using runtime::Ref;

PyObject* import_top_level(Global name) {
  return PyObject_CallFunctionObjArgs(runtime::kept().builtin_import, constants::get(name), Py_None,
                                      Py_None, constants::get(Global::empty_tuple),
                                      constants::get(Global::int_0), nullptr);
}

[[noreturn]] void report_and_exit() {
  PyErr_PrintEx(0);
  Py_Exit(1);
}

}  // namespace

void register_finder() {
  if (verbose()) PySys_WriteStderr("Setup torvex compiled module/bytecode/extension importer.\n");
  if (runtime::register_finder() < 0) stop_start_up("cannot register the compiled-module finder");
}

void init_warnings() {
  // The result is the runtime's static definition of the _warnings module,
  // not a new reference: it is only checked.
  if (_PyWarnings_Init() == nullptr) stop_start_up("cannot initialise the warnings machinery");
}

void import_site_inspect_types() {
  // Without site the program still starts; its packages may then be missing.
  Ref site = Ref::steal(import_top_level(Global::name_site));
  if (!site) PyErr_Clear();

  Ref inspect = Ref::steal(import_top_level(Global::name_inspect));
  if (!inspect || runtime::patch_inspect(inspect.get()) < 0) report_and_exit();
  Ref types = Ref::steal(import_top_level(Global::name_types));
  if (!types || runtime::patch_types(types.get()) < 0) report_and_exit();
  if (runtime::patch_generator_wrapper() < 0) stop_start_up("cannot patch types._GeneratorWrapper");
}

}  // namespace launcher
