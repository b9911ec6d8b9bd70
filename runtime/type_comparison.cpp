/*
 * Hooks the comparison slot of `type` itself: for == and !=, each compiled type is swapped for its
 * runtime counterpart, then the original comparison decides. patch_type_comparison saves that
 * original before installing the hook, because compare_types calls it without a null check.
 */
#include "runtime/type_comparison.h"

#include <Python.h>

#include "runtime/compiled_types.h"
#include "runtime/function.h"

namespace runtime {

namespace {

richcmpfunc runtime_comparison = nullptr;

// For equality only, a compiled type stands for the runtime type it copies.
PyObject* runtime_counterpart(PyObject* object) {
  struct Counterpart {
    PyTypeObject* compiled;
    PyTypeObject* runtime;
  };
  const Counterpart counterparts[] = {
      {compiled_function_type(), &PyFunction_Type},
      {compiled_method_type(), &PyMethod_Type},
      {compiled_generator_type(), &PyGen_Type},
      {compiled_coroutine_type(), &PyCoro_Type},
      {compiled_async_generator_type(), &PyAsyncGen_Type},
  };
  for (const Counterpart& counterpart : counterparts) {
    // Matches by identity, so a subclass of a compiled type, or an operand that is no type at all,
    // comes back unchanged.
    if (object == reinterpret_cast<PyObject*>(counterpart.compiled)) {
      return reinterpret_cast<PyObject*>(counterpart.runtime);
    }
  }
  return object;
}

PyObject* compare_types(PyObject* left, PyObject* right, int op) {
  if (op == Py_EQ || op == Py_NE) {
    left = runtime_counterpart(left);
    right = runtime_counterpart(right);
  }
  return runtime_comparison(left, right, op);
}

}  // namespace

void patch_type_comparison() {
  // A second pass would save compare_types as its own original, and each comparison would then
  // recurse without end.
  if (runtime_comparison != nullptr) {
    return;
  }
  runtime_comparison = PyType_Type.tp_richcompare;
  PyType_Type.tp_richcompare = compare_types;
}

}  // namespace runtime
