#include "runtime/names.h"

#include "constants/slots.h"
#include "refs/ref.h"
#include "runtime/kept.h"

namespace runtime {

using refs::Ref;

namespace {

using constants::Global;

PyObject* constant(Global slot) { return constants::get(slot); }

// Null without an exception when the attribute is missing; an error while
// looking it up propagates.
PyObject* attribute_if_present(PyObject* object, PyObject* name) {
  PyObject* value = PyObject_GetAttr(object, name);
  if (value == nullptr && PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Clear();
  }
  return value;
}

bool is_nonempty_text(PyObject* value) {
  return value != nullptr && PyUnicode_Check(value) && PyUnicode_GET_LENGTH(value) > 0;
}

// The package part of a module name: the module itself for a package,
// otherwise everything before the last dot.
PyObject* package_from_name(PyObject* dict) {
  PyObject* name = PyDict_GetItemWithError(dict, constant(Global::name_dunder_name));
  if (name == nullptr || !PyUnicode_Check(name)) {
    return nullptr;
  }
  if (PyDict_GetItemWithError(dict, constant(Global::name_dunder_path)) != nullptr) {
    return Py_NewRef(name);
  }
  if (PyErr_Occurred()) {
    return nullptr;
  }
  Py_ssize_t length = PyUnicode_GET_LENGTH(name);
  Py_ssize_t dot = PyUnicode_FindChar(name, '.', 0, length, -1);
  if (dot == -2) {
    return nullptr;
  }
  return PyUnicode_Substring(name, 0, dot < 0 ? 0 : dot);
}

PyObject* package_from_spec(PyObject* dict) {
  PyObject* shape = PyDict_GetItemWithError(dict, constant(Global::name_dunder_spec));
  if (shape == nullptr || shape == Py_None) {
    return nullptr;
  }
  return attribute_if_present(shape, constant(Global::name_parent));
}

// The package `module` belongs to, as the import system works it out:
// __package__, else __spec__.parent, else from __name__. Null, without an
// exception, when there is none.
PyObject* package_of(PyObject* module) {
  PyObject* dict = PyModule_GetDict(module);
  PyObject* package = PyDict_GetItemWithError(dict, constant(Global::name_dunder_package));
  if (package != nullptr && package != Py_None) {
    return Py_NewRef(package);
  }
  if (PyErr_Occurred()) {
    return nullptr;
  }
  Ref from_spec = Ref::steal(package_from_spec(dict));
  if (from_spec || PyErr_Occurred()) {
    return from_spec.release();
  }
  return package_from_name(dict);
}

// sys.modules["package.name"] after importing it; null when there is no
// package, the import fails or leaves no entry.
PyObject* import_submodule(PyObject* module, PyObject* name) {
  Ref package = Ref::steal(package_of(module));
  if (!is_nonempty_text(package.get())) {
    return nullptr;
  }
  Ref full_name = Ref::steal(PyUnicode_FromFormat("%U.%U", package.get(), name));
  if (!full_name) {
    return nullptr;
  }
  Ref imported = Ref::steal(import_module(full_name.get(), nullptr, constant(Global::empty_tuple)));
  return imported ? PyImport_GetModule(full_name.get()) : nullptr;
}

// The text attribute, or null without an exception when it is missing or
// not text; the error message then names a placeholder instead.
PyObject* text_attribute(PyObject* object, Global name) {
  PyObject* value = PyObject_GetAttr(object, constant(name));
  if (value == nullptr || !PyUnicode_Check(value)) {
    Py_XDECREF(value);
    PyErr_Clear();
    return nullptr;
  }
  return value;
}

PyObject* cannot_import(PyObject* module, PyObject* name) {
  Ref module_name = Ref::steal(text_attribute(module, Global::name_dunder_name));
  Ref path = Ref::steal(text_attribute(module, Global::name_dunder_file));
  Ref shown_name = module_name ? module_name : Ref::steal(PyUnicode_FromString("<unknown module name>"));
  Ref shown_path = path ? path : Ref::steal(PyUnicode_FromString("unknown location"));
  if (!shown_name || !shown_path) {
    return nullptr;
  }
  Ref message =
      Ref::steal(PyUnicode_FromFormat("cannot import name %R from %R (%S)", name, shown_name.get(), shown_path.get()));
  if (message) {
    PyErr_SetImportError(message.get(), module_name.get(), path.get());
  }
  return nullptr;
}

PyObject* attribute_after_submodule_import(PyObject* module, PyObject* name) {
  PyObject* submodule = import_submodule(module, name);
  if (submodule != nullptr) {
    return submodule;
  }
  // Whatever kept the submodule from being imported, the attribute is
  // looked up once more and otherwise the name reported as not importable.
  PyErr_Clear();
  return attribute_if_present(module, name);
}

}  // namespace

PyObject* find_global(PyObject* module_dict, PyObject* name) {
  PyObject* value = PyDict_GetItemWithError(module_dict, name);
  if (value == nullptr && !PyErr_Occurred()) {
    value = PyDict_GetItemWithError(kept().builtins_dict, name);
  }
  return Py_XNewRef(value);
}

PyObject* load_global(PyObject* module_dict, PyObject* name) {
  PyObject* value = find_global(module_dict, name);
  if (value == nullptr && !PyErr_Occurred()) {
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
  }
  return value;
}

PyObject* import_function() {
  PyObject* import = kept().builtin_import;
  if (import == nullptr) {
    PyErr_SetString(PyExc_ImportError, "__import__ not found");
  }
  return import;
}

PyObject* import_module(PyObject* name, PyObject* globals, PyObject* fromlist) {
  PyObject* import = import_function();
  if (import == nullptr) {
    return nullptr;
  }
  PyObject* const args[] = {name, globals != nullptr ? globals : Py_None, Py_None,
                            fromlist != nullptr ? fromlist : Py_None, constant(Global::int_0)};
  return PyObject_Vectorcall(import, args, 5, nullptr);
}

PyObject* import_from(PyObject* module, PyObject* name) {
  PyObject* value = attribute_if_present(module, name);
  if (value == nullptr && !PyErr_Occurred() && PyModule_Check(module)) {
    value = attribute_after_submodule_import(module, name);
  }
  if (value == nullptr && !PyErr_Occurred()) {
    return cannot_import(module, name);
  }
  return value;
}

}  // namespace runtime
