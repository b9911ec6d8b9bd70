// Module body of the probe executable. Line 1 imports the test's module
// "dove_probe" under a frame of its own, as the application's body imports its
// modules. If that module names another module in `bare_import`, line 2
// imports it without adding an entry for this frame, so that the traceback
// starts inside the import machinery.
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

PyObject* fail(runtime::Frame& frame) {
  frame.add_traceback_entry();
  frame.pop();
  return nullptr;
}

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

PyObject* probe_body(PyObject* module, const runtime::CompiledModule*) {
  PyObject* globals = PyModule_GetDict(module);
  Ref code = module_code();
  if (!code) {
    return nullptr;
  }
  runtime::Frame frame(reinterpret_cast<PyCodeObject*>(code.get()), globals, globals);
  if (!frame.valid()) {
    return nullptr;
  }

  frame.set_line(1);
  Ref name = Ref::steal(PyUnicode_FromString("dove_probe"));
  Ref probe = Ref::steal(runtime::import_module(name.get(), globals, nullptr));
  if (!probe) {
    return fail(frame);
  }

  frame.set_line(2);
  Ref bare = Ref::steal(PyObject_GetAttrString(probe.get(), "bare_import"));
  if (!bare) {
    PyErr_Clear();
  } else if (!Ref::steal(runtime::import_module(bare.get(), globals, nullptr))) {
    frame.pop();
    return nullptr;
  }
  frame.pop();
  return Py_NewRef(module);
}

// A compiled module that the finder serves: its body fails at line 7.
PyObject* failing_body(PyObject* module, const runtime::CompiledModule*) {
  PyObject* globals = PyModule_GetDict(module);
  Ref code = module_code();
  if (!code) {
    return nullptr;
  }
  runtime::Frame frame(reinterpret_cast<PyCodeObject*>(code.get()), globals, globals);
  if (!frame.valid()) {
    return nullptr;
  }
  frame.set_line(7);
  PyErr_SetString(PyExc_RuntimeError, "compiled module body failed");
  return fail(frame);
}

const runtime::CompiledModule compiled_modules[] = {
    {"__main__", probe_body, 0, 0, 0, DOVE_MODULE_SOURCE_PATH_W},
    {"dove_probe_failing", failing_body, 0, 0, 0, DOVE_MODULE_SOURCE_PATH_W},
    {nullptr, nullptr, 0, 0, 0, nullptr},
};

[[noreturn]] void probe_main(int argc, wchar_t** argv) { launcher::wide_main(argc, argv, compiled_modules); }

}  // namespace

DOVE_WIDE_ENTRY(probe_main)
