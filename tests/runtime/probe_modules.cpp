// The test program's compiled modules: a plain module and a package whose
// bodies record that they ran.
#include "support.h"

#include "runtime/compiled_modules.h"

namespace {

PyObject* probe_body(PyObject* module, const runtime::CompiledModule* entry) {
  if (PyModule_AddStringConstant(module, "ran_from", entry->name) < 0 ||
      PyModule_AddObjectRef(module, "__loader__", reinterpret_cast<PyObject*>(runtime::module_loader_type())) < 0) {
    return nullptr;
  }
  return Py_NewRef(module);
}

const runtime::CompiledModule probe_modules[] = {
    {"dove_runtime_probe", probe_body, 0, 0, 0, L"/nonexistent/dove_runtime_probe.py"},
    {"dove_runtime_probe_package", probe_body, 0, 0, runtime::module_flag_package,
     L"/nonexistent/dove_runtime_probe_package/__init__.py"},
    {nullptr, nullptr, 0, 0, 0, nullptr},
};

}  // namespace

namespace runtime_test {

void register_probe_modules() { runtime::set_compiled_modules(probe_modules); }

}  // namespace runtime_test
