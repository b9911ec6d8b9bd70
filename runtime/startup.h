// What the launcher's start-up sequence asks of the compiled-module runtime.
// Each function returns 0, or -1 with a runtime exception set, unless it says
// otherwise.
#pragma once

#include <Python.h>

namespace runtime {

// Imports and keeps builtins; gives the builtins module the class
// "compiled_module", whose attribute assignment refreshes the kept open,
// __import__ and print.
int prepare_compiled_runtime();

// Checks that type, len, range, repr, int and iter (in this order) are in
// the builtins dictionary, then looks up open, __import__ and print and keeps
// them. A missing name fails with no exception set.
int keep_builtins();

// Readies the twelve compiled object types, in their fixed order.
int ready_compiled_types();

// Patches the comparison of `type` so compiled types compare equal to the
// runtime's own, and makes freed tracebacks reusable.
int adjust_runtime();

// Readies the module-loader and resource-reader types and inserts the finder
// at sys.meta_path[2] (or at the end of a shorter list). Runs once.
int register_finder();

// Replaces inspect.getgeneratorstate / getcoroutinestate by versions that
// know compiled generators and coroutines.
int patch_inspect(PyObject* inspect_module);
// Replaces types.coroutine by a version that marks compiled generator
// functions as iterable coroutines.
int patch_types(PyObject* types_module);
// Makes types._GeneratorWrapper recognise compiled generators; the helper
// module it runs is removed from sys.modules again.
int patch_generator_wrapper();

}  // namespace runtime
