// The code objects of __main__: they carry no bytecode, and give the module
// body and the application's functions their names, parameters, first lines
// and file in frames and tracebacks. What each one holds is what the module's
// text states (constants/module_functions.h, read from app/dove.py).
#pragma once

#include <Python.h>

#include "constants/module_functions.h"

namespace app {

struct CodeObjects {
#define DOVE_CODE_OBJECT(id, first_line, parameters, kind, variables, docstring) PyCodeObject* id = nullptr;
  DOVE_CODE_OBJECTS(DOVE_CODE_OBJECT)
#undef DOVE_CODE_OBJECT
};

// Made on the first call and kept for the process. A code object the runtime
// could not make is null; its error has been reported.
const CodeObjects& code_objects();

}  // namespace app

// The indices of a function's local variables in its frame, in the order of
// its code object's variable names: `enum Local { DOVE_LOCALS(save_data) };`
// gives local_file_path, local_data, ...
#define DOVE_LOCAL_INDEX(variable) local_##variable,
#define DOVE_LOCALS(id) DOVE_VARIABLES_##id(DOVE_LOCAL_INDEX)
