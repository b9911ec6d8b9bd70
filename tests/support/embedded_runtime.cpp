/*
 * Starts the interpreter from an isolated configuration with a fixed home and program name; the
 * first failing step skips the later ones.
 */
#include "embedded_runtime.h"

#include <Python.h>

namespace test_support {

bool start_isolated_runtime() {
  PyConfig config;
  PyConfig_InitIsolatedConfig(&config);
  PyStatus status = PyConfig_SetString(&config, &config.home, L"" DOVE_RUNTIME_HOME);
  if (!PyStatus_Exception(status)) {
    status = PyConfig_SetString(&config, &config.program_name, L"" DOVE_RUNTIME_EXECUTABLE);
  }
  if (!PyStatus_Exception(status)) {
    status = Py_InitializeFromConfig(&config);
  }
  // Runs on failure too, releasing the strings the configuration owns.
  PyConfig_Clear(&config);
  return !PyStatus_Exception(status);
}

}  // namespace test_support
