// Traceback entries made by the runtime layer. Freed traceback objects are
// kept for reuse, since compiled code adds an entry on every frame an
// exception passes through.
#pragma once

#include <Python.h>

#include <cstddef>

namespace runtime {

// Replaces the traceback type's deallocation by one that keeps freed
// objects for reuse, up to a bounded number. Once per process.
void keep_freed_tracebacks();

// Freed traceback objects waiting for reuse.
std::size_t reusable_traceback_count();

// A traceback entry for `frame` at `line`, in front of `next` (borrowed, may
// be null). New reference, or null with an exception set.
PyObject* new_traceback_entry(PyObject* next, PyFrameObject* frame, int line);

}  // namespace runtime
