// Global lookup and imports as compiled module code performs them.
#pragma once

#include <Python.h>

namespace runtime {

// Module dictionary first, then builtins; otherwise NameError
// "name '%s' is not defined". New reference, or null with an exception set.
PyObject* load_global(PyObject* module_dict, PyObject* name);

// The same lookup for a name that may be absent: new reference; null without
// an exception when neither dictionary binds `name`, null with one when the
// lookup itself fails.
PyObject* find_global(PyObject* module_dict, PyObject* name);

// The builtin __import__ kept from builtins (borrowed); null with an
// ImportError set when builtins has none.
PyObject* import_function();

// builtins.__import__(name, globals, None, fromlist, 0). `fromlist` may be
// null (None). New reference, or null with an exception set.
PyObject* import_module(PyObject* name, PyObject* globals, PyObject* fromlist);

// `from module import name`, with the submodule fallback and the ImportError
// "cannot import name %R from %R (%S)". New reference or null.
PyObject* import_from(PyObject* module, PyObject* name);

}  // namespace runtime
