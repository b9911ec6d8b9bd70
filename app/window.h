// What the program adds to the form's main window, so that it works with any
// form module that has the widgets the program names: a progress indicator
// and the step under way in the status bar, a path label that elides the
// middle of the path, focus and the Enter key on the buttons, job archives
// dropped on the window or named on the command line, a close that cancels
// the conversion in hand, and Ctrl+C in the console. The window's controller
// handles the window's events natively: no code of the runtime runs while
// the window takes its turn during a conversion.
#pragma once

#include <Python.h>

#include "refs/ref.h"

namespace app {

// Once, after the form has built its widgets and before the window is shown.
// The paths left in sys.argv after the toolkit took its own options are
// handled as a drop of those files once the event loop runs. 0, or -1 with an
// exception set.
int prepare_window(PyObject* globals);

// While one is alive the window is busy (a file dialog is open, or a
// conversion runs): its buttons are disabled, a close of the window cancels
// the conversion (one that has reached the exchange of the archives is
// finished) and closes the window once the work has ended, archives dropped
// meanwhile wait in line, and Ctrl+C first ends the work in hand. Nests; the last to end makes the window idle
// again, gives the focus to the button of the next step and carries out what
// waited.
class BusyWindow {
 public:
  BusyWindow();
  BusyWindow(const BusyWindow&) = delete;
  BusyWindow& operator=(const BusyWindow&) = delete;
  ~BusyWindow();

  // The file dialog open meanwhile, which Ctrl+C closes.
  void set_dialog(PyObject* dialog);
};

// Whether `paths`, the value of file_path (null while unbound), holds no
// choice. The file dialog binds it: absent before the first choice, an empty
// list after a dialog closed without one; any other value is the run's to
// convert.
bool no_archive_chosen(PyObject* paths);

// The label shows `path` (a str) as plain text, its middle elided to the
// label's width whenever that changes, and the whole path as its tooltip.
// 0, or -1 with an exception set.
int show_chosen_path(PyObject* path);

// The file dialog (a PyQt5 widget) becomes a transient window of the main
// window through the window system, so that it stays above the window and a
// click on the window brings it forward. Before the dialog is shown; where
// the platform has no foreign windows nothing changes. 0, or -1 with an
// exception set.
int make_transient_for_window(PyObject* dialog);

// The work in hand ended with a KeyboardInterrupt. After Ctrl+C the program
// ends with status 130 once the window is idle; after a close that cancelled
// the conversion, the window closes then.
void end_on_interrupt();

}  // namespace app
