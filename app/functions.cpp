#include "app/functions.h"

#include "app/code_objects.h"
#include "constants/slots.h"
#include "runtime/function.h"

#include <cstddef>
#include <optional>

namespace app {

namespace {

using constants::Main;

// The native code that runs as each function of the text.
runtime::NativeImpl implementation_of(Function which) {
  switch (which) {
    case Function::change_info_file: return app::change_info_file;
    case Function::save_data: return app::save_data;
    case Function::browse_files: return app::browse_files;
    case Function::finish: return app::finish;
    case Function::lambda: break;
  }
  return run_handler;
}

struct Definition {
  Main name;
  // A pointer to member: the row names a slot, and the code object is read from it only when a
  // function is made.
  PyCodeObject* CodeObjects::*code;
  std::optional<Main> doc;
};

// A function's docstring: its slot, or none.
#define DOVE_DOC_docstring(id) Main::doc_##id
#define DOVE_DOC_no_docstring(id) std::nullopt

// In the order of Function, from the same list.
constexpr Definition definitions[] = {
#define DOVE_DEFINITION(id, docstring) {Main::name_##id, &CodeObjects::id, DOVE_DOC_##docstring(id)},
    DOVE_FUNCTIONS(DOVE_DEFINITION)
#undef DOVE_DEFINITION
};

const Definition& definition_of(Function which) { return definitions[static_cast<std::size_t>(which)]; }

}  // namespace

PyObject* make_function(Function which, PyObject* module) {
  const Definition& definition = definition_of(which);
  PyCodeObject* code = code_objects().*definition.code;
  if (code == nullptr) {
    // Its making failed and was reported at start; a function without its
    // code object has no frame to run in.
    PyErr_Format(PyExc_SystemError, "no code object for %U", constants::get(definition.name));
    return nullptr;
  }
  runtime::FunctionSpec shape{implementation_of(which),
                              constants::get(definition.name),
                              code,
                              module,
                              definition.doc ? constants::get(*definition.doc) : nullptr,
                              nullptr};
  return runtime::make_function(shape);
}

}  // namespace app
