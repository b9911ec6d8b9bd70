/*
 * Builds the six code objects in one pass on first use, after loading the constants that supply
 * their names, variable tuples and source path. One that fails does not stop the rest.
 */
#include "app/code_objects.h"

#include "app/source_lines.h"
#include "constants/loader.h"
#include "constants/slots.h"
#include "runtime/code.h"

namespace app {

namespace {

using constants::Global;
using constants::Main;

// Functions keep their locals in fast slots; the module body lacks those two flags because its
// locals are its globals dictionary.
constexpr int function_flags = CO_OPTIMIZED | CO_NEWLOCALS | runtime::code_flag_no_free;
constexpr int module_flags = runtime::code_flag_no_free;

PyCodeObject* make(Main name, int parameters, int flags, PyObject* varnames, int first_line) {
  runtime::CodeSpec shape{
      constants::get(name), parameters, flags, varnames, constants::get(Main::module_source_path), first_line};
  PyCodeObject* code = runtime::make_code(shape);
  if (code == nullptr) {
    // Printing also clears the error, so the next object is made with no exception pending.
    PyErr_PrintEx(0);
  }
  return code;
}

CodeObjects make_all() {
  PyObject* none = constants::get(Global::empty_tuple);
  CodeObjects codes;
  codes.lambda = make(Main::name_lambda, 0, function_flags, none, line::lambda::first);
  codes.module = make(Main::name_module, 0, module_flags, none, line::module::first);
  codes.browse_files = make(Main::name_browse_files, 0, function_flags, constants::get(Main::varnames_browse_files),
                            line::browse_files::first);
  // With a parameter count of 1, the first of the variable names, slot 0, is the argument; the
  // others are plain locals.
  codes.change_info_file = make(Main::name_change_info_file, 1, function_flags,
                                constants::get(Main::varnames_change_info_file), line::change_info_file::first);
  codes.finish = make(Main::name_finish, 0, function_flags, none, line::finish::first);
  codes.save_data =
      make(Main::name_save_data, 2, function_flags, constants::get(Main::varnames_save_data), line::save_data::first);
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
