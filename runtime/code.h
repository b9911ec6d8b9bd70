// Code objects without bytecode: they give compiled functions and module
// bodies their names, parameter names, first lines and file for frames,
// tracebacks and introspection.
#pragma once

#include <Python.h>

#include "refs/ref.h"

namespace runtime {

// The flag for code without free or cell variables; the 3.11 headers no
// longer name it, but the runtime keeps its meaning for code objects.
inline constexpr int code_flag_no_free = 0x0040;

struct CodeSpec {
  refs::Borrowed name;      // e.g. a constant
  int parameter_count;      // positional parameters
  int flags;                // CO_* flags
  refs::Borrowed varnames;  // a tuple: parameters first, then locals
  refs::Borrowed filename;
  int first_line;
};

// New reference, or null with an exception set.
PyCodeObject* make_code(const CodeSpec& shape);

}  // namespace runtime
