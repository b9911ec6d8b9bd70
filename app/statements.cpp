#include "app/statements.h"

#include "runtime/names.h"

#include <cassert>

namespace app {

PyObject* globals_of(PyObject* function) {
  // Compiled functions are a subtype of the runtime's function type, which
  // PyFunction_GetGlobals does not accept.
  return reinterpret_cast<PyFunctionObject*>(function)->func_globals;
}

Ref global(PyObject* globals, constants::Main name) {
  assert(!PyErr_Occurred());
  return Ref::steal(runtime::load_global(globals, constants::get(name)));
}

Ref attribute(const Ref& object, constants::Main name) {
  if (!object) return Ref();
  return Ref::steal(PyObject_GetAttr(object.get(), constants::get(name)));
}

Ref call(const Ref& callable, std::initializer_list<PyObject*> args) {
  if (!callable) return Ref();
  for (PyObject* argument : args) {
    if (argument == nullptr) return Ref();
  }
  return Ref::steal(PyObject_Vectorcall(callable.get(), args.begin(), args.size(), nullptr));
}

int bind(PyObject* globals, constants::Main name, const Ref& value) {
  if (!value) return -1;
  return PyDict_SetItem(globals, constants::get(name), value.get());
}

}  // namespace app
