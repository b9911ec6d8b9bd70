/*
 * Takes hold of the interpreter's builtins at start-up and switches on two changes to the
 * runtime's own types. prepare_compiled_runtime fills the shared kept() record with the builtins
 * dictionary that keep_builtins then searches, so it has to succeed first. Each reference these
 * functions store there is an owned one, and running them again replaces it without a leak.
 */
#include "runtime/startup.h"

#include "constants/slots.h"
#include "refs/ref.h"
#include "runtime/builtins_module.h"
#include "runtime/kept.h"
#include "runtime/tracebacks.h"
#include "runtime/type_comparison.h"

namespace runtime {

using constants::Global;
using refs::Ref;

int prepare_compiled_runtime() {
  Ref builtins = Ref::steal(PyImport_ImportModule("builtins"));
  if (!builtins) {
    return -1;
  }
  PyObject* dict = PyModule_GetDict(builtins.get());
  if (dict == nullptr || give_compiled_module_class(builtins.get()) < 0) {
    return -1;
  }
  // PyModule_GetDict lends its result, so the record needs a reference of its own; the module's
  // reference is handed over by release() instead.
  Py_XSETREF(kept().builtins_dict, Py_NewRef(dict));
  Py_XSETREF(kept().builtins_module, builtins.release());
  return 0;
}

int keep_builtins() {
  // Start-up ends with status 1 when one of these is missing from builtins;
  // the compiled code itself calls none of them.
  static constexpr Global required[] = {Global::name_type, Global::name_len, Global::name_range,
                                        Global::name_repr, Global::name_int, Global::name_iter};
  for (Global name : required) {
    if (PyDict_GetItemWithError(kept().builtins_dict, constants::get(name)) == nullptr) {
      return -1;
    }
  }
  struct Wanted {
    Global name;
    PyObject* Kept::*slot;
  };
  static constexpr Wanted wanted[] = {
      {Global::name_open, &Kept::builtin_open},
      {Global::name_dunder_import, &Kept::builtin_import},
      {Global::name_print, &Kept::builtin_print},
  };
  for (const Wanted& entry : wanted) {
    PyObject* value = PyDict_GetItemWithError(kept().builtins_dict, constants::get(entry.name));
    if (value == nullptr) {
      return -1;
    }
    Py_XSETREF(kept().*entry.slot, Py_NewRef(value));
  }
  return 0;
}

int adjust_runtime() {
  patch_type_comparison();
  keep_freed_tracebacks();
  return 0;
}

}  // namespace runtime
