/*
 * Copies constants so that a caller can change the result without touching the original. A table
 * maps exact types to copy functions, or to null for values that can be shared. The container
 * copiers call deep_copy_constant again for their items, so nesting is followed to any depth the
 * stack allows. prepare_deep_copy_table must succeed first: with an empty table every value is
 * refused.
 */
#include "runtime/deep_copy.h"

#include "constants/slots.h"
#include "refs/ref.h"

#include <cstddef>

namespace runtime {

using refs::Ref;

namespace {

using Copier = PyObject* (*)(PyObject*);

struct CopyRule {
  PyTypeObject* type;
  Copier copy;  // null: values are shared
};

// The table holds 21 rules, 6 that copy and 15 that share. add_rule relies on this bound, so raise
// it before going past 24.
constexpr std::size_t rule_capacity = 24;
CopyRule rules[rule_capacity];
std::size_t rule_count = 0;

PyObject* copy_dict(PyObject* value) {
  Ref copy = Ref::steal(PyDict_New());
  if (!copy) {
    return nullptr;
  }
  Py_ssize_t position = 0;
  PyObject *key, *item;
  while (PyDict_Next(value, &position, &key, &item)) {
    // Keys are shared, being hashable. PyDict_SetItem takes its own reference to the copy, so
    // item_copy still releases the one it holds.
    Ref item_copy = Ref::steal(deep_copy_constant(item));
    if (!item_copy || PyDict_SetItem(copy.get(), key, item_copy.get()) < 0) {
      return nullptr;
    }
  }
  return copy.release();
}

PyObject* copy_list(PyObject* value) {
  Py_ssize_t size = PyList_GET_SIZE(value);
  Ref copy = Ref::steal(PyList_New(size));
  if (!copy) {
    return nullptr;
  }
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* item_copy = deep_copy_constant(PyList_GET_ITEM(value, i));
    if (item_copy == nullptr) {
      return nullptr;
    }
    // The list takes over the reference, so nothing is released here. After an early return the
    // unfilled slots are null, which the list's destructor accepts.
    PyList_SET_ITEM(copy.get(), i, item_copy);
  }
  return copy.release();
}

PyObject* copy_tuple(PyObject* value) {
  Py_ssize_t size = PyTuple_GET_SIZE(value);
  Ref copy = Ref::steal(PyTuple_New(size));
  if (!copy) {
    return nullptr;
  }
  bool changed = false;
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* item = PyTuple_GET_ITEM(value, i);
    PyObject* item_copy = deep_copy_constant(item);
    if (item_copy == nullptr) {
      return nullptr;
    }
    // A shared item comes back as the same object, so identity tells whether anything was copied.
    // (1, "a") is returned itself, while (1, [2]) becomes a new tuple with a new list.
    changed = changed || item_copy != item;
    PyTuple_SET_ITEM(copy.get(), i, item_copy);
  }
  // Nothing inside could change, so neither can the tuple.
  return changed ? copy.release() : Py_NewRef(value);
}

// Set members are hashable and so already immutable.
PyObject* copy_set(PyObject* value) { return PySet_New(value); }

PyObject* copy_bytearray(PyObject* value) {
  return PyByteArray_FromStringAndSize(PyByteArray_AS_STRING(value), PyByteArray_GET_SIZE(value));
}

PyObject* copy_generic_alias(PyObject* value) {
  Ref origin = Ref::steal(PyObject_GetAttr(value, constants::get(constants::Global::name_dunder_origin)));
  Ref arguments = Ref::steal(PyObject_GetAttr(value, constants::get(constants::Global::name_dunder_args)));
  if (!origin || !arguments) {
    return nullptr;
  }
  // For list[int] the arguments are (int,), which the tuple rule returns unchanged; only the alias
  // object is new.
  Ref arguments_copy = Ref::steal(deep_copy_constant(arguments.get()));
  if (!arguments_copy) {
    return nullptr;
  }
  return Py_GenericAlias(origin.get(), arguments_copy.get());
}

void add_rule(PyTypeObject* type, Copier copy) { rules[rule_count++] = CopyRule{type, copy}; }

// The union type has no exported name; `int | str` is one of its values.
PyTypeObject* union_type() {
  Ref value =
      Ref::steal(PyNumber_Or(reinterpret_cast<PyObject*>(&PyLong_Type), reinterpret_cast<PyObject*>(&PyUnicode_Type)));
  // The type pointer is borrowed and stays valid after the sample value is released, because the
  // union type is built into the runtime.
  return value ? Py_TYPE(value.get()) : nullptr;
}

const CopyRule* rule_for(PyTypeObject* type) {
  for (std::size_t i = 0; i < rule_count; ++i) {
    // Subtypes do not match: bool has its own rule although it derives from int, and an instance
    // of a dict subclass is refused.
    if (rules[i].type == type) {
      return &rules[i];
    }
  }
  return nullptr;
}

}  // namespace

int prepare_deep_copy_table() {
  PyTypeObject* union_values = union_type();
  if (union_values == nullptr) {
    return -1;
  }
  // Starting from zero lets a repeated call rebuild the table instead of appending to it. The one
  // step that can fail comes earlier, so a failure leaves the old rules in place.
  rule_count = 0;
  add_rule(&PyDict_Type, copy_dict);
  add_rule(&PyList_Type, copy_list);
  add_rule(&PyTuple_Type, copy_tuple);
  add_rule(&PySet_Type, copy_set);
  add_rule(&PyByteArray_Type, copy_bytearray);
  add_rule(&Py_GenericAliasType, copy_generic_alias);
  PyTypeObject* const shared[] = {
      union_values,         &PyBytes_Type,
      &PyUnicode_Type,      &PyLong_Type,
      Py_TYPE(Py_None),     &PyBool_Type,
      &PyFloat_Type,        &PyRange_Type,
      &PyType_Type,         &PySlice_Type,
      &PyComplex_Type,      &PyCFunction_Type,
      Py_TYPE(Py_Ellipsis), Py_TYPE(Py_NotImplemented),
      &PyFrozenSet_Type,
  };
  for (PyTypeObject* type : shared) {
    add_rule(type, nullptr);
  }
  return 0;
}

// Returns a new reference, even for a shared value, or null with an exception set. No record of
// visited objects is kept: a list reached twice is copied twice, and the constants must contain no
// cycles.
PyObject* deep_copy_constant(PyObject* value) {
  const CopyRule* rule = rule_for(Py_TYPE(value));
  if (rule == nullptr) {
    PyErr_Format(PyExc_SystemError, "no copy rule for constants of type %.200s", Py_TYPE(value)->tp_name);
    return nullptr;
  }
  return rule->copy != nullptr ? rule->copy(value) : Py_NewRef(value);
}

}  // namespace runtime
