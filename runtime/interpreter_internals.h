// The few places where the runtime layer reaches into the interpreter's own
// frame structures. Everything that needs the interpreter's internal headers
// stays behind these functions, in interpreter_internals.cpp, so a change of
// interpreter version touches this file and the yield point (yield_point.c),
// whose internal headers only compile as C.
#pragma once

#include <Python.h>

namespace runtime::internals {

// A frame object for `code` that owns its frame data and counts as started,
// not yet linked to the thread. New reference, or null with an exception set.
PyFrameObject* new_frame(PyCodeObject* code, PyObject* globals, PyObject* locals);

// Makes `frame` the thread's current frame, on top of the one that was.
void link_frame(PyFrameObject* frame);
// Undoes link_frame. If something else still holds the frame object, its
// back link is first turned into a real reference, so the frame never points
// at interpreter frame data that is about to go away.
void unlink_frame(PyFrameObject* frame);
// Whether `frame` is the thread's current frame.
bool is_current_frame(PyFrameObject* frame);

// The line that f_lineno and new traceback entries report.
void set_frame_line(PyFrameObject* frame, int line);

// The frame's fast local slots, in the code object's varnames order.
PyObject** frame_fast_locals(PyFrameObject* frame);
int frame_local_count(PyFrameObject* frame);

}  // namespace runtime::internals
