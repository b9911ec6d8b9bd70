// The code objects of __main__: they carry no bytecode, and give the module
// body and the application's functions their names, parameters, first lines
// and file in frames and tracebacks.
#pragma once

#include <Python.h>

namespace app {

struct CodeObjects {
  PyCodeObject* lambda = nullptr;
  PyCodeObject* module = nullptr;
  PyCodeObject* browse_files = nullptr;
  PyCodeObject* change_info_file = nullptr;
  PyCodeObject* finish = nullptr;
  PyCodeObject* save_data = nullptr;
};

// Made on the first call and kept for the process. A code object the runtime
// could not make is null; its error has been reported.
const CodeObjects& code_objects();

}  // namespace app
