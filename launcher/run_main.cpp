// Running the module body of __main__ and turning its outcome into the exit
// status.
#include <Python.h>

#include <cstdio>

#include "constants/slots.h"
#include "launcher/build_settings.h"
#include "launcher/steps.h"
#include "runtime/module_table.h"
#include "runtime/ref.h"

namespace launcher {

namespace {

using constants::Global;
using runtime::Ref;

constexpr char main_module_name[] = "__main__";
constexpr char frozen_bootstrap[] = "<frozen importlib._bootstrap>";

bool from_frozen_bootstrap(PyObject* traceback) {
  auto* entry = reinterpret_cast<PyTracebackObject*>(traceback);
  Ref code = Ref::steal(reinterpret_cast<PyObject*>(PyFrame_GetCode(entry->tb_frame)));
  PyObject* filename = reinterpret_cast<PyCodeObject*>(code.get())->co_filename;
  return PyUnicode_CompareWithASCIIString(filename, frozen_bootstrap) == 0;
}

// The import machinery's own frames say nothing to the user when they lead
// the traceback.
void drop_leading_bootstrap_entries() {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  while (traceback != nullptr && from_frozen_bootstrap(traceback)) {
    PyObject* next = Py_XNewRef(reinterpret_cast<PyTracebackObject*>(traceback)->tb_next);
    Py_DECREF(traceback);
    traceback = next;
  }
  PyErr_Restore(type, value, traceback);
}

// The runtime ends the process itself for SystemExit, with its code.
[[noreturn]] void exit_with_pending_exception() {
  drop_leading_bootstrap_entries();
  PyErr_PrintEx(0);
  Py_Exit(1);
}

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
  PyObject* modules = PyImport_GetModuleDict();  // borrowed
  PyObject* name = constants::get(Global::name_dunder_main);
  PyObject* existing = PyDict_GetItemWithError(modules, name);  // borrowed
  if (existing != nullptr || PyErr_Occurred()) return Py_XNewRef(existing);

  const runtime::CompiledModule* entry = runtime::find_compiled_module(main_module_name);
  if (entry == nullptr) {
    PyErr_SetString(PyExc_ImportError, "no compiled module __main__");
    return nullptr;
  }
  Ref module = Ref::steal(PyModule_NewObject(name));
  if (!module || PyDict_SetItem(modules, name, module.get()) < 0) return nullptr;
  Ref result = Ref::steal(entry->body(module.get(), entry));
  if (!result) return nullptr;
  clear_spec_initializing(result.get());
  if (PyErr_Occurred()) return nullptr;
  return result.release();
}

}  // namespace

void forget_initial_main_module() {
  if (PyDict_DelItem(PyImport_GetModuleDict(), constants::get(Global::name_dunder_main)) < 0) {
    PyErr_Clear();
  }
}

[[noreturn]] void run_main_and_exit() {
  Ref module = Ref::steal(run_main_module());
  if (!module) exit_with_pending_exception();
  if (verbose()) PySys_WriteStderr("Loaded %s\n", main_module_name);
  module.reset();
  Py_Exit(0);
}

[[noreturn]] void stop_start_up(const char* what) {
  if (PyErr_Occurred()) PyErr_PrintEx(0);
  std::fprintf(stderr, "dove: start-up failed: %s\n", what);
  Py_Exit(1);
}

}  // namespace launcher
