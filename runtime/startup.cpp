/*
 * Fills the state behind kept() and installs the process-wide patches. prepare_compiled_runtime
 * has to succeed before keep_builtins, which reads its names from the builtins dictionary stored
 * there. adjust_runtime takes its slots from probe classes instead and does not use that
 * dictionary.
 */
#include "runtime/startup.h"

#include "constants/slots.h"
#include "refs/ref.h"
#include "runtime/builtins_module.h"
#include "runtime/deep_copy.h"
#include "runtime/kept.h"
#include "runtime/tracebacks.h"
#include "runtime/type_comparison.h"

namespace runtime {

using refs::Ref;

namespace {

using constants::Global;

// Two classes whose __init__ and __iter__ are written in Python, so their
// slots are the runtime's defaults for such classes.
constexpr char slot_probe_classes[] =
    "(type('init_probe', (), {'__init__': lambda self: None}),\n"
    " type('iter_probe', (), {'__iter__': lambda self: iter(())}))\n";

// Compiles in eval mode, so `text` must be a single expression, whose value is returned as a new
// reference. The globals start empty; a name like `type` resolves through the interpreter's
// builtins.
PyObject* evaluate_text(const char* text) {
  Ref code = Ref::steal(Py_CompileStringExFlags(text, "<exec>", Py_eval_input, nullptr, -1));
  Ref globals = Ref::steal(PyDict_New());
  if (!code || !globals) {
    return nullptr;
  }
  return PyEval_EvalCode(code.get(), globals.get(), globals.get());
}

int take_default_slots() {
  Ref classes = Ref::steal(evaluate_text(slot_probe_classes));
  if (!classes) {
    return -1;
  }
  // Both classes are borrowed from the tuple and may die with it on return. Only the slots'
  // function pointers are copied.
  auto* init_class = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(classes.get(), 0));
  auto* iter_class = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(classes.get(), 1));
  kept().default_init_slot = init_class->tp_init;
  kept().default_iter_slot = iter_class->tp_iter;
  return 0;
}

}  // namespace

int prepare_compiled_runtime() {
  if (prepare_deep_copy_table() < 0) {
    return -1;
  }
  Ref builtins = Ref::steal(PyImport_ImportModule("builtins"));
  if (!builtins) {
    return -1;
  }
  PyObject* dict = PyModule_GetDict(builtins.get());
  if (dict == nullptr || give_compiled_module_class(builtins.get()) < 0) {
    return -1;
  }
  // Stored only once the steps that can fail are done, so a failure leaves the previously kept
  // pair in place.
  Py_XSETREF(kept().builtins_dict, Py_NewRef(dict));
  Py_XSETREF(kept().builtins_module, builtins.release());
  return 0;
}

int keep_builtins() {
  struct Wanted {
    Global name;
    PyObject* Kept::*slot;
  };
  static constexpr Wanted wanted[] = {
      {Global::name_type, &Kept::builtin_type},   {Global::name_len, &Kept::builtin_len},
      {Global::name_range, &Kept::builtin_range}, {Global::name_repr, &Kept::builtin_repr},
      {Global::name_int, &Kept::builtin_int},     {Global::name_iter, &Kept::builtin_iter},
      {Global::name_open, &Kept::builtin_open},   {Global::name_dunder_import, &Kept::builtin_import},
      {Global::name_print, &Kept::builtin_print},
  };
  for (const Wanted& entry : wanted) {
    PyObject* value = PyDict_GetItemWithError(kept().builtins_dict, constants::get(entry.name));
    // Names earlier in the table stay kept when a later one is missing.
    if (value == nullptr) {
      return -1;
    }
    Py_XSETREF(kept().*entry.slot, Py_NewRef(value));
  }
  return 0;
}

int adjust_runtime() {
  // The only step that can fail comes first, so on -1 neither patch below has been installed.
  if (take_default_slots() < 0) {
    return -1;
  }
  patch_type_comparison();
  keep_freed_tracebacks();
  return 0;
}

}  // namespace runtime
