// The compiled object types besides functions and methods. This program never
// makes generators, coroutines or cells of its own; the types exist so code
// that asks for them (inspect, types, the comparison of `type`) finds them,
// readied in their fixed order by ready_compiled_types().
#pragma once

#include <Python.h>

namespace runtime {

PyTypeObject* compiled_generator_type();
PyTypeObject* compiled_coroutine_type();
PyTypeObject* compiled_async_generator_type();

}  // namespace runtime
