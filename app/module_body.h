#pragma once

#include <Python.h>

#include "runtime/compiled_modules.h"

namespace app {

// The module body of __main__: returns a new reference to `module`, or null
// with an exception set.
PyObject* module_body(PyObject* module, const runtime::CompiledModule* entry);

}  // namespace app
