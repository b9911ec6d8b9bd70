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

  // Looked up once so compiled code does not search builtins on every use.
  PyObject* builtin_type = nullptr;
  PyObject* builtin_len = nullptr;
  PyObject* builtin_range = nullptr;
  PyObject* builtin_repr = nullptr;
  PyObject* builtin_int = nullptr;
  PyObject* builtin_iter = nullptr;
  // Refreshed whenever a program assigns these names in builtins.
  PyObject* builtin_open = nullptr;
  PyObject* builtin_import = nullptr;
  PyObject* builtin_print = nullptr;

  // The runtime's default slots for classes that define __init__ / __iter__.
  initproc default_init_slot = nullptr;
  getiterfunc default_iter_slot = nullptr;
};

Kept& kept();

}  // namespace runtime
