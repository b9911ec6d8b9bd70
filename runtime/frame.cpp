/*
 * Links a frame as the thread's current one while a native body runs and unlinks it once, in pop()
 * or the destructor, whichever comes first. pushed_ records whether the link exists, so a
 * constructor that failed leaves nothing to undo. The line given to set_line is what
 * add_traceback_entry puts into its entry.
 */
#include "runtime/frame.h"

#include "refs/errors.h"
#include "runtime/interpreter_internals.h"
#include "runtime/tracebacks.h"

#include <cassert>

namespace runtime {

namespace {

bool starts_at(PyObject* traceback, PyFrameObject* frame) {
  return traceback != nullptr && reinterpret_cast<PyTracebackObject*>(traceback)->tb_frame == frame;
}

}  // namespace

Frame::Frame(PyCodeObject* code, PyObject* globals, PyObject* locals)
    : frame_(internals::new_frame(code, globals, locals)) {
  if (frame_ == nullptr) {
    return;
  }
  internals::link_frame(frame_);
  pushed_ = true;
}

Frame::~Frame() {
  pop();
  Py_XDECREF(frame_);
}

void Frame::set_line(int line) { internals::set_frame_line(frame_, line); }

int Frame::line() const { return PyFrame_GetLineNumber(frame_); }

void Frame::set_local(int index, PyObject* value) {
  assert(index >= 0 && index < internals::frame_local_count(frame_));
  PyObject** slots = internals::frame_fast_locals(frame_);
  // The slot gets the new value before the old one is released, so code run by that release finds
  // the slot already updated.
  Py_XSETREF(slots[index], value);
}

PyObject* Frame::local(int index) const {
  assert(index >= 0 && index < internals::frame_local_count(frame_));
  return internals::frame_fast_locals(frame_)[index];
}

void Frame::add_traceback_entry() {
  refs::ErrorScope failure;
  if (!failure.holds_failure() || starts_at(failure.traceback(), frame_)) {
    return;
  }
  PyObject* entry = new_traceback_entry(failure.traceback(), frame_, line());
  if (entry == nullptr) {
    failure.chain_pending();
    return;
  }
  failure.replace_traceback(entry);
}

void Frame::pop() {
  if (!pushed_) {
    return;
  }
  internals::unlink_frame(frame_);
  pushed_ = false;
}

}  // namespace runtime
