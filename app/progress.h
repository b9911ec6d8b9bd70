// How far a rewrite's member copy has come, for whoever shows it: the window
// puts its progress indicator here. Reports come on the window's thread,
// holding the runtime's lock, while the copy itself goes on without it.
#pragma once

#include <Python.h>

#include <cstddef>

namespace app {

// 0, or -1 with an exception set, which ends the rewrite.
using ProgressReport = int (*)(PyObject* globals, std::size_t done, std::size_t total);

void set_progress_report(ProgressReport report);

// Members done of all; nothing happens until someone has set a report.
int report_progress(PyObject* globals, std::size_t done, std::size_t total);

// Between the long steps of a conversion that run on the window's thread: the
// window's turn, with nothing counted.
inline int give_window_a_turn(PyObject* globals) { return report_progress(globals, 0, 0); }

}  // namespace app
