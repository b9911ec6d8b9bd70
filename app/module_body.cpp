#include "app/module_body.h"

#include "app/code_objects.h"
#include "constants/slots.h"
#include "runtime/frame.h"
#include "runtime/kept.h"
#include "runtime/startup.h"

namespace app {

namespace {

using constants::Global;
using constants::Main;

// What the runtime's own import would have put there for a module loaded by
// the compiled-module loader.
int bind_loader_globals(PyObject* globals) {
  PyObject* loader = reinterpret_cast<PyObject*>(runtime::module_loader_type());
  if (PyDict_SetItem(globals, constants::get(Main::name_dunder_compiled), runtime::kept().compilation_info) < 0 ||
      PyDict_SetItem(globals, constants::get(Global::name_dunder_package), Py_None) < 0) {
    return -1;
  }
  int has_builtins = PyDict_Contains(globals, constants::get(Global::name_dunder_builtins));
  if (has_builtins < 0) return -1;
  if (!has_builtins &&
      PyDict_SetItem(globals, constants::get(Global::name_dunder_builtins), runtime::kept().builtins_module) < 0) {
    return -1;
  }
  if (PyDict_SetItem(globals, constants::get(Global::name_dunder_loader), loader) < 0 ||
      PyDict_SetItem(globals, constants::get(Global::name_dunder_spec), Py_None) < 0) {
    return -1;
  }
  return 0;
}

}  // namespace

PyObject* module_body(PyObject* module, const runtime::CompiledModule* /*entry*/) {
  const CodeObjects& codes = code_objects();
  PyObject* globals = PyModule_GetDict(module);  // borrowed
  if (globals == nullptr || bind_loader_globals(globals) < 0) return nullptr;
  if (codes.module == nullptr) {
    PyErr_SetString(PyExc_SystemError, "the code object of __main__ is missing");
    return nullptr;
  }
  runtime::Frame frame(codes.module, globals, globals);
  if (!frame.valid()) return nullptr;
  // The application's statements come here; until then the body ends at once.
  frame.pop();
  return Py_NewRef(module);
}

}  // namespace app
