// The runtime's OSError for a system error number that a call of the
// platform layer handed back, raised the way the runtime's own calls raise it.
#pragma once

#include <Python.h>

namespace runtime {

// Sets OSError(number, strerror(number)[, filename]), which the runtime turns
// into the subclass for the number (FileNotFoundError for ENOENT ...), as
// PyErr_SetFromErrnoWithFilenameObject does without reading errno.
// `filename` may be null. Leaves an exception set whatever happens.
void raise_os_error(int error_number, PyObject* filename = nullptr);

}  // namespace runtime
