// Configuring and initialising the embedded runtime. The legacy global
// configuration variables are the runtime's documented embedding interface
// for this; they are deprecated in favour of PyConfig, hence the pragma.
#include <Python.h>

#include "launcher/build_settings.h"
#include "launcher/steps.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace launcher {

void set_configuration_variables() {
  Py_DebugFlag = 0;
  Py_InspectFlag = 0;
  Py_InteractiveFlag = 0;
  Py_OptimizeFlag = 0;
  Py_DontWriteBytecodeFlag = 0;
  Py_NoUserSiteDirectory = 0;
  Py_IgnoreEnvironmentFlag = 0;
  Py_VerboseFlag = 0;
  Py_BytesWarningFlag = 0;
  Py_UTF8Mode = 0;
  // No warnings about the path configuration of a runtime found at a fixed
  // home; site is imported by the launcher itself, later.
  Py_FrozenFlag = 1;
  Py_NoSiteFlag = 1;
}

void initialise_runtime(int argc, wchar_t** argv) {
  Py_SetPythonHome(runtime_home);
  // Makes the runtime compute its path configuration from that home now.
  (void)Py_GetPath();
  Py_Initialize();
  Py_NoSiteFlag = 0;
  PySys_SetArgv(argc, argv);
}

bool verbose() { return Py_VerboseFlag != 0; }

}  // namespace launcher
