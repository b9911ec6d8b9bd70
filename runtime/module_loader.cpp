// The finder and loader of the modules compiled into the executable. One type
// plays both parts: the object on sys.meta_path is bound to no module and
// finds; find_spec hands out objects bound to one table entry, which load.
#include "constants/slots.h"
#include "platform/process.h"
#include "refs/ref.h"
#include "runtime/compiled_modules.h"
#include "runtime/startup.h"
#include "runtime/sys_attributes.h"

#include <cstdlib>
#include <cstring>

namespace runtime {

using refs::Ref;

namespace {

using constants::Global;

// entry points into the table given to set_compiled_modules and is not owned, so that table must
// outlive the loaders. name is a strong reference, released in dealloc_loader.
struct ModuleLoader {
  PyObject_HEAD
  const CompiledModule* entry;  // null: the finder
  PyObject* name;               // the module's full name; null for the finder
};

struct ResourceReader {
  PyObject_HEAD
};

// ModuleSpec and the keyword names of its call, taken once by register_finder.
PyObject* module_spec_class = nullptr;
// The order, origin then is_package, must match the order of the values in new_spec.
PyObject* spec_keywords = nullptr;

PyObject* find_spec(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* create_module(PyObject* self, PyObject* module_spec);
PyObject* exec_module(PyObject* self, PyObject* module);
PyObject* get_resource_reader(PyObject* self, PyObject* name);
void dealloc_loader(PyObject* self);
PyObject* resource_missing(PyObject* self, PyObject* resource);
PyObject* is_resource(PyObject* self, PyObject* name);
PyObject* resource_contents(PyObject* self, PyObject* unused);

// The method table has one function pointer type, while find_spec takes a third parameter. Its
// METH_KEYWORDS flag makes the interpreter call it with the right signature again; the step
// through void (*)() avoids a compiler warning about mismatched types.
template <typename Function>
PyCFunction as_method(Function function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

PyMethodDef loader_methods[] = {
    {"find_spec", as_method(find_spec), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"create_module", create_module, METH_O, nullptr},
    {"exec_module", exec_module, METH_O, nullptr},
    {"get_resource_reader", get_resource_reader, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef reader_methods[] = {
    {"resource_path", resource_missing, METH_O, nullptr},
    {"open_resource", resource_missing, METH_O, nullptr},
    {"is_resource", is_resource, METH_O, nullptr},
    {"contents", resource_contents, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject loader_type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0).tp_name = "torvex_module_loader",
    .tp_basicsize = sizeof(ModuleLoader),
    .tp_dealloc = dealloc_loader,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .tp_methods = loader_methods,
};

// Compiled modules ship no resource files; the reader says so.
PyTypeObject reader_type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0).tp_name = "torvex_resource_reader",
    .tp_basicsize = sizeof(ResourceReader),
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .tp_methods = reader_methods,
};

ModuleLoader* as_loader(PyObject* object) { return reinterpret_cast<ModuleLoader*>(object); }

// Both fields are written even when null, since PyObject_New does not clear them and the methods
// test entry while dealloc_loader reads name.
PyObject* new_loader(const CompiledModule* entry, PyObject* name) {
  ModuleLoader* loader = PyObject_New(ModuleLoader, &loader_type);
  if (loader == nullptr) {
    return nullptr;
  }
  loader->entry = entry;
  loader->name = Py_XNewRef(name);
  return reinterpret_cast<PyObject*>(loader);
}

void dealloc_loader(PyObject* self) {
  Py_XDECREF(as_loader(self)->name);
  Py_TYPE(self)->tp_free(self);
}

PyObject* source_path_of(const CompiledModule* entry) {
  if (entry->source_path == nullptr) {
    return Py_NewRef(Py_None);
  }
  return PyUnicode_FromWideChar(entry->source_path, -1);
}

// Calls ModuleSpec(name, loader, origin=..., is_package=...): the 2 counts the positional values,
// and spec_keywords names the rest. A true is_package gives the spec an empty search list instead
// of None, which is what marks the module as a package to the import system.
PyObject* new_spec(PyObject* name, const CompiledModule* entry) {
  Ref loader = Ref::steal(new_loader(entry, name));
  Ref origin = Ref::steal(source_path_of(entry));
  if (!loader || !origin) {
    return nullptr;
  }
  PyObject* is_package = (entry->flags & module_flag_package) ? Py_True : Py_False;
  PyObject* const args[] = {name, loader.get(), origin.get(), is_package};
  return PyObject_Vectorcall(module_spec_class, args, 2, spec_keywords);
}

// The import system passes path and target too; they are accepted but play no part, as the full
// dotted name alone selects the entry. None tells the import system to ask the next finder.
PyObject* find_spec(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"fullname", "path", "target", nullptr};
  PyObject *name, *path = nullptr, *target = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "U|OO:find_spec", const_cast<char**>(keywords), &name, &path,
                                   &target)) {
    return nullptr;
  }
  const char* text = PyUnicode_AsUTF8(name);
  if (text == nullptr) {
    return nullptr;
  }
  const CompiledModule* entry = find_compiled_module(text);
  if (entry == nullptr) {
    Py_RETURN_NONE;
  }
  return new_spec(name, entry);
}

PyObject* not_bound(PyObject*) {
  PyErr_SetString(PyExc_ImportError, "the compiled-module finder loads no module itself");
  return nullptr;
}

// Makes an empty module named after the loader's own name; the spec argument is not consulted. The
// import system fills in attributes from the spec before it calls exec_module.
PyObject* create_module(PyObject* self, PyObject*) {
  ModuleLoader* loader = as_loader(self);
  if (loader->entry == nullptr) {
    return not_bound(self);
  }
  return PyModule_NewObject(loader->name);
}

PyObject* exec_module(PyObject* self, PyObject* module) {
  ModuleLoader* loader = as_loader(self);
  if (loader->entry == nullptr) {
    return not_bound(self);
  }
  // The body's result only tells success from failure: it is dropped, and null leaves the body's
  // exception pending for the importer.
  Ref result = Ref::steal(loader->entry->body(module, loader->entry));
  if (!result) {
    return nullptr;
  }
  Py_RETURN_NONE;
}

// Gives a fresh reader whatever the name, since its answers are the same for each module.
PyObject* get_resource_reader(PyObject*, PyObject*) {
  return reinterpret_cast<PyObject*>(PyObject_New(ResourceReader, &reader_type));
}

// The requested resource name becomes the exception's argument. Serves both resource_path and
// open_resource.
PyObject* resource_missing(PyObject*, PyObject* resource) {
  PyErr_SetObject(PyExc_FileNotFoundError, resource);
  return nullptr;
}

PyObject* is_resource(PyObject*, PyObject*) { Py_RETURN_FALSE; }

PyObject* resource_contents(PyObject*, PyObject*) { return PyList_New(0); }

// Both objects are obtained before either global is set, so a failure leaves the pair unset and a
// later call starts over. bootstrap is borrowed from the module dictionary and is not released
// here.
int take_module_spec_class() {
  if (module_spec_class != nullptr) {
    return 0;
  }
  PyObject* bootstrap =
      PyDict_GetItemWithError(PyImport_GetModuleDict(), constants::get(Global::name_frozen_importlib));
  if (bootstrap == nullptr) {
    if (!PyErr_Occurred()) {
      PyErr_SetString(PyExc_RuntimeError, "import system not initialised");
    }
    return -1;
  }
  Ref spec_class = Ref::steal(PyObject_GetAttr(bootstrap, constants::get(Global::name_module_spec)));
  Ref keywords =
      Ref::steal(PyTuple_Pack(2, constants::get(Global::name_origin), constants::get(Global::name_is_package)));
  if (!spec_class || !keywords) {
    return -1;
  }
  module_spec_class = spec_class.release();
  spec_keywords = keywords.release();
  return 0;
}

// Ends with an entry whose name is null, which stops the search in find_compiled_module.
const CompiledModule* compiled_modules = nullptr;

// Registering the finder cannot fail for lack of memory and leave a program
// whose own modules cannot be found; any other failure is the caller's.
int fail_unless_out_of_memory() {
  if (PyErr_ExceptionMatches(PyExc_MemoryError)) {
    platform::abort_process();
  }
  return -1;
}

// Third place: after the built-in and frozen importers, before the path
// finder, so compiled modules win over files of the same name.
int insert_finder(PyObject* meta_path) {
  if (!PyList_Check(meta_path)) {
    PyErr_SetString(PyExc_TypeError, "sys.meta_path must be a list");
    return -1;
  }
  Ref finder = Ref::steal(new_loader(nullptr, nullptr));
  if (!finder) {
    return -1;
  }
  // With the usual three importers, index 2 puts the finder between the frozen importer and the
  // path finder. A list of fewer than two entries gets it at the end.
  int status = PyList_GET_SIZE(meta_path) < 2 ? PyList_Append(meta_path, finder.get())
                                              : PyList_Insert(meta_path, 2, finder.get());
  if (status < 0) {
    return fail_unless_out_of_memory();
  }
  return 0;
}

}  // namespace

