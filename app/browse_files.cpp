// The browse button: a file dialog of the PyQt5 toolkit, on an application
// object of its own, chooses the job archive.
#include "app/code_objects.h"
#include "app/compiled_statements.h"
#include "app/functions.h"
#include "app/message_area.h"
#include "app/source_lines.h"
#include "app/statements.h"
#include "app/window.h"
#include "platform/file_io.h"
#include "runtime/frame.h"
#include "runtime/names.h"

namespace app {

namespace {

using constants::Global;
using constants::Main;

// Local variables, in the order of the code object's varnames.
enum Local { DOVE_LOCALS(browse_files) };

int create_dialog(runtime::Frame& frame, PyObject* globals) {
  frame.set_line(line::browse_files::create_application);
  Ref application_class = global(globals, Main::name_QApplication);
  if (!application_class) {
    return -1;
  }
  Ref argv = attribute(global(globals, Main::name_sys), Global::name_argv);
  Ref application = call(application_class, {argv.get()});
  if (!application) {
    return -1;
  }
  frame.set_local(local_app, application.release());

  frame.set_line(line::browse_files::create_dialog);
  Ref dialog = call(global(globals, Main::name_QFileDialog));
  if (!dialog) {
    return -1;
  }
  frame.set_local(local_file_dialog, dialog.new_ref());

  frame.set_line(line::browse_files::set_file_mode);
  Ref set_file_mode = attribute(dialog, Main::name_setFileMode);
  if (!set_file_mode) {
    return -1;
  }
  Ref any_file = attribute(global(globals, Main::name_QFileDialog), Main::name_AnyFile);
  if (effect(call(set_file_mode, {any_file.get()})) < 0) {
    return -1;
  }

  frame.set_line(line::browse_files::set_option);
  Ref set_option = attribute(dialog, Main::name_setOption);
  if (!set_option) {
    return -1;
  }
  Ref not_native = attribute(global(globals, Main::name_QFileDialog), Main::name_DontUseNativeDialog);
  if (effect(call(set_option, {not_native.get()})) < 0) {
    return -1;
  }
  return make_transient_for_window(dialog.get());
}

// The text of the dialog's name field as the user last left it. The dialog
// rewrites the field while it accepts, without a word, so the text is
// followed as it changes rather than read afterwards. Never destroyed: it may
// hold a runtime object when the runtime is gone.
Ref& last_typed() {
  static Ref* text = new Ref;
  return *text;
}

PyObject* remember_typed(PyObject*, PyObject* args) {
  if (PyTuple_GET_SIZE(args) > 0) {
    last_typed() = Ref::borrow(PyTuple_GET_ITEM(args, 0));
  }
  Py_RETURN_NONE;
}

PyMethodDef remember_typed_definition = {"remember_typed", remember_typed, METH_VARARGS, nullptr};

// Follows what is typed into the dialog's name field, if it has one.
int follow_typed_name(const Ref& dialog) {
  last_typed().reset();
  Ref widgets = Ref::steal(PyImport_GetModule(constants::get(Main::name_PyQt5_QtWidgets)));
  if (!widgets) {
    return PyErr_Occurred() ? -1 : 0;
  }
  Ref line_edit = call(attribute(dialog, Main::name_findChild),
                       {attribute(widgets, Main::name_QLineEdit).get(), constants::get(Main::name_fileNameEdit)});
  if (!line_edit || line_edit.get() == Py_None) {
    return line_edit ? 0 : -1;
  }
  Ref follow = Ref::steal(PyCFunction_New(&remember_typed_definition, nullptr));
  return effect(call(attribute(attribute(line_edit, Main::name_textChanged), Main::name_connect), {follow.get()}));
}

// The last part of a path the dialog reports (a str), as its name field
// shows the file.
Ref file_name(const Ref& path) {
  Py_ssize_t length = path ? PyUnicode_GetLength(path.get()) : -1;
  Py_ssize_t slash = length < 0 ? -2 : PyUnicode_FindChar(path.get(), '/', 0, length, -1);
  return slash < -1 ? Ref() : Ref::steal(PyUnicode_Substring(path.get(), slash + 1, length));
}

// A typed name that holds a double quote is taken apart by the dialog into
// the quoted names, relative to its folder: the file it then reports is not
// the one typed. A file picked from the list puts its own name in the field,
// quotes and all, and the dialog reports it first, with any file the quoted
// parts name after it. 1 when the dialog's first file is the one the user
// named (then `chosen` holds it alone), 0 when not.
int typed_as_chosen(const Ref& selected, Ref& chosen) {
  Py_ssize_t count = PyObject_Size(selected.get());
  if (count < 0) {
    return -1;
  }
  chosen = selected;
  if (count == 0) {
    return 0;
  }
  if (!last_typed()) {
    return count == 1;
  }
  Ref first = item(selected, constants::get(Global::int_0));
  Ref name = file_name(first);
  int named = name ? PyObject_RichCompareBool(name.get(), last_typed().get(), Py_EQ) : -1;
  if (named != 0) {
    chosen = named > 0 ? Ref::steal(PyList_New(1)) : Ref();
    if (chosen) {
      PyList_SET_ITEM(chosen.get(), 0, first.new_ref());
    }
    return chosen ? 1 : -1;
  }
  if (count != 1) {
    return 0;
  }
  int quoted = PySequence_Contains(last_typed().get(), constants::get(Main::text_double_quote));
  return quoted < 0 ? -1 : !quoted;
}

// A name typed into the dialog need not name a file: the dialog accepts any.
// 1 when the one chosen path names a file (or anything else that is there),
// 0 when nothing is there, which the message area then says.
int chosen_file_exists(PyObject* globals, const Ref& selected) {
  Ref path = item(selected, constants::get(Global::int_0));
  PyObject* encoded = nullptr;
  if (!path || PyUnicode_FSConverter(path.get(), &encoded) == 0) {
    return -1;
  }
  Ref bytes = Ref::steal(encoded);
  if (platform::path_exists(PyBytes_AS_STRING(bytes.get()))) {
    return 1;
  }
  Ref text = formatted(Main::text_chosen_file_missing, {path.get()});
  return text && show_message(globals, text.get()) == 0 ? 0 : -1;
}

// Runs the dialog; 1 when the user chose, 0 when the dialog was closed
// without a choice or the choice was refused, -1 on failure. `filenames`
// holds the choice.
int run_dialog(runtime::Frame& frame, PyObject* globals) {
  frame.set_local(local_filenames, PyList_New(0));
  if (frame.local(local_filenames) == nullptr) {
    return -1;
  }
  frame.set_line(line::browse_files::run_dialog);
  Ref dialog = local(frame, local_file_dialog);
  if (follow_typed_name(dialog) < 0) {
    return -1;
  }
  Ref outcome = call(attribute(dialog, Main::name_exec_));
  if (!outcome) {
    return -1;
  }
  int accepted = PyObject_IsTrue(outcome.get());
  if (accepted <= 0) {
    return accepted;
  }
  frame.set_line(line::browse_files::selected_files);
  Ref selected = call(attribute(dialog, Main::name_selectedFiles));
  if (!selected) {
    return -1;
  }
  Ref chosen;
  int as_typed = typed_as_chosen(selected, chosen);
  last_typed().reset();
  if (as_typed <= 0) {
    return as_typed < 0 || show_message(globals, constants::get(Main::text_typed_name_split)) < 0 ? -1 : 0;
  }
  int exists = chosen_file_exists(globals, chosen);
  if (exists <= 0) {
    return exists;
  }
  frame.set_local(local_filenames, chosen.release());
  return 1;
}

// The label shows the chosen path. A new choice clears the message area:
// what it said was about the archive chosen before.
int show_choice(runtime::Frame& frame, PyObject* globals) {
  frame.set_line(line::browse_files::show_choice);
  Ref paths = global(globals, Main::name_file_path);
  Ref first = paths ? Ref::steal(PyObject_GetItem(paths.get(), constants::get(Global::int_0))) : Ref();
  if (!first || show_chosen_path(first.get()) < 0) {
    return -1;
  }
  return show_message(globals, constants::get(Global::empty_str));
}

// The window's buttons are off while the dialog is open, and until the
// choice is shown, which then gives the focus to run. Without a choice
// (cancelled, or refused) the previous choice stays as it was.
int choose_archive(runtime::Frame& frame, PyObject* globals) {
  BusyWindow busy;
  if (create_dialog(frame, globals) < 0) {
    return -1;
  }
  busy.set_dialog(frame.local(local_file_dialog));
  int chosen = run_dialog(frame, globals);
  if (chosen <= 0) {
    return chosen;
  }
  if (PyDict_SetItem(globals, constants::get(Main::name_file_path), frame.local(local_filenames)) < 0) {
    return -1;
  }
  return show_choice(frame, globals);
}

}  // namespace

PyObject* browse_files(PyObject* function, PyObject* const* /*no arguments*/) {
  return run_in_frame(function, code_objects().browse_files, [](runtime::Frame& frame, PyObject* globals) -> PyObject* {
    if (choose_archive(frame, globals) < 0) {
      return nullptr;
    }
    frame.set_line(line::browse_files::return_choice);
    // Before the first choice there is none to return: the empty list.
    PyObject* choice = runtime::find_global(globals, constants::get(Main::name_file_path));
    if (choice == nullptr && !PyErr_Occurred()) {
      choice = Py_NewRef(frame.local(local_filenames));
    }
    return choice;
  });
}

}  // namespace app
