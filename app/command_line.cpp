#include "app/command_line.h"

#include "app/statements.h"
#include "platform/file_io.h"
#include "runtime/os_error.h"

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
  platform::Made<std::string> absolute = platform::absolute_path(PyBytes_AS_STRING(encoded.get()));
  if (!absolute.ok()) {
    runtime::raise_os_error(absolute.error(), given);
    return -1;
  }
  paths.push_back(absolute.value());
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
