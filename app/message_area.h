// The window's message area (the form's textBrowser), where the application
// reports outcomes to the user.
#pragma once

#include <Python.h>

namespace app {

// ui.textBrowser.setPlainText(text), reading `ui` from `globals` now. -1 with
// an exception set on failure.
int show_message(PyObject* globals, PyObject* text);

}  // namespace app
