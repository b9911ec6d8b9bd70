// How the loader gives up: a damaged blob leaves nothing to go on with. Every
// message goes to standard output, which is flushed before the abort.
#pragma once

#include <Python.h>

namespace constants {

// Through C stdio: used before any runtime object is trusted.
[[noreturn]] void abort_with_line(const char* line);
[[noreturn]] void abort_corrupted_blob();

// Formats into a 4096-byte buffer and prints it through the runtime's builtin
// print (end="", file=sys.stdout), so it lands in the same stream, in order,
// as the program's own output.
[[noreturn]] void report_and_abort(PyObject* builtins_module, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// For a runtime failure while making a value: prints the runtime's error,
// then the report.
[[noreturn]] void abort_unmade_value(PyObject* builtins_module);

}  // namespace constants
