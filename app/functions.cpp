/*
 * Builds the runtime function object for one of the application's native functions. A switch picks
 * the implementation, name, code object slot and docstring; the maker then resolves these to live
 * objects and hands them to the runtime. The code objects must have been made beforehand, because
 * an empty slot ends in a SystemError.
 */
#include "app/functions.h"

#include "app/code_objects.h"
#include "constants/slots.h"
#include "runtime/function.h"

#include <optional>

namespace app {

namespace {

using constants::Main;

struct Definition {
  runtime::NativeImpl impl;
  Main name;
  // A pointer to member: the row names a slot, and the code object is read from it only when a
  // function is made.
  PyCodeObject* CodeObjects::*code;
  std::optional<Main> doc;
};

Definition definition_of(Function which) {
  switch (which) {
    case Function::change_info_file:
      return {app::change_info_file, Main::name_change_info_file, &CodeObjects::change_info_file,
              Main::doc_change_info_file};
    case Function::save_data:
      return {app::save_data, Main::name_save_data, &CodeObjects::save_data, Main::doc_save_data};
    case Function::browse_files:
      return {app::browse_files, Main::name_browse_files, &CodeObjects::browse_files, Main::doc_browse_files};
    case Function::finish: return {app::finish, Main::name_finish, &CodeObjects::finish, Main::doc_finish};
    case Function::lambda: break;
  }
  // The lambda has no docstring, so nullopt here becomes a null doc in the spec.
  return {run_handler, Main::name_lambda, &CodeObjects::lambda, std::nullopt};
}

}  // namespace

PyObject* make_function(Function which, PyObject* module) {
  Definition definition = definition_of(which);
  PyCodeObject* code = code_objects().*definition.code;
  if (code == nullptr) {
    // Its making failed and was reported at start; a function without its
    // code object has no frame to run in.
    PyErr_Format(PyExc_SystemError, "no code object for %U", constants::get(definition.name));
    return nullptr;
  }
  runtime::FunctionSpec shape{definition.impl,
                              constants::get(definition.name),
                              code,
                              module,
                              definition.doc ? constants::get(*definition.doc) : nullptr,
                              nullptr};
  return runtime::make_function(shape);
}

}  // namespace app
