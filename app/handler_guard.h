// Buttons are connected through a guard. The toolkit ends the whole process
// when an exception leaves a slot, so a failing click would lose the window;
// the guard reports the failure instead and lets the window go on.
#pragma once

#include <Python.h>

#include "refs/ref.h"

namespace app {

// A new callable for a button's clicked signal that calls `handler` (a
// function of __main__) with no arguments. It takes no arguments itself and
// rejects the signal's `checked` argument before anything runs, so the
// toolkit retries without it. An exception that leaves the handler is
// printed to sys.stderr as the runtime prints it and shown in the message
// area as "error: " and its last traceback line, with a second line that says
// what it means for the archive; SystemExit goes on, and a KeyboardInterrupt
// (Ctrl+C in the console) ends the program with status 130.
PyObject* guard_handler(PyObject* handler);

// Takes the pending exception of a call from the toolkit, which must not
// leave it: a KeyboardInterrupt ends the program with status 130; anything
// else is printed to sys.stderr and shown in the message area, as the guard
// reports a failed handler.
void report_failure(PyObject* globals);

// The two lines of a failure in the message area.
struct FailureReport {
  refs::Ref first;   // "error: " and the exception's last traceback line
  refs::Ref second;  // what the failure means for the archive, in plain words
};

// Takes the pending exception: prints it to sys.stderr as the runtime prints
// it, and returns its lines for the message area (`first` null with an
// exception set when they cannot be made).
FailureReport take_failure_report(PyObject* globals);

}  // namespace app
