// Configuring and initialising the embedded runtime. The legacy global
// configuration variables are the runtime's documented embedding interface
// for this; they are deprecated in favour of PyConfig, hence the pragma.
#include <Python.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "launcher/build_settings.h"
#include "launcher/steps.h"
#include "platform/process.h"
#include "refs/ref.h"
#include "runtime/os_error.h"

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
  // sys.argv is the command line as given; sys.path gets the program's own
  // folder next, not the folder argv[0] names.
  PySys_SetArgvEx(state.argc, state.argv, 0);
  return 0;
}

// The form module and the bootstrap stand-in lie beside the executable. The
// file the process runs names that folder however the program was started:
// argv[0] is a bare name when a shell or a menu entry found it on PATH, or a
// link in another folder.
int put_program_folder_first(StartUp&) {
  platform::Made<std::string> executable = platform::executable_path();
  if (!executable.ok()) {
    refs::Ref link = refs::Ref::steal(PyUnicode_DecodeFSDefault(platform::executable_link));
    if (link) {
      runtime::raise_os_error(executable.error(), link.get());
    }
    return -1;
  }
  std::filesystem::path folder_path = std::filesystem::path(executable.value()).parent_path();
  refs::Ref folder = refs::Ref::steal(PyUnicode_DecodeFSDefault(folder_path.c_str()));
  refs::Borrowed path = PySys_GetObject("path");
  if (!folder || !path) {
    if (!PyErr_Occurred()) {
      PyErr_SetString(PyExc_RuntimeError, "sys.path is missing");
    }
    return -1;
  }
  return PyList_Insert(path.get(), 0, folder.get());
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
