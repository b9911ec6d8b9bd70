// What the program adds to the form's main window, so that it works with any
// form module that has the widgets the program names: a progress indicator in
// the status bar, a path label that shows plain text, job archives dropped on
// the window, a close that waits for a conversion, and Ctrl+C in the console.
#pragma once

#include <Python.h>

#include "refs/ref.h"

namespace app {

// Once, after the form has built its widgets. 0, or -1 with an exception set.
int prepare_window(PyObject* globals);

// While one is alive the window is busy (a file dialog is open, or a
// conversion runs): its buttons are disabled, a close of the window waits
// until the work is done, and Ctrl+C first ends the work in hand. Nests; the
// last to end makes the window idle again and carries out what waited.
class BusyWindow {
 public:
  BusyWindow();
  BusyWindow(const BusyWindow&) = delete;
  BusyWindow& operator=(const BusyWindow&) = delete;
  ~BusyWindow();

  // The file dialog open meanwhile, which Ctrl+C closes.
  void set_dialog(PyObject* dialog);
};

// The label shows the end of the chosen path, as plain text, and the whole
// path as its tooltip; `path` null clears both. 0, or -1 with an exception.
int show_chosen_path(PyObject* globals, PyObject* path);

// Ctrl+C: the program ends with status 130 once the work in hand has ended.
void end_on_interrupt(PyObject* globals);

}  // namespace app
