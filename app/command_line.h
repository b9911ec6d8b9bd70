// The job archives named on the program's command line, which the window
// converts as a drop of those files once its event loop runs.
#pragma once

#include <Python.h>

#include <string>
#include <vector>

namespace app {

// The paths left in sys.argv after the launcher read its options and the
// toolkit took its own, but for the "--" that ended the options: each made
// absolute as the file dialog makes its choice, in the file system's bytes so
// that no name changes on the way. 0, or -1 with an exception set.
int command_line_archives(PyObject* globals, std::vector<std::string>& paths);

}  // namespace app
