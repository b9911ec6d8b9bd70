/*
 * Both accessors fetch the sys module's dictionary anew from sys.modules on each call, so no
 * pointer to it is cached here.
 */
#include "runtime/sys_attributes.h"

namespace runtime {

namespace {

// Borrowed; null with an exception set if sys is not loaded.
PyObject* sys_dictionary() {
  PyObject* sys = PyDict_GetItemWithError(PyImport_GetModuleDict(), constants::get(constants::Global::name_sys));
  if (sys == nullptr) {
    if (!PyErr_Occurred()) {
      PyErr_SetString(PyExc_RuntimeError, "sys module not loaded");
    }
    return nullptr;
  }
  return PyModule_GetDict(sys);
}

}  // namespace

PyObject* sys_attribute(constants::Global name) {
  PyObject* dictionary = sys_dictionary();
  // The dictionary owns the value, so a caller that needs it beyond a later change of the
  // attribute must take its own reference.
  return dictionary == nullptr ? nullptr : PyDict_GetItemWithError(dictionary, constants::get(name));
}

int set_sys_attribute(constants::Global name, PyObject* value) {
  PyObject* dictionary = sys_dictionary();
  return dictionary == nullptr ? -1 : PyDict_SetItem(dictionary, constants::get(name), value);
}

}  // namespace runtime
