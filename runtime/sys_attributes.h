// Attributes of the sys module, by the names of the global constants. They
// live in the module's dictionary, which is where PySys_GetObject and
// PySys_SetObject read and write them.
#pragma once

#include <Python.h>

#include "constants/slots.h"

namespace runtime {

// Borrowed reference; null when missing (no exception) or with an exception
// set when the lookup itself failed.
PyObject* sys_attribute(constants::Global name);

// 0, or -1 with an exception set.
int set_sys_attribute(constants::Global name, PyObject* value);

}  // namespace runtime
