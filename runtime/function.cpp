/*
 * Makes function objects whose calls run native code, and the bound methods that looking them up
 * on an instance yields. A call lands in call_function, which settles the argument count, fills
 * gaps from the defaults and goes on through run_native, so the native code sees one pointer per
 * parameter. A bound method puts its instance in front of the arguments and calls its function
 * again by vectorcall. Both types must be readied, and kept().builtins_dict set, before
 * make_function is used.
 */
#include "runtime/function.h"

#include "constants/slots.h"
#include "refs/ref.h"
#include "runtime/kept.h"

#include <array>
#include <cstddef>
#include <vector>

namespace runtime {

using refs::Ref;

namespace {

// The runtime's function layout, so its attributes (__name__, __code__,
// __defaults__, __dict__, ...) work unchanged, plus the native code to run.
struct CompiledFunction {
  // Must stay the first member: pointers are cast between this struct, PyFunctionObject and
  // PyObject, and the inherited slots work on the base part.
  PyFunctionObject base;
  NativeImpl impl;
};

PyObject* call_function(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames);
PyObject* bind_function(PyObject* function, PyObject* instance, PyObject* owner);
PyObject* call_method(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames);
PyObject* compare_methods(PyObject* left, PyObject* right, int op);
Py_hash_t hash_method(PyObject* method);

// Deallocation, traversal and attributes come from the base types, set as
// tp_base when the types are readied. The base's own call never runs: every
// object gets the native vectorcall below.
PyTypeObject function_type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0).tp_name = "compiled_function",
    .tp_basicsize = sizeof(CompiledFunction),
    .tp_vectorcall_offset = offsetof(PyFunctionObject, vectorcall),
    .tp_call = PyVectorcall_Call,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR |
                Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .tp_descr_get = bind_function,
};

PyTypeObject method_type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0).tp_name = "compiled_method",
    .tp_basicsize = sizeof(PyMethodObject),
    .tp_vectorcall_offset = offsetof(PyMethodObject, vectorcall),
    .tp_hash = hash_method,
    .tp_call = PyVectorcall_Call,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .tp_richcompare = compare_methods,
};

// Argument arrays up to this size are built on the stack.
constexpr std::size_t stack_arguments = 16;

// An array of borrowed pointers, valid as long as the buffer lives. Up to 16 entries sit in
// stack_, which starts uninitialized, so the user must fill each slot before passing it on; 17 or
// more go to heap_.
class ArgumentBuffer {
 public:
  explicit ArgumentBuffer(std::size_t size) {
    if (size > stack_arguments) {
      heap_.resize(size);
    }
  }
  PyObject** data() { return heap_.empty() ? stack_.data() : heap_.data(); }

 private:
  std::array<PyObject*, stack_arguments> stack_;
  std::vector<PyObject*> heap_;
};

CompiledFunction* as_compiled(PyObject* object) { return reinterpret_cast<CompiledFunction*>(object); }

int parameter_count(CompiledFunction* function) {
  return reinterpret_cast<PyCodeObject*>(function->base.func_code)->co_argcount;
}

PyObject* wrong_argument_count(CompiledFunction* function, Py_ssize_t given) {
  // Worded as the runtime words it for its own functions.
  int expected = parameter_count(function);
  PyErr_Format(PyExc_TypeError, "%U() takes %d positional argument%s but %zd %s given", function->base.func_name,
               expected, expected == 1 ? "" : "s", given, given == 1 ? "was" : "were");
  return nullptr;
}

PyObject* keywords_given(CompiledFunction* function) {
  PyErr_Format(PyExc_TypeError, "%U() takes no keyword arguments", function->base.func_name);
  return nullptr;
}

// Native code does not pass through the interpreter loop's own depth check, so the check is made
// here and runaway recursion ends in RecursionError. A failed enter must not be paired with a
// leave.
PyObject* run_native(CompiledFunction* function, PyObject* const* args) {
  if (Py_EnterRecursiveCall(" while calling a compiled function")) {
    return nullptr;
  }
  PyObject* result = function->impl(reinterpret_cast<PyObject*>(function), args);
  Py_LeaveRecursiveCall();
  return result;
}

