// The window's message area (the form's textBrowser), where the application
// reports outcomes to the user.
#pragma once

#include <Python.h>

namespace app {

// ui.textBrowser.setPlainText(text), reading `ui` from `globals` now. -1 with
// an exception set on failure.
int show_message(PyObject* globals, PyObject* text);

// An outcome as the user reads it: `first`, the program's own line for it,
// and below it `second` (may be null), which says in plain words what was
// wrong and what became of the archive. 0, or -1 with an exception set.
int show_outcome(PyObject* globals, PyObject* first, PyObject* second);

}  // namespace app
