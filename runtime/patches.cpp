// Library functions that look at the exact type of generators and functions
// are replaced by native versions that also know the compiled types and hand
// every other object to the function they replace.
#include "constants/slots.h"
#include "refs/errors.h"
#include "refs/ref.h"
#include "runtime/compiled_types.h"
#include "runtime/function.h"
#include "runtime/startup.h"

namespace runtime {

using refs::Ref;

namespace {

using constants::Global;

PyObject* constant(Global slot) { return constants::get(slot); }

// The attributes that tell a generator's (coroutine's) state and inspect's
// names for the states.
struct StateNames {
  Global running_attribute, suspended_attribute, frame_attribute;
  Global running, suspended, closed, created;
};

constexpr StateNames generator_names = {
    Global::name_gi_running,    Global::name_gi_suspended, Global::name_gi_frame,    Global::name_gen_running,
    Global::name_gen_suspended, Global::name_gen_closed,   Global::name_gen_created,
};
constexpr StateNames coroutine_names = {
    Global::name_cr_running,     Global::name_cr_suspended, Global::name_cr_frame,     Global::name_coro_running,
    Global::name_coro_suspended, Global::name_coro_closed,  Global::name_coro_created,
};

// 1 true, 0 false, -1 error.
int attribute_truth(PyObject* object, Global name) {
  Ref value = Ref::steal(PyObject_GetAttr(object, constant(name)));
  return value ? PyObject_IsTrue(value.get()) : -1;
}

// Sets `state` to the name of the state `object` is in; -1 with an exception
// set on failure.
int state_of(PyObject* object, const StateNames& names, Global* state) {
  int running = attribute_truth(object, names.running_attribute);
  if (running != 0) {
    *state = names.running;
    return running;
  }
  int suspended = attribute_truth(object, names.suspended_attribute);
  if (suspended != 0) {
    *state = names.suspended;
    return suspended;
  }
  Ref frame = Ref::steal(PyObject_GetAttr(object, constant(names.frame_attribute)));
  if (!frame) {
    return -1;
  }
  *state = frame.get() == Py_None ? names.closed : names.created;
  return 0;
}

// The state constant from the module of the replaced function, i.e. inspect.
PyObject* inspect_constant(PyObject* replaced, Global name) {
  PyObject* value = PyDict_GetItemWithError(PyFunction_GET_GLOBALS(replaced), constant(name));
  if (value == nullptr && !PyErr_Occurred()) {
    PyErr_SetObject(PyExc_AttributeError, constant(name));
  }
  return Py_XNewRef(value);
}

PyObject* report_state(PyObject* replaced, PyObject* object, const StateNames& names) {
  Global state;
  if (state_of(object, names, &state) < 0) {
    return nullptr;
  }
  return inspect_constant(replaced, state);
}

PyObject* generator_state(PyObject* replaced, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"object", nullptr};
  PyObject* object;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:getgeneratorstate", const_cast<char**>(keywords), &object)) {
    return nullptr;
  }
  if (!PyObject_TypeCheck(object, compiled_generator_type())) {
    return PyObject_Call(replaced, args, kwargs);
  }
  return report_state(replaced, object, generator_names);
}

PyObject* coroutine_state(PyObject* replaced, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"object", nullptr};
  PyObject* object;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:getcoroutinestate", const_cast<char**>(keywords), &object)) {
    return nullptr;
  }
  if (!PyObject_TypeCheck(object, compiled_coroutine_type())) {
    return PyObject_Call(replaced, args, kwargs);
  }
  return report_state(replaced, object, coroutine_names);
}

bool is_generator_code(PyObject* code) {
  return PyCode_Check(code) && (reinterpret_cast<PyCodeObject*>(code)->co_flags & CO_GENERATOR);
}

// A compiled generator function becomes usable as a coroutine the way
// types.coroutine makes a Python one: by the flag on its code.
PyObject* coroutine_decorator(PyObject* replaced, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"func", nullptr};
  PyObject* function;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:coroutine", const_cast<char**>(keywords), &function)) {
    return nullptr;
  }
  if (PyObject_TypeCheck(function, compiled_function_type())) {
    PyObject* code = reinterpret_cast<PyFunctionObject*>(function)->func_code;
    if (is_generator_code(code)) {
      reinterpret_cast<PyCodeObject*>(code)->co_flags |= CO_ITERABLE_COROUTINE;
    }
  }
  return PyObject_Call(replaced, args, kwargs);
}

template <typename Function>
PyCFunction as_method(Function function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

PyMethodDef generator_state_method = {"getgeneratorstate", as_method(generator_state), METH_VARARGS | METH_KEYWORDS,
                                      nullptr};
PyMethodDef coroutine_state_method = {"getcoroutinestate", as_method(coroutine_state), METH_VARARGS | METH_KEYWORDS,
                                      nullptr};
PyMethodDef coroutine_method = {"coroutine", as_method(coroutine_decorator), METH_VARARGS | METH_KEYWORDS, nullptr};

// Replaces module.`name` by a native function bound to the one it replaces,
// if that is a plain Python function; anything else is left as it is.
int replace_function(PyObject* module, Global name, PyMethodDef* method) {
  Ref replaced = Ref::steal(PyObject_GetAttr(module, constant(name)));
  if (!replaced) {
    return -1;
  }
  if (!PyFunction_Check(replaced.get())) {
    return 0;
  }
  Ref module_name = Ref::steal(PyModule_GetNameObject(module));
  if (!module_name) {
    return -1;
  }
  Ref native = Ref::steal(PyCMethod_New(method, replaced.get(), module_name.get(), nullptr));
  if (!native) {
    return -1;
  }
  return PyObject_SetAttr(module, constant(name), native.get());
}

// Wrappers made by types.coroutine tell generators by their exact type; this
// subclass also accepts any object whose code is a generator's.
constexpr char generator_wrapper_patch[] =
    "import types\n"
    "\n"
    "class GeneratorWrapperEnhanced(types._GeneratorWrapper):\n"
    "    def __init__(self, gen):\n"
    "        super().__init__(gen)\n"
    "        code = getattr(gen, 'gi_code', None)\n"
    "        if code is not None and code.co_flags & 0x20:\n"
    "            self._GeneratorWrapper__isgen = True\n"
    "\n"
    "types._GeneratorWrapper = GeneratorWrapperEnhanced\n";

PyObject* run_patch_module() {
  Ref code = Ref::steal(Py_CompileStringExFlags(generator_wrapper_patch, "<exec>", Py_file_input, nullptr, -1));
  if (!code) {
    return nullptr;
  }
  return PyImport_ExecCodeModule("torvex_types_patch", code.get());
}

// The helper module leaves no trace; whether it ran or failed, its pending
// exception is kept and any error of the removal itself is dropped.
void forget_patch_module() {
  refs::ErrorScope outcome;
  if (PyDict_DelItem(PyImport_GetModuleDict(), constant(Global::name_torvex_types_patch)) < 0) {
    PyErr_Clear();
  }
}

}  // namespace

int patch_inspect(PyObject* inspect_module) {
  if (replace_function(inspect_module, Global::name_getgeneratorstate, &generator_state_method) < 0) {
    return -1;
  }
  return replace_function(inspect_module, Global::name_getcoroutinestate, &coroutine_state_method);
}

int patch_types(PyObject* types_module) {
  return replace_function(types_module, Global::name_coroutine, &coroutine_method);
}

int patch_generator_wrapper() {
  Ref module = Ref::steal(run_patch_module());
  forget_patch_module();
  return module ? 0 : -1;
}

}  // namespace runtime
