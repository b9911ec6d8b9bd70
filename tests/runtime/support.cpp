/*
 * Starts the embedded interpreter with the runtime layer on top, and gives tests short ways to run
 * Python text and read the outcome as a string. start_runtime goes in a fixed order: interpreter,
 * constants table, start-up calls, module patches, giving up at the first failure. The namespace
 * and module helpers read runtime::kept(), so they belong after a successful start. run and
 * evaluate turn a raised exception into text through take_error_text.
 */
#include "support.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "constants/slots.h"
#include "embedded_runtime.h"
#include "refs/errors.h"
#include "runtime/code.h"
#include "runtime/kept.h"
#include "runtime/startup.h"

namespace runtime_test {

namespace {

// The value forms of the constants sections, made the way the launcher's
// loader makes them from the blob.
namespace value_forms {
PyObject* name(const char* text) { return PyUnicode_InternFromString(text); }
PyObject* text(const char* text) { return PyUnicode_FromString(text); }
PyObject* bytes(const char* text) { return PyBytes_FromString(text); }
PyObject* integer(long long value) { return PyLong_FromLongLong(value); }
PyObject* real(double value) { return PyFloat_FromDouble(value); }
PyObject* tuple(std::initializer_list<PyObject*> items) {
  PyObject* result = PyTuple_New(static_cast<Py_ssize_t>(items.size()));
  Py_ssize_t index = 0;
  for (PyObject* item : items) {
    // PyTuple_SET_ITEM steals the reference, so the tuple becomes the owner of each item.
    PyTuple_SET_ITEM(result, index++, item);
  }
  return result;
}
PyObject* dict(std::initializer_list<PyObject*> keys, std::initializer_list<PyObject*> values) {
  PyObject* result = PyDict_New();
  // Both lists are walked in step and the keys decide the end, so values must hold at least as
  // many items.
  for (auto key = keys.begin(), value = values.begin(); key != keys.end(); ++key, ++value) {
    PyDict_SetItem(result, *key, *value);
  }
  return result;
}
}  // namespace value_forms

bool fill_global_constants() {
  using namespace value_forms;
  // Each entry of the included list expands to its value and a comma. The slot argument is
  // dropped, so an entry's place in the list decides its table index.
  PyObject* const values[] = {
#define DOVE_CONSTANT(slot, value) value,
#include "constants/global_section.inc"
#undef DOVE_CONSTANT
  };
  // Compares the counts alone; entries in the wrong order would still compile.
  static_assert(std::size(values) == constants::global_slot_count);
  std::copy(std::begin(values), std::end(values), constants::global_table);
  return std::all_of(std::begin(values), std::end(values), [](PyObject* v) { return v != nullptr; });
}

int patch_modules() {
  Ref inspect = module("inspect");
  Ref types = module("types");
  // The null tests come first, so a failed import ends here with its exception still pending.
  if (!inspect || !types || runtime::patch_inspect(inspect.get()) < 0 || runtime::patch_types(types.get()) < 0) {
    return -1;
  }
  return runtime::patch_generator_wrapper();
}

// The launcher's order of the runtime layer's start-up calls.
int run_startup_calls() {
  register_probe_modules();
  if (runtime::prepare_compiled_runtime() < 0 || runtime::keep_builtins() < 0 || runtime::ready_compiled_types() < 0 ||
      runtime::adjust_runtime() < 0 || runtime::register_finder() < 0) {
    return -1;
  }
  // Patching imports inspect and types, so it waits until the calls above, register_finder among
  // them, have succeeded.
  return patch_modules();
}

}  // namespace

bool start_runtime() {
  if (!test_support::start_isolated_runtime()) {
    return false;
  }
  if (!fill_global_constants() || run_startup_calls() < 0) {
    // PyErr_Print needs a pending exception, so a step that reports failure must have set one.
    PyErr_Print();
    return false;
  }
  return true;
}

Ref new_namespace() {
  Ref globals = Ref::steal(PyDict_New());
  PyDict_SetItemString(globals.get(), "__builtins__", runtime::kept().builtins_module);
  return globals;
}

std::string text_of(PyObject* object) {
  Ref text = Ref::steal(PyObject_Str(object));
  const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
  if (utf8 == nullptr) {
    PyErr_Clear();
    // Reached when str() raises or its result has no UTF-8 form, such as a lone surrogate. The
    // error is cleared so that describing an object leaves no exception behind.
    return "<unprintable>";
  }
  return utf8;
}

std::string take_error_text() {
  if (!PyErr_Occurred()) {
    return "";
  }
  refs::CaughtException error = refs::CaughtException::take();
  // The separator stays when the message is empty, so a bare ValueError reads "ValueError: ".
  return std::string(reinterpret_cast<PyTypeObject*>(error.type.get())->tp_name) + ": " + text_of(error.value.get());
}

std::string run(PyObject* globals, const char* statements, const char* filename) {
  Ref code = Ref::steal(Py_CompileString(statements, filename, Py_file_input));
  // The same dict serves as globals and locals, so names assigned at top level stay visible to
  // later calls on that namespace. A syntax error leaves code empty and is reported like a raised
  // exception.
  Ref result = code ? Ref::steal(PyEval_EvalCode(code.get(), globals, globals)) : Ref();
  return result ? "" : take_error_text();
}

std::string evaluate(PyObject* globals, const char* expression) {
  Ref result = Ref::steal(PyRun_String(expression, Py_eval_input, globals, globals));
  if (!result) {
    return "raised " + take_error_text();
  }
  // repr() can raise too, and is then reported in the same form as a failing expression.
  Ref repr = Ref::steal(PyObject_Repr(result.get()));
  return repr ? PyUnicode_AsUTF8(repr.get()) : "raised " + take_error_text();
}

// A failed import gives an empty Ref and leaves the exception pending for the caller.
Ref module(const char* name) { return Ref::steal(PyImport_ImportModule(name)); }

}  // namespace runtime_test

namespace runtime_test {

// PyModule_New does not enter the module in sys.modules, so an import statement will not find it
// by this route.
Ref new_module(const char* name) {
  Ref module = Ref::steal(PyModule_New(name));
  PyModule_AddObjectRef(module.get(), "__builtins__", runtime::kept().builtins_module);
  return module;
}

Ref new_code(const char* name, int parameter_count, const char* varnames, const char* filename) {
  Ref names_text = Ref::steal(PyUnicode_FromString(varnames));
  // A null separator splits on runs of whitespace, without a limit. With "a b c" and a
  // parameter_count of 2, a and b are parameters and c is a local.
  Ref names_list = Ref::steal(PyUnicode_Split(names_text.get(), nullptr, -1));
  Ref names = Ref::steal(PyList_AsTuple(names_list.get()));
  Ref code_name = Ref::steal(PyUnicode_InternFromString(name));
  Ref file = Ref::steal(PyUnicode_FromString(filename));
  // The spec is filled with raw pointers taken from the Refs above, which must outlive the
  // make_code call.
  runtime::CodeSpec shape{code_name.get(), parameter_count, CO_OPTIMIZED | CO_NEWLOCALS, names.get(), file.get(), 10};
  return Ref::steal(reinterpret_cast<PyObject*>(runtime::make_code(shape)));
}

}  // namespace runtime_test
