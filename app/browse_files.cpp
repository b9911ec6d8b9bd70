// The browse button: a file dialog of the PyQt5 toolkit, on an application
// object of its own, chooses the job archive.
#include "app/code_objects.h"
#include "app/functions.h"
#include "app/source_lines.h"
#include "app/compiled_statements.h"
#include "app/statements.h"
#include "runtime/frame.h"
#include "runtime/names.h"

namespace app {

namespace {

using constants::Global;
using constants::Main;

// Local variables, in the order of the code object's varnames.
enum Local { local_app, local_file_dialog, local_filenames };

int create_dialog(runtime::Frame& frame, PyObject* globals) {
  frame.set_line(line::browse_files::create_application);
  Ref application_class = global(globals, Main::name_QApplication);
  if (!application_class) return -1;
  Ref argv = attribute(global(globals, Main::name_sys), Global::name_argv);
  Ref application = call(application_class, {argv.get()});
  if (!application) return -1;
  frame.set_local(local_app, application.release());

  frame.set_line(line::browse_files::create_dialog);
  Ref dialog = call(global(globals, Main::name_QFileDialog));
  if (!dialog) return -1;
  frame.set_local(local_file_dialog, dialog.new_ref());

  frame.set_line(line::browse_files::set_file_mode);
  Ref set_file_mode = attribute(dialog, Main::name_setFileMode);
  if (!set_file_mode) return -1;
  Ref any_file = attribute(global(globals, Main::name_QFileDialog), Main::name_AnyFile);
  if (effect(call(set_file_mode, {any_file.get()})) < 0) return -1;

  frame.set_line(line::browse_files::set_option);
  Ref set_option = attribute(dialog, Main::name_setOption);
  if (!set_option) return -1;
  Ref not_native = attribute(global(globals, Main::name_QFileDialog), Main::name_DontUseNativeDialog);
  return effect(call(set_option, {not_native.get()}));
}

// Runs the dialog; 1 when the user chose, 0 when the dialog was closed
// without a choice, -1 on failure. `filenames` holds the choice.
int run_dialog(runtime::Frame& frame) {
  frame.set_local(local_filenames, PyList_New(0));
  if (frame.local(local_filenames) == nullptr) return -1;

  frame.set_line(line::browse_files::run_dialog);
  Ref dialog = local(frame, local_file_dialog);
  Ref outcome = call(attribute(dialog, Main::name_exec_));
  if (!outcome) return -1;
  int chosen = PyObject_IsTrue(outcome.get());
  if (chosen <= 0) return chosen;

  frame.set_line(line::browse_files::selected_files);
  Ref selected = call(attribute(dialog, Main::name_selectedFiles));
  if (!selected) return -1;
  frame.set_local(local_filenames, selected.release());
  return 1;
}

// The label shows the end of the chosen path. After a dialog closed without
// a choice it is cleared: it must not go on showing a path that the run
// button would no longer convert.
int show_choice(runtime::Frame& frame, PyObject* globals, bool chosen) {
  frame.set_line(line::browse_files::show_choice);
  Ref set_text = attribute(attribute(global(globals, Main::name_ui), Main::name_label), Main::name_setText);
  if (!set_text) return -1;
  if (!chosen) return effect(call(set_text, {constants::get(Global::empty_str)}));
  Ref paths = global(globals, Main::name_file_path);
  if (!paths) return -1;
  Ref first = Ref::steal(PyObject_GetItem(paths.get(), constants::get(Global::int_0)));
  if (!first) return -1;
  Ref shown = Ref::steal(PyObject_GetItem(first.get(), constants::get(Main::slice_last_55)));
  return effect(call(set_text, {shown.get()}));
}

int choose_archive(runtime::Frame& frame, PyObject* globals) {
  if (create_dialog(frame, globals) < 0) return -1;
  int chosen = run_dialog(frame);
  if (chosen < 0) return -1;
  if (PyDict_SetItem(globals, constants::get(Main::name_file_path), frame.local(local_filenames)) < 0) {
    return -1;
  }
  return show_choice(frame, globals, chosen == 1);
}

}  // namespace

PyObject* browse_files(PyObject* function, PyObject* const* /*no arguments*/) {
  return run_in_frame(function, code_objects().browse_files,
                      [](runtime::Frame& frame, PyObject* globals) -> PyObject* {
    if (choose_archive(frame, globals) < 0) return nullptr;
    frame.set_line(line::browse_files::return_choice);
    return runtime::load_global(globals, constants::get(Main::name_file_path));
  });
}

}  // namespace app
