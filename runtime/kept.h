// Runtime objects that the launcher takes once at start-up and keeps for the
// life of the process. All pointers are strong references that are never
// released.
#pragma once

#include <Python.h>

namespace runtime {

struct Kept {
  PyObject* builtins_module = nullptr;
  PyObject* builtins_dict = nullptr;
  PyObject* version_info = nullptr;
  PyObject* compilation_info = nullptr;  // the "__torvex_version__" record

  // Looked up once so that start-up and compiled code do not search
  // builtins on every use; refreshed whenever a program assigns these names
  // in builtins.
  PyObject* builtin_open = nullptr;
  PyObject* builtin_import = nullptr;
  PyObject* builtin_print = nullptr;
};

Kept& kept();

}  // namespace runtime
