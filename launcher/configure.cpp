// Configuring and initialising the embedded runtime. The legacy global
// configuration variables are the runtime's documented embedding interface
// for this; they are deprecated in favour of PyConfig, hence the pragma.
#include <Python.h>

#include "launcher/build_settings.h"
#include "launcher/steps.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace launcher {

int set_configuration_variables(StartUp&) {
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
  return 0;
}

int initialise_runtime(StartUp& state) {
  Py_SetPythonHome(runtime_home);
  // Makes the runtime compute its path configuration from that home now.
  (void)Py_GetPath();
  Py_Initialize();
  Py_NoSiteFlag = 0;
  PySys_SetArgv(state.argc, state.argv);
  return 0;
}

// Start-up makes many objects that live as long as the process and no cycles
// worth collecting: the collector would only scan them again and again. It
// runs normally once the window's event loop starts (the module body turns it
// back on there).
int defer_cyclic_collector(StartUp&) {
  PyGC_Disable();
  return 0;
}

bool verbose() { return Py_VerboseFlag != 0; }

}  // namespace launcher
