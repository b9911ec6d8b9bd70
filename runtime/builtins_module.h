// The builtins module gets the class "compiled_module", a subtype of the
// module type whose attribute assignment also refreshes the open, __import__
// and print that compiled code keeps (runtime::kept()).
#pragma once

#include <Python.h>

namespace runtime {

// Readies the class and gives it to `builtins_module`.
int give_compiled_module_class(PyObject* builtins_module);

}  // namespace runtime
