// A frame of the runtime for native code: while it is pushed it is the
// thread's current frame, so Python code called from here sees it through
// sys._getframe() and tracebacks name its code object and current line.
#pragma once

#include <Python.h>

namespace runtime {

class Frame {
 public:
  // Pushes a new frame for `code` on top of the thread's current frame. On
  // failure valid() is false and an exception is set.
  Frame(PyCodeObject* code, PyObject* globals, PyObject* locals);
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  // Pops the frame if it is still pushed.
  ~Frame();

  bool valid() const { return frame_ != nullptr; }
  PyFrameObject* object() const { return frame_; }

  // Records the source line of the operation about to run.
  void set_line(int line);
  int line() const;

  // Local variable slot `index` of the code object (its varnames order).
  // set_local takes over a new reference and drops the previous value.
  // local returns the frame's own reference (null while unbound): valid
  // until the slot is set again.
  void set_local(int index, PyObject* value);
  PyObject* local(int index) const;

  // With an exception pending: if its traceback is empty or does not start
  // at this frame, puts an entry for this frame and its current line in front.
  void add_traceback_entry();

  // Unlinks the frame from the thread; later calls do nothing.
  void pop();

 private:
  PyFrameObject* frame_ = nullptr;
  bool pushed_ = false;
};

// Runs `body(frame)` in a new frame of `code`, with `locals` null for a
// function's frame (its fast locals) or the globals for a module body's: the
// body's result is the call's, and a failure leaving it gets the frame's
// traceback entry at the line it reached.
template <typename Body>
PyObject* run_in_frame(PyCodeObject* code, PyObject* globals, PyObject* locals, Body body) {
  Frame frame(code, globals, locals);
  if (!frame.valid()) {
    return nullptr;
  }
  PyObject* result = body(frame);
  if (result == nullptr) {
    frame.add_traceback_entry();
  }
  return result;
}

}  // namespace runtime
