// Constants are made once and shared. Compiled code that hands out a mutable
// constant (a list display, a dict display, ...) hands out a deep copy, so a
// caller changing it cannot change the constant.
#pragma once

#include <Python.h>

namespace runtime {

// Records, per constant type, whether values are copied or shared. Part of
// prepare_compiled_runtime().
int prepare_deep_copy_table();

// dict, list, tuple, set, bytearray and generic-alias values are copied
// deeply (a tuple holding nothing to copy is shared); values of the immutable
// constant types are shared. A value of any other type fails with
// SystemError: compiled code makes no such constant. New reference, or null
// with an exception set.
PyObject* deep_copy_constant(PyObject* value);

}  // namespace runtime
