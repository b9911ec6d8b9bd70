// Work that runs on a thread of its own while the window's thread waits for
// it with the runtime's lock released: the member copy, which needs no lock
// at all, and the rewrite's long calls into the runtime (the description's
// text, the flush to the disk). Between waits the window's thread gives the
// runtime its turn (pending calls, signal handlers, an exception posted to
// the thread) and the window its own (progress, paint and timer events), so
// the window never looks frozen.
#pragma once

#include <Python.h>

#include <initializer_list>

#include "archive/archive.h"
#include "refs/ref.h"
#include "runtime/frame.h"

namespace app {

// Every member but pcbj.info, as stored, from `source` through `writer`. A
// failure of the runtime's or the window's turn cancels the copy and is
// reported at `wait_line`; a failure of the copy itself at `copy_line`. 0, or
// -1 with an exception set.
int copy_members(runtime::Frame& frame, PyObject* globals, archive::Writer& writer, const archive::Archive& source,
                 int wait_line, int copy_line);

// callable(*args, **keywords) (keywords may be null), called on a thread of
// its own that takes the runtime's lock as any thread does; its outcome,
// result or exception, is the caller's. A failure of a turn meanwhile is
// raised once the call has returned, in place of its outcome.
refs::Ref call_off_window(PyObject* globals, const refs::Ref& callable, std::initializer_list<PyObject*> args,
                          PyObject* keywords = nullptr);

}  // namespace app
