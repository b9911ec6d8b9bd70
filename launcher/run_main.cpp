// Running the module body of __main__.
#include <Python.h>

#include "constants/slots.h"
#include "launcher/build_settings.h"
#include "launcher/steps.h"
#include "refs/errors.h"
#include "refs/ref.h"
#include "runtime/compiled_modules.h"

namespace launcher {

namespace {

using constants::Global;
using refs::Ref;

constexpr char main_module_name[] = "__main__";
constexpr char frozen_bootstrap[] = "<frozen importlib._bootstrap>";

// The traceback must not be null. PyFrame_GetCode returns a new reference, and holding it keeps
// the borrowed filename alive during the comparison.
bool from_frozen_bootstrap(PyObject* traceback) {
  auto* entry = reinterpret_cast<PyTracebackObject*>(traceback);
  Ref code = Ref::steal(reinterpret_cast<PyObject*>(PyFrame_GetCode(entry->tb_frame)));
  PyObject* filename = reinterpret_cast<PyCodeObject*>(code.get())->co_filename;
  return PyUnicode_CompareWithASCIIString(filename, frozen_bootstrap) == 0;
}

// The import machinery's own frames say nothing to the user when they lead
// the traceback.
void drop_leading_bootstrap_entries() {
  refs::ErrorScope failure;
  // Stops at the first entry from another file: bootstrap, bootstrap, application leaves only the
  // application entry, and later bootstrap entries stay. If every entry matches, the traceback
  // ends up null.
  while (failure.traceback() != nullptr && from_frozen_bootstrap(failure.traceback())) {
    failure.replace_traceback(Py_XNewRef(reinterpret_cast<PyTracebackObject*>(failure.traceback())->tb_next));
  }
}

// A module without a spec attribute is accepted and that error cleared; a spec that is None or
// lacks the flag is left alone.
void clear_spec_initializing(PyObject* module) {
  Ref module_spec = Ref::steal(PyObject_GetAttr(module, constants::get(Global::name_dunder_spec)));
  if (!module_spec) {
    PyErr_Clear();
    return;
  }
  if (module_spec.get() == Py_None || !PyObject_HasAttr(module_spec.get(), constants::get(Global::name_initializing))) {
    return;
  }
  // A failure stays pending for the caller.
  (void)PyObject_SetAttr(module_spec.get(), constants::get(Global::name_initializing), Py_False);
}

// The module object of __main__ after its body ran, or null with an
// exception pending.
PyObject* run_main_module() {
  PyObject* modules = PyImport_GetModuleDict();
  PyObject* name = constants::get(Global::name_dunder_main);
  refs::Borrowed existing = PyDict_GetItemWithError(modules, name);
  // A module already entered is returned without running the body. A failed lookup returns null
  // here with its exception still pending.
  if (existing || PyErr_Occurred()) {
    return Py_XNewRef(existing.get());
  }

  const runtime::CompiledModule* entry = runtime::find_compiled_module(main_module_name);
  if (entry == nullptr) {
    PyErr_SetString(PyExc_ImportError, "no compiled module __main__");
    return nullptr;
  }
  Ref module = Ref::steal(PyModule_NewObject(name));
  // Entered before the body runs, so that an import of this name from within the body finds this
  // module instead of starting it again.
  if (!module || PyDict_SetItem(modules, name, module.get()) < 0) {
    return nullptr;
  }
  Ref result = Ref::steal(entry->body(module.get(), entry));
  if (!result) {
    return nullptr;
  }
  clear_spec_initializing(result.get());
  // clear_spec_initializing returns nothing, so the pending exception is the only sign that
  // setting the flag failed.
  if (PyErr_Occurred()) {
    return nullptr;
  }
  return result.release();
}

}  // namespace

// Must run before run_main: the runtime's initialisation enters its own __main__, and
// run_main_module would return that one without running the compiled body. A missing entry is no
// error.
int forget_initial_main_module(StartUp&) {
  if (PyDict_DelItem(PyImport_GetModuleDict(), constants::get(Global::name_dunder_main)) < 0) {
    PyErr_Clear();
  }
  return 0;
}

int run_main(StartUp&) {
  Ref module = Ref::steal(run_main_module());
  if (!module) {
    // The exception stays set for the caller; only the head of its traceback is trimmed.
    drop_leading_bootstrap_entries();
    return -1;
  }
  if (verbose()) {
    PySys_WriteStderr("Loaded %s\n", main_module_name);
  }
  return 0;
}

}  // namespace launcher
