#include "app/handler_guard.h"

#include "app/message_area.h"
#include "app/outcome_view.h"
#include "app/statements.h"
#include "app/window.h"
#include "refs/errors.h"

#include <algorithm>

namespace app {

namespace {

using constants::Main;

// The lines the runtime prints for the exception's notes, below its own: a
// line for each line of each note.
Py_ssize_t note_lines(PyObject* value) {
  Ref notes = Ref::steal(PyObject_GetAttr(value, constants::get(Main::name_dunder_notes)));
  PyErr_Clear();  // no notes is the usual case, not a failure
  if (!notes || !PyList_Check(notes.get())) {
    return notes ? 1 : 0;
  }
  Py_ssize_t lines = 0;
  for (Py_ssize_t index = 0; index < PyList_GET_SIZE(notes.get()); ++index) {
    PyObject* note = PyList_GET_ITEM(notes.get(), index);
    Py_ssize_t breaks =
        PyUnicode_Check(note) ? PyUnicode_Count(note, constants::get(Main::text_line_break), 0, PY_SSIZE_T_MAX) : 0;
    lines += breaks < 0 ? 1 : breaks + 1;
  }
  PyErr_Clear();
  return lines;
}

// The last line of the exception's own traceback text, its notes left out
// (the window's second line says what they say): its type and message,
// without the line end.
Ref last_traceback_line(PyObject* type, PyObject* value) {
  Ref traceback = Ref::steal(PyImport_Import(constants::get(Main::name_traceback)));
  Ref lines = call(attribute(traceback, Main::name_format_exception_only), {type, value});
  if (!lines) {
    return Ref();
  }
  Py_ssize_t count = PyList_Size(lines.get());
  if (count < 0) {
    return Ref();
  }
  count -= std::min(count, note_lines(value));
  if (count == 0) {
    return Ref::borrow(constants::get(constants::Global::empty_str));
  }
  PyObject* last = PyList_GET_ITEM(lines.get(), count - 1);
  Py_ssize_t length = PyUnicode_GetLength(last);
  if (length < 0) {
    return Ref();
  }
  if (length > 0 && PyUnicode_ReadChar(last, length - 1) == '\n') {
    --length;
  }
  return Ref::steal(PyUnicode_Substring(last, 0, length));
}

// Any failure of a handler leaves the archive as it was: the rewrite only
// ever replaces it whole, at its very end. The line names the likely cause
// where the exception's kind tells it.
// The last note the program added to the exception, followed by what became
// of the archive; null when it has none (no exception set either way).
Ref noted_line(PyObject* value) {
  Ref notes = Ref::steal(PyObject_GetAttr(value, constants::get(Main::name_dunder_notes)));
  PyErr_Clear();  // no notes is the usual case, not a failure
  if (!notes || !PyList_Check(notes.get()) || PyList_GET_SIZE(notes.get()) == 0) {
    return Ref();
  }
  PyObject* last = PyList_GET_ITEM(notes.get(), PyList_GET_SIZE(notes.get()) - 1);
  if (!PyUnicode_Check(last)) {
    return Ref();
  }
  Ref line = Ref::steal(PyUnicode_Concat(last, constants::get(Main::text_archive_not_changed_suffix)));
  PyErr_Clear();  // the report goes on with the line the kind gives
  return line;
}

PyObject* second_line_for(PyObject* globals, PyObject* type) {
  if (PyErr_GivenExceptionMatches(type, PyExc_OSError)) {
    return constants::get(Main::text_failed_reading_or_writing);
  }
  if (PyErr_GivenExceptionMatches(type, PyExc_MemoryError)) {
    return constants::get(Main::text_failed_out_of_memory);
  }
  // Looked up without raising: the report must not fail for a missing name.
  PyObject* zipfile = PyDict_GetItemWithError(globals, constants::get(Main::name_zipfile));
  Ref bad_zip =
      zipfile != nullptr ? Ref::steal(PyObject_GetAttr(zipfile, constants::get(Main::name_BadZipFile))) : Ref();
  PyErr_Clear();
  if (bad_zip && PyErr_GivenExceptionMatches(type, bad_zip.get())) {
    return constants::get(Main::text_failed_not_a_zip);
  }
  return constants::get(Main::text_failed_archive_unchanged);
}

PyObject* run_guarded(PyObject* handler, PyObject* /*no arguments*/) {
  PyObject* result = PyObject_CallNoArgs(handler);
  if (result != nullptr || PyErr_ExceptionMatches(PyExc_SystemExit)) {
    return result;
  }
  report_failure(globals_of(handler));
  Py_RETURN_NONE;
}

PyMethodDef guard_definition = {"guarded_handler", run_guarded, METH_NOARGS, nullptr};

}  // namespace

void report_failure(PyObject* globals) {
  if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) {
    // Ctrl+C ended the work in hand; now it ends the program.
    PyErr_Clear();
    end_on_interrupt();
    return;
  }
  FailureReport report = take_failure_report(globals);
  if (!report.first || outcome_view().show_failure(globals, report) < 0) {
    // The message area cannot take the report either; the console has it.
    PyErr_PrintEx(0);
  }
}

FailureReport take_failure_report(PyObject* globals) {
  refs::CaughtException failure = refs::CaughtException::take();
  PyErr_Display(failure.type.get(), failure.value.get(), failure.traceback.get());
  FailureReport report;
  Ref line = last_traceback_line(failure.type.get(), failure.value.get());
  if (line) {
    report.first = Ref::steal(PyUnicode_Concat(constants::get(Main::text_error_prefix), line.get()));
    report.second = noted_line(failure.value.get());
    if (!report.second) {
      report.second = Ref::borrow(second_line_for(globals, failure.type.get()));
    }
  }
  return report;
}

PyObject* guard_handler(PyObject* handler) { return PyCFunction_NewEx(&guard_definition, handler, nullptr); }

}  // namespace app
