// Reference for the start-up benchmark: the same runtime library embedded
// with no launcher work beyond what the runtime needs to import site,
// inspect and types. The distance from dove to this is the launcher's own.
#include <Python.h>

#include <initializer_list>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

int main() {
  wchar_t program[] = L"plain_embed";
  wchar_t* argv[] = {program, nullptr};
  Py_FrozenFlag = 1;
  Py_SetPythonHome(L"" DOVE_RUNTIME_HOME);
  Py_Initialize();
  PySys_SetArgv(1, argv);
  for (const char* name : {"inspect", "types"}) {
    PyObject* module = PyImport_ImportModule(name);
    if (module == nullptr) {
      PyErr_Print();
      Py_Exit(1);
    }
    Py_DECREF(module);
  }
  Py_Exit(0);
}