// Fewer arguments than parameters: the missing last ones come from
// __defaults__, read at call time since the program may replace it. The
// tuple is held for the call, in case the call itself replaces it.
PyObject* run_with_defaults(CompiledFunction* function, PyObject* const* args, Py_ssize_t given) {
  Ref held = Ref::borrow(function->base.func_defaults);
  PyObject* defaults = held.get();
  Py_ssize_t default_count = defaults != nullptr ? PyTuple_GET_SIZE(defaults) : 0;
  Py_ssize_t expected = parameter_count(function);
  // With 3 parameters and 1 default, 2 arguments are enough and 1 is refused. Without defaults the
  // count is 0, so any shortfall returns here and the loop below never reads a null tuple.
  if (given < expected - default_count) {
    return wrong_argument_count(function, given);
  }
  ArgumentBuffer buffer(static_cast<std::size_t>(expected));
  PyObject** filled = buffer.data();
  for (Py_ssize_t i = 0; i < expected; ++i) {
    // Defaults line up with the last parameters. With 4 parameters, 2 defaults and 3 arguments
    // given, i = 3 reads index 2 - (4 - 3) = 1, the last default.
    filled[i] = i < given ? args[i] : PyTuple_GET_ITEM(defaults, default_count - (expected - i));
  }
  return run_native(function, filled);
}

// With an exact count the caller's array goes to the native code uncopied. An empty kwnames tuple
// counts as no keywords. PyVectorcall_NARGS strips the flag bit that nargsf may carry beside the
// count.
PyObject* call_function(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
  CompiledFunction* function = as_compiled(callable);
  Py_ssize_t given = PyVectorcall_NARGS(nargsf);
  if (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) != 0) {
    return keywords_given(function);
  }
  Py_ssize_t expected = parameter_count(function);
  if (given == expected) {
    return run_native(function, args);
  }
  if (given > expected) {
    return wrong_argument_count(function, given);
  }
  return run_with_defaults(function, args, given);
}

// The allocation leaves the fields uninitialized, so each is set before tracking; from then on the
// collector may traverse the object.
PyObject* new_method(PyObject* function, PyObject* instance) {
  PyMethodObject* method = PyObject_GC_New(PyMethodObject, &method_type);
  if (method == nullptr) {
    return nullptr;
  }
  method->im_func = Py_NewRef(function);
  method->im_self = Py_NewRef(instance);
  method->im_weakreflist = nullptr;
  method->vectorcall = call_method;
  PyObject_GC_Track(method);
  return reinterpret_cast<PyObject*>(method);
}

// Lookup on a class passes a null instance and gets the plain function back, as a new reference.
PyObject* bind_function(PyObject* function, PyObject* instance, PyObject*) {
  if (instance == nullptr || instance == Py_None) {
    return Py_NewRef(function);
  }
  return new_method(function, instance);
}

PyObject* call_method(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
  auto* method = reinterpret_cast<PyMethodObject*>(callable);
  Py_ssize_t given = PyVectorcall_NARGS(nargsf);
  // This path avoids a copy by writing the instance into args[-1]. The slot still belongs to the
  // caller, so its value is put back after the call, whether that succeeded or not.
  if (nargsf & PY_VECTORCALL_ARGUMENTS_OFFSET) {
    // The caller lets us use the slot in front of the arguments.
    PyObject** with_self = const_cast<PyObject**>(args) - 1;
    PyObject* saved = with_self[0];
    with_self[0] = method->im_self;
    PyObject* result = PyObject_Vectorcall(method->im_func, with_self, given + 1, kwnames);
    with_self[0] = saved;
    return result;
  }
  // Keyword values follow the positional ones in args and must be copied too, but are not counted
  // as positional. For one positional and one keyword argument, the buffer holds 3 entries and the
  // call passes a count of 2.
  Py_ssize_t total = given + (kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0);
  ArgumentBuffer buffer(static_cast<std::size_t>(total + 1));
  PyObject** with_self = buffer.data();
  with_self[0] = method->im_self;
  for (Py_ssize_t i = 0; i < total; ++i) {
    with_self[i + 1] = args[i];
  }
  return PyObject_Vectorcall(method->im_func, with_self, given + 1, kwnames);
}

