// What the conversion's runtime calls do once in a process, done before the
// first press: pandas' reader, json's reader and the description's native
// text load and settle their code on first use, which the first conversion
// would pay for while the user waits. Once the window has been shown and had its first
// turns, they read and write a small description of the job's shape on the
// window's thread, through the very names the module bound (its imports
// stay as they are), and nothing of it is kept.
#pragma once

#include <Python.h>

namespace app {

// Schedules the warm-up on the event loop; `globals`: the module's. A name
// the module has not bound (an import that failed) is not warmed.
void warm_up_when_idle(PyObject* globals);

// A conversion has begun: the warm-up, if it has not run, is not needed.
void note_conversion_begun();

}  // namespace app
