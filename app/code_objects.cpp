#include "app/code_objects.h"

#include "constants/loader.h"
#include "constants/slots.h"
#include "runtime/code.h"

namespace app {

namespace {

using constants::Global;
using constants::Main;

enum class Kind { function, module };

constexpr int flags_of(Kind kind) {
  return kind == Kind::module ? runtime::code_flag_no_free : CO_OPTIMIZED | CO_NEWLOCALS | runtime::code_flag_no_free;
}

PyCodeObject* make(Main name, int parameters, Kind kind, PyObject* varnames, int first_line) {
  runtime::CodeSpec shape{constants::get(name), parameters, flags_of(kind), varnames,
                          constants::get(Main::module_source_path), first_line};
  PyCodeObject* code = runtime::make_code(shape);
  if (code == nullptr) {
    PyErr_PrintEx(0);
  }
  return code;
}

// A code object's variable names: its slot, or none.
#define DOVE_VARNAMES_variables(id) constants::get(Main::varnames_##id)
#define DOVE_VARNAMES_no_variables(id) constants::get(Global::empty_tuple)

CodeObjects make_all() {
  CodeObjects codes;
#define DOVE_MAKE(id, first_line, parameters, kind, variables, docstring) \
  codes.id = make(Main::name_##id, parameters, Kind::kind, DOVE_VARNAMES_##variables(id), first_line);
  DOVE_CODE_OBJECTS(DOVE_MAKE)
#undef DOVE_MAKE
  return codes;
}

}  // namespace

const CodeObjects& code_objects() {
  static const CodeObjects codes = [] {
    constants::ensure_main_section_loaded();
    return make_all();
  }();
  return codes;
}

}  // namespace app