// Bound methods are equal when they bind the same object to equal functions,
// as the runtime's own methods are; its comparison accepts only its exact type.
PyObject* compare_methods(PyObject* left, PyObject* right, int op) {
  if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(right, &PyMethod_Type)) {
    Py_RETURN_NOTIMPLEMENTED;
  }
  auto* a = reinterpret_cast<PyMethodObject*>(left);
  auto* b = reinterpret_cast<PyMethodObject*>(right);
  // Instances are compared by identity, so no __eq__ of theirs runs. Comparing the functions can
  // fail, which gives -1 and is passed on as null.
  int equal = a->im_self == b->im_self;
  if (equal) {
    equal = PyObject_RichCompareBool(a->im_func, b->im_func, Py_EQ);
    if (equal < 0) {
      return nullptr;
    }
  }
  return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

Py_hash_t hash_method(PyObject* object) {
  auto* method = reinterpret_cast<PyMethodObject*>(object);
  Py_hash_t function_hash = PyObject_Hash(method->im_func);
  if (function_hash == -1) {
    return -1;
  }
  // The instance is hashed by address to match the identity test in compare_methods, so equal
  // methods hash alike. -1 is reserved for failure, so a computed -1 becomes -2.
  Py_hash_t hash = _Py_HashPointer(method->im_self) ^ function_hash;
  return hash == -1 ? -2 : hash;
}

// Null without an exception means the globals have no such name; make_function then leaves
// func_module null. The caller has to check PyErr_Occurred() to tell this from a failure.
PyObject* module_name_of(PyObject* globals) {
  PyObject* name = PyDict_GetItemWithError(globals, constants::get(constants::Global::name_dunder_name));
  return Py_XNewRef(name);
}

}  // namespace

PyTypeObject* compiled_function_type() { return &function_type; }

// The exact type test has to come before the cast, because impl exists only in this layout.
NativeImpl native_impl_of(PyObject* object) {
  return object != nullptr && Py_IS_TYPE(object, &function_type) ? reinterpret_cast<CompiledFunction*>(object)->impl
                                                                  : nullptr;
}
PyTypeObject* compiled_method_type() { return &method_type; }

// Whatever can fail comes before the allocation, so no half-filled function ever has to be
// deallocated. The new object takes its own references, and the caller keeps those in the spec.
PyObject* make_function(const FunctionSpec& shape) {
  PyObject* globals = PyModule_GetDict(shape.module.get());
  PyObject* builtins = kept().builtins_dict;
  if (globals == nullptr) {
    return nullptr;
  }
  if (builtins == nullptr) {
    PyErr_SetString(PyExc_SystemError, "compiled runtime used before it was prepared");
    return nullptr;
  }
  Ref module_name = Ref::steal(module_name_of(globals));
  if (!module_name && PyErr_Occurred()) {
    return nullptr;
  }
  CompiledFunction* function = PyObject_GC_New(CompiledFunction, &function_type);
  if (function == nullptr) {
    return nullptr;
  }
  PyFunctionObject& base = function->base;
  base.func_globals = Py_NewRef(globals);
  base.func_builtins = Py_NewRef(builtins);
  base.func_name = Py_NewRef(shape.name.get());
  base.func_qualname = Py_NewRef(shape.name.get());
  base.func_code = Py_NewRef(reinterpret_cast<PyObject*>(shape.code));
  base.func_defaults = Py_XNewRef(shape.defaults.get());
  base.func_kwdefaults = nullptr;
  base.func_closure = nullptr;
  base.func_doc = Py_NewRef(shape.doc ? shape.doc.get() : Py_None);
  base.func_dict = nullptr;
  base.func_weakreflist = nullptr;
  base.func_module = module_name.release();
  base.func_annotations = nullptr;
  base.vectorcall = call_function;
  base.func_version = 0;
  function->impl = shape.impl;
  PyObject_GC_Track(function);
  return reinterpret_cast<PyObject*>(function);
}

}  // namespace runtime
