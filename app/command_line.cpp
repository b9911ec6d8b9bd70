#include "app/command_line.h"

#include <filesystem>
#include <system_error>

#include "app/statements.h"

namespace app {

namespace {

using constants::Global;
using constants::Main;

// 0, or -1 with the runtime's OSError for `given`.
int absolute_path(PyObject* given, std::vector<std::string>& paths) {
  Ref encoded = Ref::steal(PyUnicode_EncodeFSDefault(given));
  if (!encoded) {
    return -1;
  }
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(PyBytes_AS_STRING(encoded.get()), error);
  if (error) {
    // OSError(number, text, filename) makes the subclass for the number, as
    // the runtime's own calls raise it.
    Ref raised = Ref::steal(PyObject_CallFunction(PyExc_OSError, "isO", error.value(), error.message().c_str(), given));
    if (raised) {
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(raised.get())), raised.get());
    }
    return -1;
  }
  paths.push_back(absolute.lexically_normal().string());
  return 0;
}

}  // namespace

int command_line_archives(PyObject* globals, std::vector<std::string>& paths) {
  Ref argv = attribute(global(globals, Main::name_sys), Global::name_argv);
  Ref given = argv ? Ref::steal(PySequence_GetSlice(argv.get(), 1, PY_SSIZE_T_MAX)) : Ref();
  Ref iterator = given ? Ref::steal(PyObject_GetIter(given.get())) : Ref();
  if (!iterator) {
    return -1;
  }
  bool options_ended = false;
  while (Ref path = Ref::steal(PyIter_Next(iterator.get()))) {
    if (!PyUnicode_Check(path.get())) {
      continue;
    }
    if (!options_ended && PyUnicode_CompareWithASCIIString(path.get(), "--") == 0) {
      options_ended = true;
      continue;
    }
    if (absolute_path(path.get(), paths) < 0) {
      return -1;
    }
  }
  return PyErr_Occurred() ? -1 : 0;
}

}  // namespace app
