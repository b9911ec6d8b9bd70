// Module body of the probe executable. Line 1 imports the test's module
// "dove_probe" under a frame of its own, as the application's body imports its
// modules. If that module names another module in `bare_import`, the body then
// imports it outside its frame, so that the traceback starts inside the import
// machinery.
#include <Python.h>

#include "constants/slots.h"
#include "launcher/wide_main.h"
#include "platform/entry.h"
#include "refs/ref.h"
#include "runtime/code.h"
#include "runtime/compiled_modules.h"
#include "runtime/frame.h"
#include "runtime/names.h"

namespace {

using refs::Ref;

// A code object for a module body, named as the application's.
Ref module_code() {
  runtime::CodeSpec shape{constants::get(constants::Main::name_module),
                          0,
                          runtime::code_flag_no_free,
                          constants::get(constants::Global::empty_tuple),
                          constants::get(constants::Main::module_source_path),
                          1};
  return Ref::steal(reinterpret_cast<PyObject*>(runtime::make_code(shape)));
}

// Runs `body(frame, globals)` in a frame of a module body's code for `module`,
// as the application's body runs its statements.
template <typename Body>
PyObject* in_module_frame(PyObject* module, Body body) {
  PyObject* globals = PyModule_GetDict(module);
  Ref code = module_code();
  if (!code) {
    return nullptr;
  }
  return runtime::run_in_frame(reinterpret_cast<PyCodeObject*>(code.get()), globals, globals,
                               [&](runtime::Frame& frame) { return body(frame, globals); });
}

PyObject* import_probe(runtime::Frame& frame, PyObject* globals) {
  frame.set_line(1);
  Ref name = Ref::steal(PyUnicode_FromString("dove_probe"));
  return name ? runtime::import_module(name.get(), globals, nullptr) : nullptr;
}

PyObject* probe_body(PyObject* module, const runtime::CompiledModule*) {
  Ref probe = Ref::steal(in_module_frame(module, import_probe));
  if (!probe) {
    return nullptr;
  }
  Ref bare = Ref::steal(PyObject_GetAttrString(probe.get(), "bare_import"));
  if (!bare) {
    PyErr_Clear();
  } else if (!Ref::steal(runtime::import_module(bare.get(), PyModule_GetDict(module), nullptr))) {
    return nullptr;
  }
  return Py_NewRef(module);
}

// A compiled module that the finder serves: its body fails at line 7.
PyObject* failing_body(PyObject* module, const runtime::CompiledModule*) {
  return in_module_frame(module, [](runtime::Frame& frame, PyObject*) -> PyObject* {
    frame.set_line(7);
    PyErr_SetString(PyExc_RuntimeError, "compiled module body failed");
    return nullptr;
  });
}

const runtime::CompiledModule compiled_modules[] = {
    {"__main__", probe_body, 0, 0, 0, DOVE_MODULE_SOURCE_PATH_W},
    {"dove_probe_failing", failing_body, 0, 0, 0, DOVE_MODULE_SOURCE_PATH_W},
    {nullptr, nullptr, 0, 0, 0, nullptr},
};

[[noreturn]] void probe_main(int argc, wchar_t** argv) { launcher::wide_main(argc, argv, compiled_modules); }

}  // namespace

DOVE_WIDE_ENTRY(probe_main)