void set_compiled_modules(const CompiledModule* table) { compiled_modules = table; }

// A linear search comparing whole names byte for byte; the first match wins. Before a table is
// set, every name counts as not found.
const CompiledModule* find_compiled_module(const char* name) {
  if (compiled_modules == nullptr) {
    return nullptr;
  }
  for (const CompiledModule* entry = compiled_modules; entry->name != nullptr; ++entry) {
    if (std::strcmp(entry->name, name) == 0) {
      return entry;
    }
  }
  return nullptr;
}

PyTypeObject* module_loader_type() { return &loader_type; }

// The types must be ready before insert_finder creates a loader. The flag is set only after the
// insertion succeeded, so a failed call can be repeated, while a repeated call after success does
// not add a second finder.
int register_finder() {
  static bool registered = false;
  if (registered) {
    return 0;
  }
  if (PyType_Ready(&loader_type) < 0 || PyType_Ready(&reader_type) < 0 || take_module_spec_class() < 0) {
    return -1;
  }
  Ref meta_path = Ref::borrow(sys_attribute(Global::name_meta_path));
  // A null without an exception means the attribute does not exist, so an exception is set here to
  // keep the rule that -1 comes with one.
  if (!meta_path && !PyErr_Occurred()) {
    PyErr_SetString(PyExc_RuntimeError, "sys.meta_path is missing");
  }
  if (!meta_path || insert_finder(meta_path.get()) < 0) {
    return -1;
  }
  registered = true;
  return 0;
}

}  // namespace runtime
