// With yield_point.c, the only file of the runtime layer that includes the
// interpreter's internal headers; see interpreter_internals.h.
#include "runtime/interpreter_internals.h"

#include <Python.h>
#include <frameobject.h>
#define Py_BUILD_CORE
#include "internal/pycore_frame.h"
#include "refs/errors.h"
#undef Py_BUILD_CORE

#include <cassert>

namespace runtime::internals {

PyFrameObject* new_frame(PyCodeObject* code, PyObject* globals, PyObject* locals) {
  PyFrameObject* frame = PyFrame_New(PyThreadState_Get(), code, globals, locals);
  if (frame == nullptr) {
    return nullptr;
  }
  // The interpreter treats a frame as started once its first traceable
  // instruction ran; before that sys._getframe() and f_back pass over it.
  // Native code never runs that instruction, so the frame is placed on it
  // (PyFrame_New of 3.11.2 does the same; this does not rely on it).
  frame->f_frame->prev_instr = _PyCode_CODE(code) + code->_co_firsttraceable;
  frame->f_lineno = code->co_firstlineno;
  assert(!_PyFrame_IsIncomplete(frame->f_frame));
  return frame;
}

// While linked, the frame is in the state of the interpreter's own running
// frames: owned by the thread, its data leading back to its frame object
// through a counted reference. Without that link sys._getframe() and f_back
// would make a second frame object for the same data, one that knows nothing
// of the line set here; and frame.clear() refuses, as for any running frame.
void link_frame(PyFrameObject* frame) {
  _PyInterpreterFrame* data = frame->f_frame;
  _PyCFrame* cframe = PyThreadState_Get()->cframe;
  data->owner = FRAME_OWNED_BY_THREAD;
  data->frame_obj = reinterpret_cast<PyFrameObject*>(Py_NewRef(frame));
  data->previous = cframe->current_frame;
  cframe->current_frame = data;
}

static void keep_back_link(PyFrameObject* frame) {
  // Runs while an exception may be propagating through the frame; that
  // exception must survive untouched.
  refs::ErrorScope propagating;
  frame->f_back = PyFrame_GetBack(frame);
  if (frame->f_back == nullptr && PyErr_Occurred()) {
    PyErr_WriteUnraisable(reinterpret_cast<PyObject*>(frame));
  }
}

void unlink_frame(PyFrameObject* frame) {
  _PyInterpreterFrame* data = frame->f_frame;
  assert(is_current_frame(frame));
  // Back to a finished frame that owns its data, as PyFrame_New made it. The
  // caller of link_frame still holds its own reference.
  data->owner = FRAME_OWNED_BY_FRAME_OBJECT;
  data->frame_obj = nullptr;
  Py_DECREF(frame);
  // Any holder besides that caller (a traceback, a kept sys._getframe()
  // result) may ask for f_back after the frame below is gone.
  if (Py_REFCNT(frame) > 1 && frame->f_back == nullptr) {
    keep_back_link(frame);
  }
  PyThreadState_Get()->cframe->current_frame = data->previous;
  data->previous = nullptr;
}

bool is_current_frame(PyFrameObject* frame) { return PyThreadState_Get()->cframe->current_frame == frame->f_frame; }

void set_frame_line(PyFrameObject* frame, int line) { frame->f_lineno = line; }

PyObject** frame_fast_locals(PyFrameObject* frame) { return frame->f_frame->localsplus; }

int frame_local_count(PyFrameObject* frame) { return frame->f_frame->f_code->co_nlocals; }

}  // namespace runtime::internals
