// The rewrite's member copy: every member but pcbj.info, as stored, from the
// held job archive into the temporary archive.
#pragma once

#include <Python.h>

#include "archive/archive.h"
#include "runtime/frame.h"

namespace app {

// The copy runs on a thread of its own, which needs no runtime lock; the
// calling thread waits for it with the lock released, and between waits
// reports progress and gives the runtime its turn (pending calls, signal
// handlers, an exception posted to the thread), at `wait_line`. A failure
// there cancels the copy; a failure of the copy itself is reported at
// `copy_line`. 0, or -1 with an exception set.
int copy_members(runtime::Frame& frame, PyObject* globals, archive::Writer& writer, const archive::Archive& source,
                 int wait_line, int copy_line);

}  // namespace app
