// The run and finish buttons' handlers.
#include "app/code_objects.h"
#include "app/compiled_statements.h"
#include "app/functions.h"
#include "app/message_area.h"
#include "app/outcome_view.h"
#include "app/source_lines.h"
#include "app/statements.h"
#include "app/window.h"
#include "runtime/frame.h"
#include "runtime/names.h"

namespace app {

namespace {

using constants::Global;
using constants::Main;

// Whether the application's event loop runs: the finish button is pressed
// from inside it.
int event_loop_running(const Ref& app) {
  Ref level = call(attribute(call(attribute(app, Main::name_thread)), Main::name_loopLevel));
  if (!level) {
    return -1;
  }
  return PyObject_RichCompareBool(level.get(), constants::get(Global::int_0), Py_GT);
}

// While the archive is converted the message area names it: what it said
// before was about another run. Only a choice the dialog made is named; any
// other value of file_path goes to the conversion as it is.
int show_converting(PyObject* globals, const Ref& paths) {
  if (!PyList_Check(paths.get()) || PyList_GET_SIZE(paths.get()) == 0 ||
      !PyUnicode_Check(PyList_GET_ITEM(paths.get(), 0))) {
    return 0;
  }
  return outcome_view().show_converting(globals, PyList_GET_ITEM(paths.get(), 0));
}

PyObject* convert_chosen_archive(PyObject* globals) {
  Ref convert = global(globals, Main::name_change_info_file);
  if (!convert) {
    return nullptr;
  }
  Ref paths = Ref::steal(runtime::find_global(globals, constants::get(Main::name_file_path)));
  if (!paths && PyErr_Occurred()) {
    return nullptr;
  }
  if (no_archive_chosen(paths.get())) {
    if (show_message(globals, constants::get(Main::text_choose_archive_first)) < 0) {
      return nullptr;
    }
    Py_RETURN_NONE;
  }
  if (show_converting(globals, paths) < 0) {
    return nullptr;
  }
  return call(convert, {paths.get()}).release();
}

PyObject* end_program(PyObject* globals) {
  Ref exit = attribute(global(globals, Main::name_sys), Main::name_exit);
  if (!exit) {
    return nullptr;
  }
  Ref app = global(globals, Main::name_app);
  if (!app) {
    return nullptr;
  }
  int running = event_loop_running(app);
  if (running < 0) {
    return nullptr;
  }
  if (running) {
    return call(attribute(app, Main::name_quit)).release();
  }
  Ref code = call(attribute(app, Main::name_exec));
  return call(exit, {code.get()}).release();
}

}  // namespace

// The run button converts the archive chosen last.
PyObject* run_handler(PyObject* function, PyObject* const* /*no arguments*/) {
  return run_in_frame(function, code_objects().lambda, [](runtime::Frame& frame, PyObject* globals) -> PyObject* {
    frame.set_line(line::lambda::convert_chosen_archive);
    return convert_chosen_archive(globals);
  });
}

// Called from inside the running event loop, the application's exec would
// return at once with a failure code; there the loop is ended instead, and
// the module body's sys.exit(app.exec()) ends the process with its result.
PyObject* finish(PyObject* function, PyObject* const* /*no arguments*/) {
  return run_in_frame(function, code_objects().finish, [](runtime::Frame& frame, PyObject* globals) -> PyObject* {
    frame.set_line(line::finish::end_program);
    return end_program(globals);
  });
}

}  // namespace app
