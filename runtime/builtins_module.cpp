#include "runtime/builtins_module.h"

#include "constants/slots.h"
#include "runtime/kept.h"

namespace runtime {

namespace {

int set_attribute_and_refresh(PyObject* module, PyObject* name, PyObject* value);

// The layout (size zero) and everything but attribute assignment come from
// the module type, set as tp_base when readied.
PyTypeObject module_type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0).tp_name = "compiled_module",
    .tp_setattro = set_attribute_and_refresh,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
};

bool same_name(PyObject* name, constants::Global slot) {
  PyObject* known = constants::get(slot);
  return name == known || PyUnicode_Compare(name, known) == 0;
}

// The kept reference that assigning builtins.`name` replaces, or null.
PyObject** kept_slot_for(PyObject* name) {
  if (!PyUnicode_Check(name)) {
    return nullptr;
  }
  if (same_name(name, constants::Global::name_open)) {
    return &kept().builtin_open;
  }
  if (same_name(name, constants::Global::name_dunder_import)) {
    return &kept().builtin_import;
  }
  if (same_name(name, constants::Global::name_print)) {
    return &kept().builtin_print;
  }
  return nullptr;
}

// `value` is null when the attribute is deleted; compiled code then finds
// the kept reference missing, as it would find the name missing.
int set_attribute_and_refresh(PyObject* module, PyObject* name, PyObject* value) {
  if (PyObject_GenericSetAttr(module, name, value) < 0) {
    return -1;
  }
  PyObject** slot = kept_slot_for(name);
  if (slot != nullptr) {
    Py_XSETREF(*slot, Py_XNewRef(value));
  }
  return 0;
}

}  // namespace

int give_compiled_module_class(PyObject* builtins_module) {
  module_type.tp_base = &PyModule_Type;
  if (PyType_Ready(&module_type) < 0) {
    return -1;
  }
  Py_SET_TYPE(builtins_module, &module_type);
  return 0;
}

}  // namespace runtime
