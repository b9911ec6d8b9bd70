// The compiled-function constructor. A compiled function is a subtype of the
// runtime's function type whose call runs native code.
#pragma once

#include <Python.h>

#include "refs/ref.h"

namespace runtime {

// Called with exactly co_argcount positional arguments (borrowed). Returns a
// new reference, or null with an exception set.
using NativeImpl = PyObject* (*)(PyObject* function, PyObject* const* args);

struct FunctionSpec {
  NativeImpl impl;
  refs::Borrowed name;      // also the qualified name
  PyCodeObject* code;       // the caller's reference, as for the fields beside it
  refs::Borrowed module;    // the module object: globals and __module__
  refs::Borrowed doc;       // may be null (None)
  refs::Borrowed defaults;  // a tuple, may be null
};

// New reference, or null with an exception set.
PyObject* make_function(const FunctionSpec& shape);

// The native code a compiled function runs; null for any other object.
NativeImpl native_impl_of(PyObject* object);

PyTypeObject* compiled_function_type();
PyTypeObject* compiled_method_type();

}  // namespace runtime
