// The application's functions: native implementations that run as compiled
// functions of __main__.
#pragma once

#include <Python.h>

#include <memory>

#include "constants/module_functions.h"

namespace app {

class HeldArchive;
struct BegunRewrite;

// The function objects of the module's text (constants/module_functions.h).
enum class Function {
#define DOVE_FUNCTION(id, docstring) id,
  DOVE_FUNCTIONS(DOVE_FUNCTION)
#undef DOVE_FUNCTION
};

// A new function object of `module` for `which`, with its name, code object
// and docstring; null with an exception set.
PyObject* make_function(Function which, PyObject* module);

// Implementations. `function` is the compiled function being called; `args`
// holds exactly as many arguments as its code object has parameters.
PyObject* change_info_file(PyObject* function, PyObject* const* args);
PyObject* save_data(PyObject* function, PyObject* const* args);
// save_data(path, data) as the conversion calls it, over the job archive that
// the conversion holds: the members copied come from the file the
// description was read from. `begun` (may be null) is the rewrite the
// conversion began into its temporary archive, copy under way.
PyObject* save_data_holding(PyObject* function, PyObject* path, PyObject* data, const HeldArchive& held,
                            std::unique_ptr<BegunRewrite> begun);
PyObject* browse_files(PyObject* function, PyObject* const* args);
PyObject* finish(PyObject* function, PyObject* const* args);
PyObject* run_handler(PyObject* function, PyObject* const* args);

}  // namespace app
