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

// How a step of the conversion or the rewrite went: on to the next, refused
// with its outcome shown in the message area (what the user reads, not a
// failure of the program: the call then returns None), or failed with an
// exception set.
enum class Went { on, refused, failed };

// A step that ends 0, or -1 with an exception set.
inline Went went(int status) { return status < 0 ? Went::failed : Went::on; }

// A conversion that stops with `text` as its outcome, which the user reads:
// refused once it is shown, failed when it cannot be.
inline Went refuse(PyObject* globals, PyObject* text) {
  return show_message(globals, text) < 0 ? Went::failed : Went::refused;
}

}  // namespace app
