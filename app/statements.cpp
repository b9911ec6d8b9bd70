#include "app/statements.h"

#include "runtime/names.h"

#include <cassert>
#include <vector>

namespace app {

PyObject* globals_of(PyObject* function) {
  // Compiled functions are a subtype of the runtime's function type, which
  // PyFunction_GetGlobals does not accept.
  return reinterpret_cast<PyFunctionObject*>(function)->func_globals;
}

Ref global(PyObject* globals, constants::Main name) {
  // A lookup made with an exception pending would run past an earlier failure.
  assert(!PyErr_Occurred());
  return Ref::steal(runtime::load_global(globals, constants::get(name)));
}

namespace {

Ref attribute_named(const Ref& object, PyObject* name) {
  if (!object) {
    return Ref();
  }
  return Ref::steal(PyObject_GetAttr(object.get(), name));
}

}  // namespace

Ref attribute(const Ref& object, constants::Main name) { return attribute_named(object, constants::get(name)); }

Ref attribute(const Ref& object, constants::Global name) { return attribute_named(object, constants::get(name)); }

Ref call(const Ref& callable, std::initializer_list<PyObject*> args) {
  if (!callable) {
    return Ref();
  }
  for (PyObject* argument : args) {
    // Vectorcall accepts no null argument; here null means an operand that failed.
    if (argument == nullptr) {
      return Ref();
    }
  }
  return Ref::steal(PyObject_Vectorcall(callable.get(), args.begin(), args.size(), nullptr));
}

Ref file_system_text(const std::string& path) {
  return Ref::steal(PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
}

Ref tuple_of(std::initializer_list<PyObject*> items) {
  Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
  if (!tuple) {
    return Ref();
  }
  Py_ssize_t index = 0;
  for (PyObject* item : items) {
    if (item == nullptr) {
      return Ref();
    }
    // The tuple takes over a reference, so the borrowed item gets a new one. On a later null item,
    // dropping the partly filled tuple releases those already stored.
    PyTuple_SET_ITEM(tuple.get(), index++, Py_NewRef(item));
  }
  return tuple;
}

Ref formatted(constants::Main form, std::initializer_list<PyObject*> values) {
  Ref tuple = tuple_of(values);
  return tuple ? Ref::steal(PyUnicode_Format(constants::get(form), tuple.get())) : Ref();
}

Ref item(const Ref& object, PyObject* key) {
  if (!object) {
    return Ref();
  }
  return Ref::steal(PyObject_GetItem(object.get(), key));
}

Ref call(const Ref& callable, std::initializer_list<PyObject*> args, std::initializer_list<Keyword> keywords) {
  if (!callable) {
    return Ref();
  }
  // Vectorcall reads keyword values straight after the positional ones: args {a, b} with one
  // keyword k=v give the array a, b, v, the names (k) and a count of 2, which leaves the keyword
  // out.
  std::vector<PyObject*> values(args);
  for (const Keyword& keyword : keywords) {
    values.push_back(keyword.value);
  }
  for (PyObject* value : values) {
    if (value == nullptr) {
      return Ref();
    }
  }
  Ref names = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(keywords.size())));
  if (!names) {
    return Ref();
  }
  Py_ssize_t index = 0;
  for (const Keyword& keyword : keywords) {
    PyTuple_SET_ITEM(names.get(), index++, Py_NewRef(constants::get(keyword.name)));
  }
  return Ref::steal(PyObject_Vectorcall(callable.get(), values.data(), args.size(), names.get()));
}

int bind(PyObject* globals, constants::Main name, const Ref& value) {
  if (!value) {
    return -1;
  }
  // The dictionary takes its own reference; the caller's Ref keeps its own.
  return PyDict_SetItem(globals, constants::get(name), value.get());
}

}  // namespace app
