// The compiled-module finder and the standard modules that compiled code
// relies on, patched to know compiled functions and generators.
#include <Python.h>

#include "constants/slots.h"
#include "launcher/build_settings.h"
#include "launcher/steps.h"
#include "refs/ref.h"
#include "runtime/kept.h"
#include "runtime/startup.h"

// Exported by the runtime, declared only among its internal headers.
extern "C" PyObject* _PyWarnings_Init(void);

namespace launcher {

namespace {

using constants::Global;
using refs::Ref;

PyObject* import_top_level(Global name) {
  return PyObject_CallFunctionObjArgs(runtime::kept().builtin_import, constants::get(name), Py_None, Py_None,
                                      constants::get(Global::empty_tuple), constants::get(Global::int_0), nullptr);
}

}  // namespace

int register_finder(StartUp& state) {
  if (verbose()) {
    PySys_WriteStderr("Setup torvex compiled module/bytecode/extension importer.\n");
  }
  runtime::set_compiled_modules(state.modules);
  return runtime::register_finder();
}

int init_warnings(StartUp&) {
  // The result is the runtime's static definition of the _warnings module,
  // not a new reference: it is only checked.
  return _PyWarnings_Init() != nullptr ? 0 : -1;
}

int import_site(StartUp&) {
  // Without site the program still starts; its packages may then be missing.
  Ref site = Ref::steal(import_top_level(Global::name_site));
  if (!site) {
    PyErr_Clear();
  }
  return 0;
}

int import_inspect_and_types(StartUp&) {
  Ref inspect = Ref::steal(import_top_level(Global::name_inspect));
  if (!inspect || runtime::patch_inspect(inspect.get()) < 0) {
    return -1;
  }
  Ref types = Ref::steal(import_top_level(Global::name_types));
  if (!types || runtime::patch_types(types.get()) < 0) {
    return -1;
  }
  return 0;
}

int patch_generator_wrapper(StartUp&) { return runtime::patch_generator_wrapper(); }

}  // namespace launcher
