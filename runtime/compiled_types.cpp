/*
 * Defines type objects that carry little besides a name, a size and a base, and readies them
 * together with the compiled function and method types. One walk over an ordered table does it: an
 * entry with a base is linked to it, readied, and then given the base's doc string. The accessors
 * only return addresses, so their types are usable once that walk has succeeded.
 */
#include "runtime/compiled_types.h"

#include "constants/slots.h"
#include "runtime/function.h"
#include "runtime/startup.h"

namespace runtime {

namespace {

// A type known by its name only. Subtypes give size zero and so take their
// base's layout.
PyTypeObject named_type(const char* name, Py_ssize_t size) {
  return PyTypeObject{
      .ob_base = PyVarObject_HEAD_INIT(nullptr, 0).tp_name = name,
      .tp_basicsize = size,
      .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
  };
}

// A size of sizeof(PyObject) is a bare object header with no fields; the types given 0 inherit
// their size from the base set in ready_with_base.
PyTypeObject cell_type = named_type("compiled_cell", sizeof(PyObject));
PyTypeObject generator_type = named_type("compiled_generator", 0);
PyTypeObject coroutine_type = named_type("compiled_coroutine", 0);
PyTypeObject coroutine_wrapper_type = named_type("compiled_coroutine_wrapper", sizeof(PyObject));
PyTypeObject aiter_wrapper_type = named_type("compiled_aiter_wrapper", sizeof(PyObject));
PyTypeObject async_generator_type = named_type("compiled_async_generator", 0);
PyTypeObject asend_type = named_type("compiled_async_generator_asend", sizeof(PyObject));
PyTypeObject athrow_type = named_type("compiled_async_generator_athrow", sizeof(PyObject));
PyTypeObject wrapped_value_type = named_type("compiled_async_generator_wrapped_value", sizeof(PyObject));
PyTypeObject frame_type = named_type("compiled_frame", 0);

struct TypeAndBase {
  PyTypeObject* type;
  PyTypeObject* base;  // null: object
};

// Readying gives a type without a doc string its own __doc__ of None, which
// would hide the base's: compiled functions answer __doc__ as functions do.
int take_base_doc(PyTypeObject* type) {
  // Runs after PyType_Ready, which creates the type's dict and puts the None there that this
  // replaces.
  PyObject* name = constants::get(constants::Global::name_dunder_doc);
  PyObject* doc = PyDict_GetItemWithError(type->tp_base->tp_dict, name);
  if (doc == nullptr) {
    // A null without an exception means the base's own dict has no __doc__, which is no failure:
    // the type then keeps its None.
    return PyErr_Occurred() ? -1 : 0;
  }
  if (PyDict_SetItem(type->tp_dict, name, doc) < 0) {
    return -1;
  }
  // Writing to tp_dict directly bypasses type attribute assignment, so the cached lookups have to
  // be invalidated by hand.
  PyType_Modified(type);
  return 0;
}

int ready_with_base(PyTypeObject* type, PyTypeObject* base) {
  if (base == nullptr) {
    return PyType_Ready(type);
  }
  // The base must be in place before readying, since PyType_Ready inherits size and slots from it
  // and would otherwise choose object.
  type->tp_base = base;
  if (PyType_Ready(type) < 0) {
    return -1;
  }
  return take_base_doc(type);
}

}  // namespace

PyTypeObject* compiled_generator_type() { return &generator_type; }
PyTypeObject* compiled_coroutine_type() { return &coroutine_type; }
PyTypeObject* compiled_async_generator_type() { return &async_generator_type; }

int ready_compiled_types() {
  const TypeAndBase order[] = {
      {&cell_type, nullptr},
      {&generator_type, &PyGen_Type},
      {&coroutine_type, &PyCoro_Type},
      {&coroutine_wrapper_type, nullptr},
      {&aiter_wrapper_type, nullptr},
      {&async_generator_type, &PyAsyncGen_Type},
      {&asend_type, nullptr},
      {&athrow_type, nullptr},
      {&wrapped_value_type, nullptr},
      {compiled_function_type(), &PyFunction_Type},
      {compiled_method_type(), &PyMethod_Type},
      {&frame_type, &PyFrame_Type},
  };
  // The first failure ends the walk with its exception set; types readied before it stay ready.
  for (const TypeAndBase& entry : order) {
    if (ready_with_base(entry.type, entry.base) < 0) {
      return -1;
    }
  }
  return 0;
}

}  // namespace runtime
